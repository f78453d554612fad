#include "serialline.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}
}

SerialLine::SerialLine(QObject *parent)
    : QObject(parent), transmitTimer(new QTimer(this))
{
    clock.start();
    transmitTimer->setSingleShot(true);
    transmitTimer->setTimerType(Qt::PreciseTimer);
    connect(transmitTimer, &QTimer::timeout, this, &SerialLine::transmit);
}

SerialLine::~SerialLine()
{
    delete readNotifier;
    // Remove the link only while it still leads to our pty: another simulator
    // may have taken the name over since.
    if (!link.isEmpty() && QFileInfo(link).symLinkTarget() == QFileInfo(slave).absoluteFilePath())
        QFile::remove(link);
    if (keptSlaveFd >= 0)
        ::close(keptSlaveFd);
    if (fd >= 0)
        ::close(fd);
}

bool SerialLine::setRaw(int lineFd, QString *error)
{
    termios settings {};
    if (::tcgetattr(lineFd, &settings) != 0) {
        *error = systemError(QStringLiteral("cannot read the line settings"));
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    if (::tcsetattr(lineFd, TCSANOW, &settings) != 0) {
        *error = systemError(QStringLiteral("cannot set the line to raw 115200 8N1"));
        return false;
    }
    return true;
}

bool SerialLine::openPty(const QString &linkPath, QString *error)
{
    const QFileInfo existing(linkPath);
    if (existing.exists() || existing.isSymLink()) {
        if (!existing.isSymLink()) {
            *error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
            return false;
        }
        QFile::remove(linkPath);  // left behind by an earlier run
    }

    fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        *error = systemError(QStringLiteral("cannot create a pseudo-terminal"));
        return false;
    }
    const char *name = ::ptsname(fd);
    if (!name) {
        *error = systemError(QStringLiteral("cannot name the pseudo-terminal"));
        return false;
    }
    slave = QString::fromLocal8Bit(name);
    // While one slave descriptor stays open the master never sees a hang-up,
    // so the PC side can open and close the port as often as it likes.
    keptSlaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keptSlaveFd < 0) {
        *error = systemError(QStringLiteral("cannot open %1").arg(slave));
        return false;
    }
    if (!setRaw(keptSlaveFd, error))
        return false;
    if (!QFile::link(slave, linkPath)) {
        *error = QStringLiteral("cannot create the symbolic link %1").arg(linkPath);
        return false;
    }
    link = linkPath;
    device = slave;
    startReading();
    return true;
}

bool SerialLine::openPort(const QString &devicePath, QString *error)
{
    fd = ::open(QFile::encodeName(devicePath).constData(),
                O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(QStringLiteral("cannot open %1").arg(devicePath));
        return false;
    }
    if (!setRaw(fd, error))
        return false;
    device = devicePath;
    startReading();
    return true;
}

void SerialLine::startReading()
{
    readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &SerialLine::readAvailable);
}

void SerialLine::readAvailable()
{
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        emit received(QByteArray(buffer, int(n)));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // A real device that went away: stop listening instead of spinning.
        readNotifier->setEnabled(false);
        emit failed(systemError(QStringLiteral("reading %1 failed").arg(device)));
    }
}

void SerialLine::send(const QByteArray &bytes, int pauseBeforeMs, std::function<void()> done)
{
    pending.enqueue(Piece{bytes, pauseBeforeMs, std::move(done)});
    if (!current.active && !transmitTimer->isActive())
        transmit();
}

// Writes every byte whose time on the line has come, then sleeps until the
// next one is due. With a timer of about a millisecond this gives bursts of
// a dozen bytes, which is how a 115200 line looks to a reader that polls.
void SerialLine::transmit()
{
    for (;;) {
        const double now = nowMs();
        if (!current.active) {
            if (pending.isEmpty()) {
                emit idle();
                return;
            }
            current.piece = pending.dequeue();
            current.written = 0;
            current.startMs = std::max(now, lineFreeAtMs) + current.piece.pauseBeforeMs;
            current.active = true;
        }
        const int size = current.piece.bytes.size();
        const int due = std::min(size, int(std::floor((now - current.startMs) * bytesPerMs)) + 1);
        while (current.written < due) {
            const ssize_t n = ::write(fd, current.piece.bytes.constData() + current.written,
                                      size_t(due - current.written));
            if (n > 0) {
                current.written += int(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                emit failed(systemError(QStringLiteral("writing to %1 failed").arg(device)));
                current.written = size;  // drop the piece
                break;
            } else {
                break;  // the other side is not reading: try again on the next tick
            }
        }
        if (current.written < size) {
            const double nextDue = current.startMs + current.written / bytesPerMs;
            transmitTimer->start(std::max(1, int(std::ceil(nextDue - nowMs()))));
            return;
        }
        lineFreeAtMs = current.startMs + size / bytesPerMs;
        current.active = false;
        auto done = std::move(current.piece.done);
        current.piece = Piece();
        if (done)
            done();
    }
}
