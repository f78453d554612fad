// display-sim: plays the display's controller at the far end of the serial
// line, so that the PC side can be tried and tested without a display.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "displaysim.h"
#include "messages/textlink.h"
#include "serialline.h"

namespace {

// Carries a signal into the event loop: the handler writes to end 1, and main() watches end 0. It
// is global because a signal handler gets no pointer to any object.
int signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, so it does no more than write(). The value
// of the byte does not matter, as its arrival alone wakes the loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Ctrl-C, kill and a closed terminal all end the simulator through the event
// loop, so that the symbolic link is removed on the way out.
bool installSignalHandlers()
{
    // The pipe has to exist before the first handler is installed. It is non-blocking so that a
    // full pipe cannot hang the handler; a lost byte does no harm then, since others are already
    // waiting.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SIGPIPE is treated differently from these three: it is ignored, so writing to a closed
    // output returns an error instead of killing the process before its cleanup.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// One --request-at or --send-at entry. The time counts from the ready line, and the text is kept
// as typed; the "#" of a launch request is added when it is sent.
struct Scheduled {
    int atMs;
    QString text;
};

// "MS:TEXT" with MS a whole number of milliseconds.
bool parseSchedule(const QString &value, Scheduled *out)
{
    // The first colon separates the parts, so the text may contain more: "1500:a:b" gives 1500 and
    // "a:b".
    const int colon = value.indexOf(QLatin1Char(':'));
    // Covers both a missing colon (-1) and an empty number (0).
    if (colon <= 0)
        return false;
    bool ok = false;
    out->atMs = value.left(colon).toInt(&ok);
    out->text = value.mid(colon + 1);
    // The fields are filled even when the value is rejected, so a caller may use them only after
    // true.
    return ok && out->atMs >= 0 && !out->text.isEmpty();
}

// Returns the exit status for a failed start, so that main() can print and leave in one statement.
int fail(const QString &message)
{
    QTextStream(stderr) << "display-sim: " << message << Qt::endl;
    return 2;
}

// Reads launch requests from standard input, one program name a line.
class StdinReader : public QObject
{
public:
    StdinReader(DisplaySim *sim, SerialLine *line) : sim(sim), line(line)
    {
        notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &StdinReader::readSome);
    }

private:
    void readSome()
    {
        char chunk[1024];
        // One read per activation keeps the event loop running between blocks. A name may be split
        // over two reads; its first part waits in the buffer.
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, int(n));
            int end;
            // "abc\nde" requests abc and leaves "de" until its line feed or the end of input
            // arrives.
            while ((end = buffer.indexOf('\n')) >= 0) {
                takeLine(buffer.left(end));
                buffer.remove(0, end + 1);
            }
            return;
        }
        // Nothing was read but the input has not ended, so the notifier stays on for the next
        // attempt.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // End of input: a last line without line feed still counts, then
        // everything queued goes out before the simulator ends.
        notifier->setEnabled(false);
        // Has to come before the idle check below, because a last name puts new bytes on the line.
        // If the input ended with a line feed the buffer is empty and nothing is sent.
        takeLine(buffer);
        buffer.clear();
        // The idle signal comes when the queue runs empty, so waiting for it on a line that is
        // already idle could last forever.
        if (line->isIdle())
            QCoreApplication::quit();
        else
            connect(line, &SerialLine::idle, qApp, &QCoreApplication::quit);
    }

    void takeLine(const QByteArray &raw)
    {
        // Trimming also removes the carriage return of a CR LF line ending; blank lines request
        // nothing.
        const QString name = QString::fromLocal8Bit(raw).trimmed();
        if (!name.isEmpty())
            sim->requestLaunch(name);
    }

    DisplaySim *sim;
    SerialLine *line;
    QSocketNotifier *notifier;
    QByteArray buffer;
};

}  // namespace

