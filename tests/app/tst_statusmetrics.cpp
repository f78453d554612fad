// The metrics of --status --metrics, made from the answers the running
// instance really gives (instancechannel::statusAnswer for each state of the
// link), and written as the exposition format wants them. The whole program's
// output, read by the real agents, is tested end to end (tests/e2e/).
#include <QtTest>

#include "app/channel/instancechannel.h"
#include "app/commandline/statusmetrics.h"
#include "messages/linkwatch.h"

namespace {

using State = LinkStatus::State;

// What the instance answers in `state` ("<code>\t<line>"), as --status reads it.
statusmetrics::StatusAnswer answerIn(State state, const QString &port, const QString &device)
{
    LinkStatus status;
    status.state = state;
    status.port = port;
    status.device = device;
    const QString answer = instancechannel::statusAnswer(status);
    const int tab = answer.indexOf(QLatin1Char('\t'));
    return {answer.left(tab).toInt(), answer.mid(tab + 1), QDateTime()};
}

// The value of the sample `name` (with its labels) in `text`, or an empty string.
QString sample(const QString &text, const QString &name)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(name + QLatin1Char(' ')))
            return line.mid(name.size() + 1);
    }
    return QString();
}

}  // namespace

Q_DECLARE_METATYPE(State)

class TestStatusMetrics : public QObject
{
    Q_OBJECT

private slots:
    // Only a display that answered its probe counts as connected; the port
    // label names the port of every state that has one.
    void connectedOnlyForADisplayThatAnswered_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("port");

        QTest::newRow("found") << State::Found << "COM3" << "1" << "COM3";
        QTest::newRow("found, the device named") << State::Found << "/dev/null" << "1" << "COM3";
        QTest::newRow("opened without a probe") << State::Opened << "COM3" << "0" << "COM3";
        QTest::newRow("opened without a probe, the device named") << State::Opened << "/dev/null" << "0" << "COM3";
        QTest::newRow("lost") << State::Lost << "COM3" << "0" << "COM3";
        QTest::newRow("searching") << State::Searching << "" << "0" << "";
        QTest::newRow("no display") << State::NoDisplay << "" << "0" << "";
    }

    void connectedOnlyForADisplayThatAnswered()
    {
        QFETCH(State, state);
        QFETCH(QString, device);
        QFETCH(QString, connected);
        QFETCH(QString, port);
        const bool named = state != State::Searching && state != State::NoDisplay;
        const statusmetrics::StatusAnswer answer = answerIn(state, named ? QStringLiteral("COM3") : QString(), device);
        const QString text = statusmetrics::format(answer, QStringLiteral("v3.0.2.20160104"));

        QCOMPARE(sample(text, QLatin1String(statusmetrics::kDisplayConnected)), connected);
        QCOMPARE(sample(text, QLatin1String(statusmetrics::kStatusCode)), QString::number(answer.code));
        QCOMPARE(sample(text, QLatin1String(statusmetrics::kUp)), QStringLiteral("1"));
        QCOMPARE(sample(text, QStringLiteral("%1{port=\"%2\",version=\"3.0.2\",build=\"20160104\"}")
                                  .arg(QLatin1String(statusmetrics::kInfo), port)),
                 QStringLiteral("1"));
    }

    // The answers that are not the instance's: none runs, or it listens but
    // did not answer; the change's time only where it is known.
    void upAndTheChangeTime_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QDateTime>("changed");
        QTest::addColumn<QString>("up");
        QTest::addColumn<QString>("timestamp");  // empty: no sample

        const QDateTime at = QDateTime::fromString(QStringLiteral("2025-01-31T08:15:02.120Z"), Qt::ISODateWithMs);
        QTest::newRow("connected, changed at a known time")
            << 0 << "COM3 connected" << at << "1" << "1738311302.120";
        QTest::newRow("no instance") << int(instancechannel::NotRunning) << "not running" << QDateTime() << "0" << "";
        QTest::newRow("a stale status file")
            << int(instancechannel::NotRunning)
            << "not running (stale status file: process 4242, which wrote \"COM3 connected\" at "
               "2025-01-31T08:15:02Z, has ended)"
            << QDateTime() << "0" << "";
        QTest::newRow("an instance that did not answer")
            << int(instancechannel::NotConnected) << "running, no answer" << QDateTime() << "1" << "";
    }

    void upAndTheChangeTime()
    {
        QFETCH(int, code);
        QFETCH(QString, line);
        QFETCH(QDateTime, changed);
        QFETCH(QString, up);
        QFETCH(QString, timestamp);
        const QString text = statusmetrics::format({code, line, changed}, QStringLiteral("v3.0.2.20160104"));

        QCOMPARE(sample(text, QLatin1String(statusmetrics::kUp)), up);
        QCOMPARE(sample(text, QLatin1String(statusmetrics::kStatusChanged)), timestamp);
        QCOMPARE(text.contains(QLatin1String(statusmetrics::kStatusChanged)), !timestamp.isEmpty());
    }

    // Every sample follows its family's HELP and TYPE lines, each name once,
    // every line ends with "\n" and none holds "\r".
    void everySampleHasItsHelpAndType()
    {
        const QDateTime at = QDateTime::currentDateTimeUtc();
        const QString text = statusmetrics::format({0, QStringLiteral("COM3 connected"), at},
                                                   QStringLiteral("v3.0.2.20160104"));
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        QVERIFY(!text.contains(QLatin1Char('\r')));
        QStringList lines = text.split(QLatin1Char('\n'));
        lines.removeLast();
        QCOMPARE(lines.size(), int(std::size(statusmetrics::kMetrics)) * 3);
        for (int i = 0; i < lines.size(); i += 3) {
            const QString name = QString::fromLatin1(statusmetrics::kMetrics[i / 3].name);
            QCOMPARE(lines[i], QStringLiteral("# HELP %1 %2").arg(name, statusmetrics::kMetrics[i / 3].help));
            QCOMPARE(lines[i + 1], QStringLiteral("# TYPE %1 gauge").arg(name));
            QVERIFY2(lines[i + 2].startsWith(name + QLatin1Char(' ')) || lines[i + 2].startsWith(name + "{"),
                     qPrintable(lines[i + 2]));
        }
    }

    // Label values as the format escapes them: a backslash, a double quote and
    // a line feed; everything else as it is.
    void labelValuesAreEscaped_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");

        QTest::newRow("plain") << "COM3" << "COM3";
        QTest::newRow("backslash") << "C:\\Tools" << "C:\\\\Tools";
        QTest::newRow("double quote") << "say \"hi\"" << "say \\\"hi\\\"";
        QTest::newRow("line feed") << "one\ntwo" << "one\\ntwo";
        QTest::newRow("all, a backslash before a quote") << "\\\"\n" << "\\\\\\\"\\n";
        QTest::newRow("not Latin") << QString::fromUtf8("\u6570\u636e") << QString::fromUtf8("\u6570\u636e");
    }

    void labelValuesAreEscaped()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(statusmetrics::escapedLabelValue(value), escaped);
        // The version's label goes through the same escape.
        const QString text = statusmetrics::format({3, QStringLiteral("not running"), QDateTime()},
                                                   QStringLiteral("v") + value + QStringLiteral(".7"));
        QVERIFY2(text.contains(QStringLiteral("version=\"%1\",build=\"7\"").arg(escaped)), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestStatusMetrics)
#include "tst_statusmetrics.moc"
