// Prints what the serial link costs: CPU used by an open device with no
// traffic, and frames per second through the endpoint over a pseudo-terminal.
// Usage: linkbench [idle-seconds]   (default 10)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "link/comdevice.h"
#include "link/frame.h"
#include "link/opscom.h"

namespace {
// User plus system time of the whole process, with the link's own threads counted in. Seconds and
// microseconds are summed apart: 1 s user, 250000 us user and 50000 us system give 1.3.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long contextSwitches()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Creates a pseudo-terminal and links its slave side under the given name, so that opening the
// link opens the slave. The caller owns the returned master descriptor and closes it.
int openPeer(const QString &link)
{
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(fd);
    unlockpt(fd);
    termios tio {};
    tcgetattr(fd, &tio);
    // Raw mode keeps the terminal layer from echoing, translating or line-buffering the frames'
    // bytes.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    symlink(ptsname(fd), link.toLocal8Bit().constData());
    return fd;
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    QTemporaryDir ports;
    qputenv("VANTOR_PORTS", ports.path().toLocal8Bit());
    const int peer = openPeer(ports.path() + "/COM3");

    OPSCOM link;
    if (link.Open(QStringLiteral("COM3")) != 0) {
        std::fprintf(stderr, "cannot open the pseudo-terminal port\n");
        return 1;
    }

    // Idle: the port is open, nothing arrives.
    const double cpu0 = cpuSeconds();
    const long switches0 = contextSwitches();
    QElapsedTimer wall;
    wall.start();
    // This thread sleeps, so nearly all the CPU time and switches counted are the open link's.
    // 0.02 CPU seconds over 10 s would print as 0.0020.
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double idleWall = wall.elapsed() / 1000.0;
    std::printf("idle: %.4f CPU seconds per wall second over %.1f s (goal < 0.005), %.1f context switches per second\n",
                (cpuSeconds() - cpu0) / idleWall, idleWall, (contextSwitches() - switches0) / idleWall);

    // Sending: frames through the endpoint, drained by the peer.
    std::atomic<bool> draining {true};
    // With nobody reading the master, the pseudo-terminal's buffer would fill and sending would
    // stall. The 50 ms poll limit lets the thread notice a cleared flag even when no data comes.
    std::thread drain([&] {
        char buffer[4096];
        while (draining) {
            pollfd p {peer, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                (void)!read(peer, buffer, sizeof buffer);
        }
    });
    const QByteArray payload(244, 'p');
    const int frames = 2000;
    wall.restart();
    for (int i = 0; i < frames; ++i)
        link.Write(reinterpret_cast<const unsigned char *>(payload.constData()), payload.size(), 0);
    std::printf("send: %.0f frames per second (a 115200 line carries 45)\n", frames / (wall.elapsed() / 1000.0));
    draining = false;
    drain.join();

    // Receiving: the peer writes frames as fast as the pty takes them.
    unsigned char frame[kFrameSize];
    buildFrame(reinterpret_cast<const unsigned char *>(payload.constData()), payload.size(), 0, frame);
    std::atomic<bool> writing {true};
    std::thread writer([&] {
        for (int i = 0; i < frames && writing; ++i) {
            int done = 0;
            // A write may take only part of a frame: after 100 bytes the next one goes on from
            // byte 100, so frames stay whole and in order.
            while (done < kFrameSize && writing) {
                const ssize_t n = write(peer, frame + done, kFrameSize - done);
                if (n > 0)
                    done += int(n);
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    });
    unsigned char buffer[1024];
    int received = 0;
    wall.restart();
    // The 30 s limit ends the loop if frames go missing. With 1999 of 2000 received, the rate is
    // taken over the full 30 s, about 67 per second.
    while (received < frames && wall.elapsed() < 30000) {
        if (link.Read(buffer, sizeof buffer, 0) > 0)
            ++received;
    }
    const double receiveSeconds = wall.elapsed() / 1000.0;
    // Stops a writer that still has frames left after the time limit. It must be joined before the
    // frame buffer and the descriptor it uses go away.
    writing = false;
    writer.join();
    std::printf("receive: %.0f frames per second (%d of %d frames)\n", received / receiveSeconds, received, frames);

    link.Close();
    close(peer);
    return 0;
}
