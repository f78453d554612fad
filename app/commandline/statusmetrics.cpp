/*
 * Turns one --status answer into a block of gauges in the text exposition format. format() drives
 * it: it looks up each metric's name and help text in kMetrics, then derives the values from the
 * answer's exit code, its line and its change time. The port and the connected state are read back
 * out of the line's wording, so they depend on how that line is phrased.
 */
#include "statusmetrics.h"

#include <cstring>

#include <QRegularExpression>

#include "app/channel/instancechannel.h"

namespace statusmetrics {
namespace {

// The word instancechannel::statusAnswer puts after the port when the
// display answered its probe ("COM3 connected (/dev/ttyUSB0)").
const char *const kAnsweredWord = "connected";

// A line that is about a port starts with its name.
const QRegularExpression &portName()
{
    // The anchors make the whole word match; without them "COM3x" would pass as a port.
    static const QRegularExpression name(QStringLiteral("^COM[0-9]+$"));
    return name;
}

// The name must be in kMetrics: a miss reaches Q_UNREACHABLE, which is undefined behaviour in a
// release build.
const Metric &metric(const char *name)
{
    for (const Metric &known : kMetrics) {
        if (std::strcmp(known.name, name) == 0)
            return known;
    }
    Q_UNREACHABLE();
}

void addFamily(QString &text, const Metric &metric)
{
    text += QStringLiteral("# HELP %1 %2\n").arg(QLatin1String(metric.name), QLatin1String(metric.help));
    text += QStringLiteral("# TYPE %1 gauge\n").arg(QLatin1String(metric.name));
}

// `labels` is written as given, so it must bring its own braces and escaped values.
void addGauge(QString &text, const Metric &metric, const QString &value, const QString &labels = QString())
{
    addFamily(text, metric);
    text += QLatin1String(metric.name) + labels + QLatin1Char(' ') + value + QLatin1Char('\n');
}

}  // namespace

QString portOf(const QString &line)
{
    const QString first = line.section(QLatin1Char(' '), 0, 0);
    return portName().match(first).hasMatch() ? first : QString();
}

bool displayAnswered(const StatusAnswer &answer)
{
    // The second word decides: "COM3 connected (/dev/ttyUSB0)" gives "connected", while "COM2
    // open, not probed" gives "open,".
    return answer.code == instancechannel::Connected && !portOf(answer.line).isEmpty()
        && answer.line.section(QLatin1Char(' '), 1, 1) == QLatin1String(kAnsweredWord);
}

QString escapedLabelValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    // A single pass, so that backslashes added for quotes and newlines are not themselves doubled.
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('"'))
            escaped += QLatin1String("\\\"");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else
            escaped += c;
    }
    return escaped;
}

QString format(const StatusAnswer &answer, const QString &versionText)
{
    // The output order follows the calls below, not kMetrics, so a new metric needs both.
    const Metric &up = metric(kUp), &connected = metric(kDisplayConnected), &code = metric(kStatusCode),
                 &changed = metric(kStatusChanged), &info = metric(kInfo);
    QString text;
    addGauge(text, up, QString::number(answer.code == instancechannel::NotRunning ? 0 : 1));
    addGauge(text, connected, QString::number(displayAnswered(answer) ? 1 : 0));
    addGauge(text, code, QString::number(answer.code));
    // Unknown, the sample is left out rather than given a time that is not the change's.
    if (answer.changed.isValid())
        addGauge(text, changed, QString::number(answer.changed.toMSecsSinceEpoch() / 1000.0, 'f', 3));

    QString version = versionText.trimmed();
    if (version.startsWith(QLatin1Char('v')))
        version.remove(0, 1);
    // "3.0.2.20160104" splits at its last dot into "3.0.2" and "20160104"; without a dot the build
    // stays empty.
    const int lastDot = version.lastIndexOf(QLatin1Char('.'));
    const QString build = lastDot < 0 ? QString() : version.mid(lastDot + 1);
    if (lastDot >= 0)
        version.truncate(lastDot);
    // The three-argument arg() replaces all places at once, so a "%2" inside a value stays as it
    // is.
    const QString labels = QStringLiteral("{port=\"%1\",version=\"%2\",build=\"%3\"}")
                               .arg(escapedLabelValue(portOf(answer.line)), escapedLabelValue(version),
                                    escapedLabelValue(build));
    addGauge(text, info, QStringLiteral("1"), labels);
    return text;
}

}  // namespace statusmetrics
