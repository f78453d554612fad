/*
 * Runs a serial port with a background reader that sleeps on the port, reads a chunk and stores it
 * in the receive ring, while callers peek, take, skip or wait on that ring from their own threads.
 * One lock guards the ring and the running byte total, and a condition wakes the waiters after
 * each store. OpenCom closes any earlier port and fills in the new port's data before it starts
 * the reader; CloseCom joins the reader before it closes the handle. When the device disappears,
 * the reader itself looks for it and swaps in the new handle.
 */
#include "comdevice.h"

#include <algorithm>

#include "linkevents.h"
#include "pub.h"

namespace {
constexpr int kReadChunk = 120;     // at most this many bytes per platform read
constexpr int kReopenEveryMs = 1000;  // a lost port is looked for at most this often
constexpr int kNoWakePollMs = 50;
constexpr int kTakeMinimum = 5;     // a take waits until this many bytes are unread
constexpr int kTakeWaitMs = 10;

bool usable(platform::PortHandle h) { return h != platform::kNoPort && h != platform::kInvalidPort; }
}  // namespace

COMDevice::COMDevice()
    : readerWake(platform::createWake())
{
}

COMDevice::~COMDevice()
{
    // The reader waits on the wake, so it must have ended before the wake is destroyed.
    CloseCom();
    platform::destroyWake(readerWake);
}

void COMDevice::stopReader()
{
    // Cleared before the signal: a reader that woke with the flag still true could go back to
    // sleep, and the join would hang.
    readerRun = false;
    if (readerThread) {
        platform::signalWake(readerWake);  // the reader sleeps on the port with no time-out
        platform::joinThread(readerThread);
        readerThread = 0;
        readerThreadId = 0;
    }
}

int COMDevice::OpenCom(const char *name, int baud, int /*dataBits*/, char /*stopBits*/, char /*parity*/)
{
    // A null name is refused before the close, so a port already open stays open. A failure to
    // open comes after the close and leaves no port.
    if (!name)
        return -8;
    CloseCom();

    std::string device;
    const platform::PortHandle h = platform::openPort(name, &device);
    if (!usable(h)) {
        Pub_WriteLog("COMDevice::OpenCom", 3, "create read file (%s) failed.", name);
        portHandle = platform::kInvalidPort;
        return -9;
    }
    Pub_WriteLog("COMDevice::OpenCom", 6, "create read file (%s) OK.", name);
    platform::configurePort(h, baud);  // always 8 data bits, one stop bit, no parity
    {
        std::lock_guard<platform::Lock> guard(lock);
        // Bytes left over from the previous port must not run into the first ones of this port.
        receiveRing.clear();
    }
    // The reader uses the handle, name, device and speed without the lock, so all of them are in
    // place before startThread. With kNoPort still in portHandle it would quit at once.
    portHandle = h;
    portName = name;
    portDevice = device;
    portBaud = baud;
    portLost = false;
    Pub_CountOpenPort(+1);

    readerRun = true;
    readerThread = platform::startThread(&COMDevice::ReadThread, this, &readerThreadId);
    Pub_WriteLog("COMDevice::OpenCom", 6, "create readthread success.");
    return 0;
}