// All options are checked before the line is opened, so a wrong command line neither replaces a
// link nor empties a JSON file. The signal handlers come before the link for a similar reason:
// from its creation on, a signal ends in an orderly exit.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("display-sim"));

    const QString probeWord = QString::fromLatin1(kProbeWord);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the display's controller at the far end of the serial line (115200 8N1, "
        "256-byte frames carrying texts as four hex digits per UTF-16 code unit).\n"
        "\n"
        "- It answers the probe word \"%1\" with the same word.\n"
        "- It prints every frame it receives on its own line: time stamp, decoded text, "
        "whether the frame verified, its index and payload length. Bytes outside frames and "
        "frames that stop arriving are reported too.\n"
        "- It sends launch requests (\"#\" + program name): type a name and press Enter, "
        "or schedule them with --request-at.\n"
        "- Everything it sends is paced like a real 115200 line, about 11.5 bytes per "
        "millisecond in small bursts; the fault options apply to every frame it sends.\n"
        "\n"
        "Example:\n"
        "  display-sim --pty \"$VANTOR_PORTS/COM3\"\n"
        "  then start the program with the same VANTOR_PORTS: it finds the display on COM3.\n"
        "\n"
        "Every output line begins with \"[<ms since start> ms]\"; the first one says "
        "\"ready\" once the line exists, so scripts can wait for it. The simulator ends on "
        "Ctrl-C, SIGTERM or at the end of standard input (after sending what is queued); "
        "give --no-stdin to run it in the background.")
                                         .arg(probeWord));
    parser.addHelpOption();

    const QCommandLineOption ptyOption(
        "pty", "Create a pseudo-terminal and a symbolic link to it at <path> (for example "
               "$VANTOR_PORTS/COM3); the link is removed when the simulator ends.", "path");
    const QCommandLineOption portOption(
        "port", "Use the serial device <device> instead (set to raw 115200 8N1).", "device");
    const QCommandLineOption answerDelayOption(
        "answer-delay", "Answer the probe <ms> milliseconds after it arrived (default 0).", "ms", "0");
    const QCommandLineOption answerOption(
        "answer", QStringLiteral("Answer the probe with <text> instead of \"%1\".").arg(probeWord), "text");
    const QCommandLineOption noAnswerOption("no-answer", "Never answer the probe.");
    const QCommandLineOption silentForOption(
        "silent-for", "Leave the probe unanswered for the first <ms> milliseconds (a display still starting).",
        "ms", "0");
    const QCommandLineOption requestAtOption(
        "request-at", "Send the launch request \"#<name>\" <ms> milliseconds after the ready "
                      "line (repeatable).", "ms:name");
    const QCommandLineOption sendAtOption(
        "send-at", "Send <text> as it stands, with no \"#\" added, <ms> milliseconds after "
                   "the ready line (repeatable); for example the probe word.",
        "ms:text");
    const QCommandLineOption jsonOption(
        "json", "Also write every event as one JSON object per line to <file>: event "
                "(ready, received, sent, noise, incomplete, error, stopped) and t_ms; received "
                "frames add text, hex (the payload), verified, index, length, frame (all 256 "
                "bytes in hex) and message (the text joined over a message's frames); sent "
                "texts add why, text, hex, frames and start_ms.", "file");
    const QCommandLineOption noStdinOption(
        "no-stdin", "Do not read standard input (for scripts and tests running it in the "
                    "background); end it with SIGTERM or SIGINT.");
    const QCommandLineOption splitPauseOption(
        "split-pause", "Fault: pause <ms> in the middle of every frame sent, before its checksum "
                       "has gone out.",
        "ms");
    const QCommandLineOption garbageOption(
        "garbage", "Fault: send <n> random bytes before every frame.", "n");
    const QCommandLineOption badChecksumOption(
        "bad-checksum", "Fault: corrupt the checksum of every frame sent.");
    // In 8N1 a byte takes 10 bits with its start and stop bit, so 115200 bits per second are 11520
    // bytes per second, or 11.52 per millisecond.
    const QCommandLineOption rateOption(
        "rate", "Pace sending at <bytes-per-ms> (default 11.52, a 115200 8N1 line).",
        "bytes-per-ms", "11.52");
    parser.addOptions({ptyOption, portOption, answerDelayOption, answerOption, noAnswerOption, silentForOption,
                       requestAtOption, sendAtOption, jsonOption, noStdinOption,
                       splitPauseOption, garbageOption, badChecksumOption, rateOption});
    // Ends the process itself for --help and for unknown options, so the code below sees only
    // options that were declared.
    parser.process(app);

    // Equal means both or neither was given; both cases are refused.
    if (parser.isSet(ptyOption) == parser.isSet(portOption))
        return fail("give exactly one of --pty PATH or --port DEVICE (see --help)");

    SimOptions options;
    options.answerProbe = !parser.isSet(noAnswerOption);
    // Asks whether the option is set, not whether its value is empty, so that an explicitly empty
    // answer reaches the error below instead of turning into the probe word.
    options.answerText = parser.isSet(answerOption) ? parser.value(answerOption) : probeWord;
    if (options.answerText.isEmpty())
        return fail("--answer needs a text that is not empty (use --no-answer for silence)");
    options.badChecksum = parser.isSet(badChecksumOption);
    options.jsonPath = parser.value(jsonOption);

    // An option that was not given counts as success and leaves the default in SimOptions
    // untouched. A given one must be a whole number from 0 up: "250" is accepted, "-1" and "2.5"
    // are not.
    auto number = [&](const QCommandLineOption &option, int *out) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        *out = parser.value(option).toInt(&ok);
        return ok && *out >= 0;
    };
    if (!number(answerDelayOption, &options.answerDelayMs))
        return fail("--answer-delay needs a number of milliseconds");
    if (!number(silentForOption, &options.silentForMs))
        return fail("--silent-for needs a number of milliseconds");
    if (!number(splitPauseOption, &options.splitPauseMs))
        return fail("--split-pause needs a number of milliseconds");
    if (!number(garbageOption, &options.garbageBytes))
        return fail("--garbage needs a number of bytes");
    bool rateOk = false;
    // Without --rate this parses the option's default text. Zero is refused because the pacing
    // divides by the rate.
    const double rate = parser.value(rateOption).toDouble(&rateOk);
    if (!rateOk || rate <= 0)
        return fail("--rate needs a positive number of bytes per millisecond");

    QList<Scheduled> requests, texts;
    for (const QString &value : parser.values(requestAtOption)) {
        Scheduled s;
        if (!parseSchedule(value, &s))
            return fail(QStringLiteral("--request-at %1: expected MS:NAME").arg(value));
        requests << s;
    }
    for (const QString &value : parser.values(sendAtOption)) {
        Scheduled s;
        if (!parseSchedule(value, &s))
            return fail(QStringLiteral("--send-at %1: expected MS:TEXT").arg(value));
        texts << s;
    }

    if (!installSignalHandlers())
        return fail("cannot install the signal handlers");
    // The byte is left in the pipe, as the first activation already ends the loop.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    // Declared before the simulator, which keeps a pointer to it, and so destroyed after it. The
    // destructor removes the symbolic link, which is why every way out has to return from main().
    SerialLine line;
    line.setBytesPerMs(rate);
    QString error;
    const bool opened = parser.isSet(ptyOption) ? line.openPty(parser.value(ptyOption), &error)
                                                : line.openPort(parser.value(portOption), &error);
    if (!opened)
        return fail(error);

    DisplaySim sim(&line, options);
    // Opened after the line but before the ready event, so that this event is the first record in
    // the file.
    if (!sim.openJson(&error))
        return fail(error);
    sim.announceReady();

    // The delays start here, right after the ready line. Each lambda copies its entry because the
    // loop variable is gone when the timer fires, and the simulator as context cancels the call if
    // it is destroyed.
    for (const Scheduled &s : requests)
        QTimer::singleShot(s.atMs, Qt::PreciseTimer, &sim, [&sim, s] { sim.requestLaunch(s.text); });
    for (const Scheduled &s : texts)
        QTimer::singleShot(s.atMs, Qt::PreciseTimer, &sim,
                           [&sim, s] { sim.sendText(s.text, QStringLiteral("text")); });

    StdinReader *stdinReader = nullptr;
    if (!parser.isSet(noStdinOption))
        stdinReader = new StdinReader(&sim, &line);

    // Runs until a signal or the end of standard input asks it to quit.
    const int status = app.exec();
    // Goes first because it holds pointers to the simulator and the line. With --no-stdin it is
    // null, and deleting null does nothing.
    delete stdinReader;
    // The simulator and its JSON file still exist here, so the stop is recorded as the last event
    // in both outputs.
    sim.report(QStringLiteral("stopped"), {{"event", "stopped"}});
    return status;
}
