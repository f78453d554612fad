// Names shared by every instance of the program of one user: the
// single-instance guard's lock around the check ("oskavrel") and its claim
// ("SystemObject", which also names the channel).
#pragma once

#include <QString>

#include "platform/instance/instancefolder.h"

inline const char *const kInstanceSemaphoreKey = "oskavrel";
inline const char *const kInstanceSegmentKey = "SystemObject";

// The one line the program and --status print when the folder is refused.
inline QString instanceFolderRefusal(const platform::InstanceFolder &folder)
{
    return QStringLiteral("Instance folder refused: ") + QString::fromStdString(folder.problem);
}

// The one line they print when the channel can never be had (a socket path
// too long for the system).
inline QString instanceChannelRefusal(const std::string &problem)
{
    return QStringLiteral("Instance channel refused: ") + QString::fromStdString(problem);
}
