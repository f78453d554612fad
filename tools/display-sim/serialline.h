// The simulator's end of the serial line: a pseudo-terminal it creates (with a
// symbolic link to the slave that the PC side opens as a port) or a real
// serial device. Everything written is paced like a 115200 8N1 line.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>

class QSocketNotifier;
class QTimer;

class SerialLine : public QObject
{
    Q_OBJECT
public:
    // 115200 baud with 8 data bits, no parity and one stop bit: ten bit times a byte.
    static constexpr double kLineBytesPerMs = 11.52;

    explicit SerialLine(QObject *parent = nullptr);
    ~SerialLine() override;  // removes the link and closes the line

    // Creates a pty in raw mode and a symbolic link at `linkPath` to its slave.
    // An existing symbolic link at that path is replaced; anything else is refused.
    bool openPty(const QString &linkPath, QString *error);
    // Opens a serial device and sets it to raw 115200 8N1.
    bool openPort(const QString &devicePath, QString *error);

    QString linkPath() const { return link; }
    QString devicePath() const { return device; }

    void setBytesPerMs(double rate) { bytesPerMs = rate; }

    // Queues `bytes` for sending. They start `pauseBeforeMs` after the line
    // has finished everything queued before them; `done` runs once the last
    // byte has been written.
    void send(const QByteArray &bytes, int pauseBeforeMs = 0,
              std::function<void()> done = nullptr);
    bool isIdle() const { return pending.isEmpty() && !current.active; }

    // Milliseconds since the line was created (the simulator's clock).
    qint64 elapsedMs() const { return clock.elapsed(); }

signals:
    void received(const QByteArray &bytes);
    void idle();
    void failed(const QString &message);

private:
    struct Piece {
        QByteArray bytes;
        int pauseBeforeMs = 0;
        std::function<void()> done;
    };
    struct Transfer {
        bool active = false;
        Piece piece;
        int written = 0;
        double startMs = 0;  // when the first byte is due
    };

    bool setRaw(int fd, QString *error);
    void startReading();
    void readAvailable();
    void transmit();
    double nowMs() const { return clock.nsecsElapsed() / 1e6; }

    int fd = -1;
    int keptSlaveFd = -1;  // holds the pty open so that the PC side may come and go
    QString link;
    QString slave;
    QString device;
    double bytesPerMs = kLineBytesPerMs;

    QElapsedTimer clock;
    QSocketNotifier *readNotifier = nullptr;
    QTimer *transmitTimer = nullptr;
    QQueue<Piece> pending;
    Transfer current;
    double lineFreeAtMs = 0;  // when the previous piece's last byte finished on the line
};