unsigned COMDevice::ReadThread(void *arg)
{
    auto *device = static_cast<COMDevice *>(arg);
    if (!device) {
        Pub_WriteLog("COMDevice::ReadThread", 3, "invalid input parameter!");
        return 0;
    }
    // While several ports are open (a search probing side by side), this
    // thread's log lines say which port they are about.
    Pub_SetLogPort(device->portName.c_str());
    unsigned char buffer[kReadChunk];
    while (device->readerRun) {
        // Loaded anew on each turn, because retryLostPort may have replaced the handle.
        const platform::PortHandle h = device->portHandle;
        if (h == platform::kNoPort) {
            Pub_WriteLog("COMDevice::ReadThread", 7, "read handle is null, so quit");
            break;
        }
        if (device->portLost) {
            // Nothing to wait on but the wake: look for the device once a second.
            const long long due = device->lastReopenAttemptMs + kReopenEveryMs - Pub_GetMonotonicMs();
            // With the last attempt at 5000 ms and the clock at 5300, due is 700 and the reader
            // waits at most that long. A time-out, or a due of 0 or less, goes on to the next
            // attempt.
            if (due > 0 && platform::waitWoken(device->readerWake, static_cast<int>(due)))
                continue;  // asked to stop
            device->retryLostPort(h);
            continue;
        }
        // Sleep on the port until bytes arrive: no time-out, the stop request
        // wakes the wait. Without a wake (the system refused one) the reader
        // looks at the run flag every kNoWakePollMs instead.
        const int limit = device->readerWake == platform::kNoWake ? kNoWakePollMs : -1;
        const platform::PortWait wait = platform::waitReadable(h, device->readerWake, limit);
        if (wait == platform::PortWait::Gone) {
            device->retryLostPort(h);
            continue;
        }
        // A time-out or a wake ends up here, and the loop condition then decides whether to stop.
        if (wait != platform::PortWait::Readable)
            continue;
        int waiting = 0;
        if (platform::bytesWaiting(h, &waiting) && waiting > 0) {
            // What exceeds the chunk waits for the next turn: 300 waiting bytes are read as 120,
            // 120 and 60.
            const int n = platform::readPort(h, buffer, std::min(waiting, kReadChunk));
            if (n > 0) {
                unsigned char b[6] = {};
                std::copy(buffer, buffer + std::min(n, 6), b);
                int start, end;
                {
                    std::lock_guard<platform::Lock> guard(device->lock);
                    start = device->receiveRing.readPosition();
                    end = device->receiveRing.writePosition();
                }
                Pub_WriteLog("COMDevice::ReadThread", 7, "get[%d],start[%d],end[%d] (%02x %02x %02x %02x %02x %02x)",
                             n, start, end, b[0], b[1], b[2], b[3], b[4], b[5]);
                device->storeReceived(buffer, n);
            }
        }
        platform::sleepMs(1);
    }
    platform::sleepMs(1);
    return 0;
}

// The first call after a loss only marks and reports it and starts the clock; later calls try to
// reopen. A failed attempt leaves portLost set, so the reader keeps coming back here.
void COMDevice::retryLostPort(platform::PortHandle h)
{
    const long long now = Pub_GetMonotonicMs();
    if (!portLost) {
        portLost = true;
        lastReopenAttemptMs = now;
        Pub_WriteLog("COMDevice::ReadThread", 3, "port (%s) lost, waiting for it to come back", portName.c_str());
        emit LinkEvents::instance()->portLost(QString::fromStdString(portName));
        return;
    }
    if (now - lastReopenAttemptMs < kReopenEveryMs)
        return;
    lastReopenAttemptMs = now;
    // The device that was opened, not whatever holds its COM name now.
    const platform::PortHandle back = platform::reopenPort(h, portDevice);
    if (back == platform::kInvalidPort)
        return;
    platform::configurePort(back, portBaud);
    {
        std::lock_guard<platform::Lock> guard(lock);
        // A frame cut off by the loss must not be completed with bytes that arrive after the
        // return.
        receiveRing.clear();
    }
    // The new handle is put in place before the old one is closed, so portHandle does not name a
    // closed port in between. If the platform gives back the same handle, it must stay open.
    if (back != h) {
        portHandle = back;
        platform::closePort(h);
    }
    portLost = false;
    Pub_WriteLog("COMDevice::ReadThread", 3, "port (%s) is back, reopened", portName.c_str());
    emit LinkEvents::instance()->portBack(QString::fromStdString(portName));
}

void COMDevice::storeReceived(const unsigned char *data, int n)
{
    int stored, unread, start, end;
    {
        std::lock_guard<platform::Lock> guard(lock);
        // Counts all n bytes even when the ring keeps fewer, so WaitStoredBeyond also ends when
        // the ring is full.
        bytesStoredTotal += static_cast<unsigned long long>(n);
        stored = receiveRing.store(data, n);
        unread = receiveRing.unread();
        start = receiveRing.readPosition();
        end = receiveRing.writePosition();
    }
    // Called after the lock is released, so a woken waiter can take it at once.
    bytesStored.notifyAll();
    if (stored < n)
        Pub_WriteLog("COMDevice::ReadThread", 3, "receive buffer full, %d bytes dropped", n - stored);
    Pub_WriteLog("COMDevice::ReadThread", 7, "reallen[%d], start[%d], end[%d]", unread, start, end);
}

