#include "opscom.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "comdevice.h"
#include "frame.h"
#include "pub.h"

namespace {
// The port of the program's link (Role::Link), for OPSCOM_CurrentPortName.
std::mutex currentPortLock;
QString currentPortName;

void setCurrentPortName(const QString &name)
{
    std::lock_guard<std::mutex> guard(currentPortLock);
    currentPortName = name;
}

// An immediate read waits this long for a frame that is still arriving.
constexpr int kImmediateWaitMs = 10;

// The reading side's trace in the link log (level 7): one line for each frame
// taken and one for each run of bytes the search for a frame start dropped,
// with the first bytes of each.
constexpr int kTraceLevel = 7;
constexpr int kTraceBytes = 6;

void traceTaken(const unsigned char *frame, int payload, int consumed)
{
    unsigned char b[kTraceBytes] = {};
    std::copy(frame + 8, frame + 8 + std::min(payload, kTraceBytes), b);
    Pub_WriteLog("OPSCOM::Read", kTraceLevel,
                 "took frame index[%d] payload[%d], %d bytes with its fill (%02x %02x %02x %02x %02x %02x)",
                 frame[4], payload, consumed, b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Bytes dropped one after another while looking for a frame, traced as one run.
class SkippedRun
{
public:
    void add(const unsigned char *bytes, int n)
    {
        for (int i = 0; i < n && count + i < kTraceBytes; ++i)
            first[count + i] = bytes[i];
        count += n;
    }
    void trace()
    {
        if (count == 0)
            return;
        Pub_WriteLog("OPSCOM::Read", kTraceLevel, "skipped %d bytes (%02x %02x %02x %02x %02x %02x)", count,
                     first[0], first[1], first[2], first[3], first[4], first[5]);
        count = 0;
        std::fill(first, first + kTraceBytes, 0);
    }

private:
    int count = 0;
    unsigned char first[kTraceBytes] = {};
};
}  // namespace

QString OPSCOM_CurrentPortName()
{
    std::lock_guard<std::mutex> guard(currentPortLock);
    return currentPortName;
}

OPSCOM::OPSCOM() : OPSCOM(Role::Link) {}

OPSCOM::OPSCOM(Role role)
    : m_device(new COMDevice), m_role(role)
{
}

OPSCOM::~OPSCOM()
{
    delete m_device;
}

void OPSCOM::takePort(OPSCOM &other)
{
    if (&other == this)
        return;
    m_device->CloseCom();
    std::swap(m_device, other.m_device);
    std::swap(m_seenTotal, other.m_seenTotal);
    m_portName = other.m_portName;
    if (m_role == Role::Link)
        setCurrentPortName(m_portName);
}

int OPSCOM::Open(QString name)
{
    m_portName = name;
    if (m_role == Role::Link)
        setCurrentPortName(name);
    const QByteArray utf8 = name.toUtf8();
    return m_device->OpenCom(utf8.constData(), 115200, 8, '1', 'N');
}

int OPSCOM::Close()
{
    m_device->CloseCom();
    return 0;
}

int OPSCOM::COM_SendOnePkt(COMDevice *device, const unsigned char *payload, int length, int index)
{
    unsigned char frame[kFrameSize];
    buildFrame(payload, length, index, frame);
    const int result = device->WriteCom(frame, kFrameSize);
    if (result > 0)
        return 0;
    Pub_WriteLog("OPSCOM::COM_SendOnePkt", 3, "write failed (%d)", result);
    return 1;
}

int OPSCOM::Write(const unsigned char *data, int length, int reserved)
{
    if (!data || length <= 0 || reserved < 0) {
        Pub_WriteLog("OPSCOM::Write", 3, "invalid input parameters");
        return -2;
    }
    const std::vector<FrameChunk> chunks = segmentMessage(length);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const FrameChunk &c = chunks[i];
        const int result = COM_SendOnePkt(m_device, data + c.offset, c.length, c.index);
        const bool last = i + 1 == chunks.size();
        if (last)
            return result;
        if (result != 0) {
            Pub_WriteLog("OPSCOM::Write", 3, "send pkt failed");
            return -1;
        }
    }
    return 0;
}

// Frames are found by their header and never taken while they are still
// arriving: a block that fails verification is dropped only up to the next
// possible header, so a good frame behind garbage survives. A frame is taken
// as soon as it has arrived through its trailer; its zero fill, which holds
// no header, is dropped as it comes.
int OPSCOM::takeFrame(unsigned char *frame, int waitMs)
{
    // Noted before the port is looked at, so that a caller that then waits for
    // new bytes sleeps until some come, also on a port that cannot be read.
    m_seenTotal = m_device->storedTotal();
    if (!m_device->isUsableForTake())
        return 0;
    const long long deadline = Pub_GetMonotonicMs() + waitMs;
    unsigned char block[kFrameSize];
    SkippedRun skipped;
    for (;;) {
        m_seenTotal = m_device->storedTotal();
        const int available = m_device->PeekCom(block, kFrameSize);
        int drop = findFrameStart(block, available, 0);
        if (drop == 0) {
            const int extent = frameExtent(block, available);
            if (extent < 0) {
                drop = findFrameStart(block, available, 1);
            } else if (extent > 0 && available >= extent) {
                std::memset(frame, 0, kFrameSize);
                std::memcpy(frame, block, static_cast<size_t>(extent));
                const int payload = COM_CheckOnePkt(frame);
                if (payload > 0) {
                    // The fill that has come goes with the frame. A header
                    // inside it means the fill was cut short and the next
                    // frame has begun there: that frame stays in place.
                    const int consumed = findFrameStart(block, available, extent);
                    m_device->SkipCom(consumed);
                    skipped.trace();
                    traceTaken(frame, payload, consumed);
                    return payload;
                }
                drop = findFrameStart(block, available, 1);
            }
        }
        if (drop > 0) {
            skipped.add(block, drop);
            m_device->SkipCom(drop);
            continue;
        }
        const long long left = deadline - Pub_GetMonotonicMs();
        if (left <= 0 || !m_device->isUsable()) {
            skipped.trace();
            return 0;
        }
        m_device->WaitUnread(available + 1, static_cast<int>(left));
    }
}

void OPSCOM::WaitForData(int timeoutMs)
{
    m_device->WaitStoredBeyond(m_seenTotal, timeoutMs);
}

int OPSCOM::Read(unsigned char *dst, int size, int timeoutMs)
{
    if (!dst || size <= 0 || timeoutMs < 0) {
        Pub_WriteLog("OPSCOM::Read", 3, "invalid input parameters");
        return -2;
    }
    unsigned char scratch[kFrameSize] = {};
    std::memset(m_gather, 0, sizeof m_gather);

    if (timeoutMs == 0) {
        const int payload = takeFrame(scratch, kImmediateWaitMs);
        if (payload <= 0)
            return 0;
        const int n = std::min(size, payload);
        std::memcpy(dst, scratch + 8, static_cast<size_t>(n));
        return n;
    }

    const long long start = Pub_GetMonotonicMs();
    int total = 0;
    while (Pub_GetMonotonicMs() - start < timeoutMs && total < size) {
        const int left = static_cast<int>(timeoutMs - (Pub_GetMonotonicMs() - start));
        const int payload = takeFrame(scratch, std::max(0, std::min(left, kImmediateWaitMs)));
        if (payload > 0) {
            // The gather buffer bounds what one read can collect.
            const int n = std::min(payload, kGatherSize - total);
            std::memcpy(m_gather + total, scratch + 8, static_cast<size_t>(n));
            total += n;
            if (total == kGatherSize)
                break;
        }
        Pub_Sleep(1);
    }
    total = std::min(total, size);
    std::memcpy(dst, m_gather, static_cast<size_t>(total));
    return total;
}

int OPSCOM::Init()
{
    char dir[256];
    if (Pub_GetRunningDir(dir, sizeof dir))
        Pub_SetRunningDir(dir);
    else
        dir[0] = '\0';

    char path[400];
    std::snprintf(path, sizeof path, "%s/rwconfig.dat", dir);
    FILE *probe = std::fopen(path, "rb");
    if (!probe) {
        Pub_WriteLog("OPSCOM::Init", 3, "file:%s not exists", path);
        return -4;
    }
    std::fclose(probe);

    char value[256];
    int level = 0;
    if (Pub_GetValueBySectionName("COMMON/debuglevel", value, sizeof value, path) != 0)
        Pub_WriteLog("OPSCOM::Init", 3, "get [COMMON/debuglevel] failed");
    else
        level = std::atoi(value);
    Pub_SetLogLevel(level);
    Pub_WriteLog("OPSCOM::Init", 6, "Log Level: [%d]", level);

    if (Pub_GetValueBySectionName("COMMON/comdev", value, sizeof value, path) != 0) {
        Pub_WriteLog("OPSCOM::Init", 3, "get [COMMON/comdev] failed");
        m_portName = QStringLiteral("COM1");
    } else {
        Pub_TrimString(value);
        m_portName = QString::fromUtf8(value);
    }
    if (m_role == Role::Link)
        setCurrentPortName(m_portName);
    Pub_WriteLog("OPSCOM::Init", 6, "Com device: [%s]", m_portName.toUtf8().constData());

    char version[64];
    Pub_GetVersion(version, sizeof version);
    Pub_WriteLog("OPSCOM::Init", 2, "Dll Version: [%s]", version);
    Pub_WriteLog("OPSCOM::Init", 6, "current app running dir is [%s]", dir);
    return 0;
}
