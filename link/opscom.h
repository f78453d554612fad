#pragma once

#include <QString>

#include "opslink_export.h"

class COMDevice;

// The serial link's public interface: messages in 256-byte frames over one port.
class OPSLINK_EXPORT OPSCOM
{
public:
    // Which endpoint OPSCOM_CurrentPortName names: the program's own link, or
    // a short-lived one a search probes a single port on.
    enum class Role { Link, Probe };

    OPSCOM();  // Role::Link
    explicit OPSCOM(Role role);
    ~OPSCOM();
    OPSCOM(const OPSCOM &) = delete;
    OPSCOM &operator=(const OPSCOM &) = delete;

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
    // The name most recently given to this endpoint's Open.
    QString portName() const { return m_portName; }

    // Takes over the port `other` has open, its reader and what it has
    // received but not yet read, without closing and reopening it, so that
    // nothing the far end sends in between is lost. This endpoint's own port
    // is closed first; `other` is left with none. Neither endpoint may be in
    // use on another thread meanwhile.
    void takePort(OPSCOM &other);

private:
    int COM_SendOnePkt(COMDevice *device, const unsigned char *payload, int length, int index);
    // Takes the next verified frame into `frame` (its bytes through the
    // trailer, zeros after), waiting up to `waitMs` for it to arrive that far.
    // Returns its payload length, or 0.
    int takeFrame(unsigned char *frame, int waitMs);

    // Payload gathered by a read with a time-out.
    static constexpr int kGatherSize = 2560;

    COMDevice *m_device;
    Role m_role;
    QString m_portName;
    unsigned long long m_seenTotal = 0;  // bytes stored when a read last looked
    unsigned char m_gather[kGatherSize] = {};
};

// The name most recently given to the Open of an endpoint of Role::Link, or read by Init.
OPSLINK_EXPORT QString OPSCOM_CurrentPortName();