std::string COMDevice::openedDevice() const { return portDevice; }

bool COMDevice::isUsable() const { return usable(portHandle); }

bool COMDevice::isUsableForTake()
{
    const platform::PortHandle h = portHandle;
    if (usable(h))
        return true;
    Pub_WriteLog("COMDevice::ReadCom", 3, "read handle[%d] is invalid", static_cast<int>(h));
    return false;
}

// Even a wanted of 3 waits for 5 unread bytes. After a time-out the result is -1 and the fewer
// bytes that came stay in the ring for a later call.
int COMDevice::ReadCom(unsigned char *dst, int wanted)
{
    if (!dst || wanted <= 0)
        return -1;
    if (!isUsableForTake())
        return -1;
    std::unique_lock<platform::Lock> guard(lock);
    {
        unsigned char b[6] = {};
        for (int i = 0; i < std::min(6, receiveRing.unread()); ++i)
            b[i] = receiveRing.at(i);
        Pub_WriteLog("COMDevice::ReadCom", 7, "startpos [%d], endpost[%d], num[%d](%02x %02x %02x %02x %02x %02x)",
                     receiveRing.readPosition(), receiveRing.writePosition(), receiveRing.unread(),
                     b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    // Wait for the reader, woken whenever it stores bytes, at most 10 ms in all.
    if (!bytesStored.waitFor(guard, kTakeWaitMs, [this] { return receiveRing.unread() >= kTakeMinimum; }))
        return -1;
    if (wanted > receiveRing.unread())
        Pub_WriteLog("COMDevice::ReadCom", 7, "nReadLen[%d],reallen[%d]", wanted, receiveRing.unread());
    return receiveRing.take(dst, wanted);
}

int COMDevice::PeekCom(unsigned char *dst, int wanted)
{
    std::lock_guard<platform::Lock> guard(lock);
    return receiveRing.peek(dst, wanted);
}

int COMDevice::SkipCom(int n)
{
    std::lock_guard<platform::Lock> guard(lock);
    return receiveRing.skip(n);
}

// The count is returned whether or not the wait succeeded, so the caller must compare it with what
// it asked for.
int COMDevice::WaitUnread(int count, int timeoutMs)
{
    std::unique_lock<platform::Lock> guard(lock);
    bytesStored.waitFor(guard, timeoutMs, [&] { return receiveRing.unread() >= count; });
    return receiveRing.unread();
}

unsigned long long COMDevice::storedTotal()
{
    std::lock_guard<platform::Lock> guard(lock);
    return bytesStoredTotal;
}

// Waiting on the total rather than the unread count means that bytes taken meanwhile cannot hide
// new ones. Read storedTotal before looking at the ring: bytes stored between the look and this
// call then end the wait at once.
void COMDevice::WaitStoredBeyond(unsigned long long seen, int timeoutMs)
{
    std::unique_lock<platform::Lock> guard(lock);
    bytesStored.waitFor(guard, timeoutMs, [&] { return bytesStoredTotal > seen; });
}

int COMDevice::unreadCount()
{
    std::lock_guard<platform::Lock> guard(lock);
    return receiveRing.unread();
}

int COMDevice::WriteCom(const unsigned char *data, int count)
{
    const platform::PortHandle h = portHandle;
    if (!data || count <= 0 || h == platform::kNoPort)
        return -11;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        // A failure ends the call with the earlier bytes already sent, and the 0 does not tell how
        // many.
        if (!platform::writeByte(h, data[i], &written))
            return 0;
    }
    return written;
}

int COMDevice::CloseCom()
{
    stopReader();
    // The exchange leaves kNoPort behind, so a second close neither closes the handle nor lowers
    // the open-port count again.
    const platform::PortHandle h = portHandle.exchange(platform::kNoPort);
    if (usable(h)) {
        platform::closePort(h);
        Pub_CountOpenPort(-1);
    }
    return 0;
}
