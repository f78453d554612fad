// The answer of --status as metrics for monitoring agents (--status --metrics),
// in the Prometheus text exposition format, which node exporter's and the
// Windows exporter's textfile collectors read and a Zabbix item can pick a
// line from. The metrics are made from --status's own line and exit status,
// so that both always say the same.
#pragma once

#include <QDateTime>
#include <QString>

namespace statusmetrics {

// The metrics' names, spelled here only (the manual page lists them).
inline const char *const kUp = "vantor_up";
inline const char *const kDisplayConnected = "vantor_display_connected";
inline const char *const kStatusCode = "vantor_status_code";
inline const char *const kStatusChanged = "vantor_status_changed_timestamp_seconds";
inline const char *const kInfo = "vantor_info";

struct Metric {
    const char *name;
    const char *help;
};
// Every metric, in the order they are printed. All are gauges.
inline const Metric kMetrics[] = {
    {kUp, "1 when an instance of this user answers or a current status file says one runs, else 0."},
    {kDisplayConnected, "1 when the display answered the probe, else 0 (also for a port opened without a probe)."},
    {kStatusCode, "The exit status of --status."},
    {kStatusChanged, "When the answer of --status last changed, in seconds since 1970 (UTC)."},
    {kInfo, "The program's version and build, and the port of the display (empty without one); always 1."},
};

// What --status answered, and when that answer last changed (invalid when
// that is not known: no instance, or no status file that holds this answer).
struct StatusAnswer {
    int code = 0;
    QString line;
    QDateTime changed;
};

// True when the answer says the display answered the probe: a port opened
// without a probe ("COM2 open, not probed") is not a connected display.
bool displayAnswered(const StatusAnswer &answer);

// The port the line names ("COM3 connected", "COM3 lost, waiting"), or an
// empty string for a line that names none ("no display", "not running").
QString portOf(const QString &line);

// A label value as the exposition format writes it between its quotes.
QString escapedLabelValue(const QString &value);

// The whole exposition text, "\n" after each line. `versionText` is the
// program's version as --version prints it ("v3.0.2.20160104": version
// 3.0.2, build 20160104).
QString format(const StatusAnswer &answer, const QString &versionText);

}  // namespace statusmetrics
