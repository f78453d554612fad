// No folder on Windows: the guard's semaphore and segment are kernel objects
// of the user's session, and the channel is a pipe whose name holds the
// user's SID and whose access list admits that user alone.
#include "instancefolder.h"

namespace platform {

InstanceFolder instanceFolder()
{
    return InstanceFolder{};
}

std::string segmentKey(const InstanceFolder &, const std::string &)
{
    return std::string();
}

SemaphoreKeyScope::SemaphoreKeyScope(const InstanceFolder &) {}

SemaphoreKeyScope::~SemaphoreKeyScope() = default;

}  // namespace platform
