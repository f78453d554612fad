/*
 * Turns the commit hash and date compiled into the program into one readable line.
 */
#include "buildline.h"

#include <cstring>

#include "app/version/buildcommit.h"

QString buildLine()
{
    if (std::strcmp(kBuildCommit, "unknown") == 0)
        return QStringLiteral("commit unknown");
    return QStringLiteral("commit %1 (%2)").arg(QLatin1String(kBuildCommit), QLatin1String(kBuildCommitDate));
}
