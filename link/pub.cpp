#include "pub.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTextCodec>
#include <QThread>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/files/ownfile.h"

namespace {
std::mutex logLock;  // one whole line at a time, from any thread
int logLevel = 10;
char runningDir[256] = "";
FILE *logFile = nullptr;
// The calling thread's port, and how many ports the process has open (see Pub_SetLogPort).
thread_local char logPort[16] = "";
std::atomic<int> openPorts{0};
// The log's name was refused: not tried again this run.
bool logUnavailable = false;

// Copies `text` into `out` of `size` bytes; false (and `out` untouched) when it does not fit.
bool copyIfFits(char *out, int size, const QByteArray &text)
{
    if (!out || size <= 0 || text.size() >= size)
        return false;
    std::memcpy(out, text.constData(), static_cast<size_t>(text.size()) + 1);
    return true;
}
}  // namespace

int Pub_GetLogLevel()
{
    std::lock_guard<std::mutex> guard(logLock);
    return logLevel;
}

void Pub_SetLogLevel(int level)
{
    std::lock_guard<std::mutex> guard(logLock);
    logLevel = level;
}

void Pub_SetRunningDir(const char *dir)
{
    std::lock_guard<std::mutex> guard(logLock);
    if (!copyIfFits(runningDir, sizeof runningDir, QByteArray(dir ? dir : "")))
        runningDir[0] = '\0';
}

void Pub_ResetLog()
{
    std::lock_guard<std::mutex> guard(logLock);
    if (logFile)
        std::fclose(logFile);
    logFile = nullptr;
    logUnavailable = false;
    runningDir[0] = '\0';
    logLevel = 10;
}

void Pub_SetLogPort(const char *name)
{
    if (!copyIfFits(logPort, sizeof logPort, QByteArray(name ? name : "")))
        logPort[0] = '\0';
}

void Pub_CountOpenPort(int change)
{
    openPorts += change;
}

void Pub_WriteLog(const char *function, int level, const char *format, ...)
{
    if (!function || !format)
        return;
    std::lock_guard<std::mutex> guard(logLock);
    if (logLevel == 0 || level > logLevel)
        return;

    if (runningDir[0] == '\0') {
        char dir[256];
        if (!Pub_GetRunningDir(dir, sizeof dir))
            return;
        const QByteArray withLogFolder = QByteArray(dir) + "/opscontrol";
        if (!copyIfFits(runningDir, sizeof runningDir, withLogFolder))
            return;  // too long a directory: no log
    }
    if (!logFile) {
        char path[400];
        const int n = std::snprintf(path, sizeof path, "%s/debug_opscom.txt", runningDir);
        if (n < 0 || n >= static_cast<int>(sizeof path))
            return;
        if (logUnavailable)
            return;
        // The first line of a run empties the file. The working folder may be
        // shared: a name another user could have planted there is not used.
        // A missing opscontrol/ folder is how the log is turned off, and is not
        // worth a word; a refused name is.
        const std::string refusal = platform::ownFileRefusal(path);
        if (!refusal.empty()) {
            std::fprintf(stderr, "Link log dropped: %s\n", refusal.c_str());
            logUnavailable = true;
            return;
        }
        // Tried again at the next line while it fails: the folder may be made meanwhile.
        logFile = platform::openOwnFile(path, false, nullptr);
        if (!logFile)
            return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    std::fprintf(logFile, "[%02d-%02d-%02d %02d:%02d:%02d %7d][%s()]", d.year(), d.month(), d.day(),
                 t.hour(), t.minute(), t.second(), t.msecsSinceStartOfDay(), function);
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, logFile);
    if (openPorts > 1 && logPort[0] != '\0' && !std::strstr(text, logPort))
        std::fprintf(logFile, " [%s]", logPort);
    std::fputc('\n', logFile);
    std::fflush(logFile);
}

int Pub_GetMsOfDay()
{
    return QTime::currentTime().msecsSinceStartOfDay();
}

long long Pub_GetMonotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

bool Pub_GetRunningDir(char *out, int size)
{
    if (QTextCodec *system = QTextCodec::codecForName("System"))
        QTextCodec::setCodecForLocale(system);
    return copyIfFits(out, size, QDir::currentPath().toUtf8());
}

void Pub_TrimString(char *text)
{
    if (!text)
        return;
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t len = std::strlen(text);
    while (len > 0 && blank(text[len - 1]))
        text[--len] = '\0';
    std::size_t first = 0;
    while (first < len && blank(text[first]))
        ++first;
    std::memmove(text, text + first, len - first + 1);
}

void Pub_Sleep(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms > 0 ? ms : 0));
}

void Pub_ParseBuildDate(const char *date, int *year, int *month, int *day)
{
    *year = *month = *day = 0;
    const std::size_t len = date ? std::strlen(date) : 0;
    if (len < 7)
        return;
    *year = std::atoi(date + len - 4) - 2000;
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) {
        if (std::strncmp(date, months[m], 3) == 0) {
            *month = m + 1;
            break;
        }
    }
    char dayText[16] = "";
    const std::size_t dayLen = std::min<std::size_t>(len - 4 - 3, sizeof dayText - 1);
    std::memcpy(dayText, date + 3, dayLen);
    dayText[dayLen] = '\0';
    Pub_TrimString(dayText);
    *day = std::atoi(dayText);
}

void Pub_GetVersion(char *out, int size)
{
    int year, month, day;
    Pub_ParseBuildDate(__DATE__, &year, &month, &day);
    std::snprintf(out, static_cast<size_t>(size), "0.1.%02d.%02d.%02d", year, month, day);
}

int Pub_GetValueBySectionName(const char *key, char *value, int valueSize, const char *path)
{
    if (!key || !path || !value || valueSize <= 0) {
        Pub_WriteLog("Pub_GetValueBySectionName", 6, "invalid input parameters");
        return -11;
    }
    if (!QFile::exists(QString::fromLocal8Bit(path))) {
        Pub_WriteLog("Pub_GetValueBySectionName", 6, "file[%s] is not exist", path);
        return -11;
    }
    QSettings ini(QString::fromLocal8Bit(path), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    const QVariant entry = ini.value(QString::fromLatin1(key), -1);
    // An unquoted comma makes the settings class read a list: take the line as written.
    QString text = entry.type() == QVariant::StringList ? entry.toStringList().join(QLatin1String(", "))
                                                        : entry.toString();
    bool isNumber = false;
    if (text.trimmed().toInt(&isNumber) == -1 && isNumber)
        return -1;
    const int slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        text.truncate(slash);  // a slash starts a remark
    QByteArray utf8 = text.toUtf8();
    utf8.truncate(valueSize - 1);
    std::memcpy(value, utf8.constData(), static_cast<size_t>(utf8.size()) + 1);
    return 0;
}
