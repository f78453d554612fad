// No folder on Windows: the guard's semaphore and mapping are kernel objects
// of the user's session, and the channel is a pipe whose name holds the
// user's SID and whose access list admits that user alone.
#include "instancefolder.h"

namespace platform {

InstanceFolder instanceFolder()
{
    return InstanceFolder{};
}

}  // namespace platform
