#pragma once

#include <QObject>

#include <atomic>
#include <string>

#include "opslink_export.h"
#include "platform/serial/condition.h"
#include "platform/serial/serialport.h"
#include "receivering.h"

// One serial port: opening configures the line and starts a reader thread
// that moves every received byte into the receive ring.
class OPSLINK_EXPORT COMDevice : public QObject
{
public:
    COMDevice();
    ~COMDevice() override;

    // 0 open; -8 no name; -9 the port cannot be opened. The line is always
    // 8 data bits, one stop bit, no parity.
    int OpenCom(const char *name, int baud, int dataBits, char stopBits, char parity);
    // Takes up to `wanted` bytes once at least 5 are waiting (waits up to 10 ms).
    // Returns the number taken, or -1.
    int ReadCom(unsigned char *dst, int wanted);
    // 1 every byte written; 0 a write call failed; -11 bad arguments or no port.
    int WriteCom(const unsigned char *data, int count);
    int CloseCom();
    static unsigned ReadThread(void *device);

    // What the system names the device of the port opened last (set by
    // OpenCom, before its reader starts; read it on the thread that opens).
    std::string openedDevice() const;

    // Frame-aware reading for the endpoint: look without taking, wait for
    // more, drop what cannot be a frame.
    bool isUsable() const;
    // Whether a take can be made now; when not, writes the line a take on an
    // unusable port writes ("read handle[%d] is invalid"), and takes nothing.
    bool isUsableForTake();
    int PeekCom(unsigned char *dst, int wanted);
    int SkipCom(int n);
    // Waits until at least `count` bytes are unread or `timeoutMs` has passed
    // (woken as soon as the reader stores bytes). Returns the unread count.
    int WaitUnread(int count, int timeoutMs);
    // How many bytes the reader has stored since the device was made; grows
    // with every stored chunk, so a caller can tell that new bytes came.
    unsigned long long storedTotal();
    // Waits until more than `seen` bytes have been stored in all, or `timeoutMs` has passed.
    void WaitStoredBeyond(unsigned long long seen, int timeoutMs);
    // Whether the open port's device is gone and the reader waits for it to
    // come back. Changes before the matching LinkEvents report is sent, so
    // that whoever missed the report (it came while a search still held the
    // port) can look here afterwards.
    bool isLost() const { return portLost; }

    // For tests and diagnostics.
    int unreadCount();
    ReceiveRing &ring() { return receiveRing; }
    // Stores bytes as the reader thread would (tests feed the ring directly).
    void storeReceived(const unsigned char *data, int n);

private:
    void stopReader();
    // Called by the reader while the port is gone: tries the same device
    // again at most once a second and puts it back in place when it returns.
    void retryLostPort(platform::PortHandle h);

    std::atomic<platform::PortHandle> portHandle{platform::kNoPort};
    platform::WakeHandle readerWake = platform::kNoWake;  // ends the reader's sleep on the port
    // Set before this device's reader starts, cleared to make it stop: each
    // device's reader has its own, so that closing one port leaves the
    // readers of the others running.
    std::atomic<bool> readerRun{false};
    platform::ThreadHandle readerThread = 0;
    unsigned readerThreadId = 0;
    ReceiveRing receiveRing;
    unsigned long long bytesStoredTotal = 0;

    // Known to the reader alone: the open port's name and line speed, and
    // whether (and since when) its device is gone (isLost reads the latter).
    std::string portName;
    std::string portDevice;  // what the platform names the device by, for the reopen
    int portBaud = 115200;
    std::atomic<bool> portLost{false};
    long long lastReopenAttemptMs = 0;

    platform::Lock lock;            // guards receiveRing
    platform::Condition bytesStored;  // signalled when the reader stores bytes
};
