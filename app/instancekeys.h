// Names shared by every instance of the program of one user, and where the
// single-instance guard keeps them.
#pragma once

#include <string>

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

#include "platform/instancefolder.h"

inline const char *const kInstanceSemaphoreKey = "oskavrel";
inline const char *const kInstanceSegmentKey = "SystemObject";

// Keys the guard's semaphore (made or opened as `mode` says) and segment in
// the user's instance folder, which must be usable: on Linux both key files
// are in it, out of reach of other users and the same whatever TMPDIR says;
// on Windows the names stay the toolkit's own. Only while no other thread
// runs (platform::SemaphoreKeyScope).
inline void keyInstanceGuard(const platform::InstanceFolder &folder, QSystemSemaphore &semaphore,
                             QSystemSemaphore::AccessMode mode, QSharedMemory &segment)
{
    {
        const platform::SemaphoreKeyScope scope(folder);
        semaphore.setKey(QString::fromLatin1(kInstanceSemaphoreKey), 1, mode);
    }
    const std::string nativeKey = platform::segmentKey(folder, kInstanceSegmentKey);
    if (nativeKey.empty())
        segment.setKey(QString::fromLatin1(kInstanceSegmentKey));
    else
        segment.setNativeKey(QString::fromStdString(nativeKey));
}

// The one line the program and --status print when the folder is refused.
inline QString instanceFolderRefusal(const platform::InstanceFolder &folder)
{
    return QStringLiteral("Instance folder refused: ") + QString::fromStdString(folder.problem);
}
