#pragma once

#include <QString>

#include "opslink_export.h"

class COMDevice;

// The serial link's public interface: messages in 256-byte frames over one port.
class OPSLINK_EXPORT OPSCOM
{
public:
    OPSCOM();

    // Reads "rwconfig.dat" in the working directory: 0, or -4 when it is missing.
    int Init();
    // 0 open; -9 the port cannot be opened (an empty name included).
    int Open(QString name);
    int Close();
    // 0 sent; 1 the single or last frame failed; -1 an earlier frame failed;
    // -2 invalid arguments.
    int Write(const unsigned char *data, int length, int reserved);
    // Payload bytes delivered (0 or more); -2 invalid arguments. A time-out of
    // 0 delivers at most one frame, as soon as it has arrived through its
    // trailer, and never consumes one still arriving.
    int Read(unsigned char *dst, int size, int timeoutMs);

    // Waits until bytes arrive that no read has looked at yet, or `timeoutMs`
    // passes (also when the port is closed). Lets a caller that polls with
    // immediate reads sleep until there is something to read.
    void WaitForData(int timeoutMs);

    COMDevice *device() const { return m_device; }

private:
    int COM_SendOnePkt(COMDevice *device, const unsigned char *payload, int length, int index);
    // Takes the next verified frame into `frame` (its bytes through the
    // trailer, zeros after), waiting up to `waitMs` for it to arrive that far.
    // Returns its payload length, or 0.
    int takeFrame(unsigned char *frame, int waitMs);

    COMDevice *m_device;
    unsigned long long m_seenTotal = 0;  // bytes stored when a read last looked
};

// The name most recently given to Open or read by Init.
OPSLINK_EXPORT QString OPSCOM_CurrentPortName();
