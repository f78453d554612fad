#include "processstart.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// The field of /proc/<pid>/stat that holds the start (starttime, the 22nd);
// counted from the state, the 3rd, because the command name before it is in
// parentheses and may hold spaces.
constexpr int kStartField = 22;
constexpr int kStateField = 3;

// The file-system user id, the fourth on the "Uid:" line of /proc/<pid>/status.
std::string fileSystemUser(std::int64_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream ids(line.substr(4));
        std::string id;
        for (int i = 0; i < 4; ++i)
            if (!(ids >> id))
                return std::string();
        return id;
    }
    return std::string();
}

std::string bootId()
{
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

}  // namespace

ProcessStart processStart(std::int64_t pid)
{
    ProcessStart start;
    if (pid <= 0)
        return start;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        // A /proc mounted with hidepid refuses other users' processes.
        if (errno == EACCES)
            start.lookup = ProcessLookup::Hidden;
        return start;
    }
    std::string stat;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(file, buffer, sizeof buffer)) > 0)
        stat.append(buffer, static_cast<std::size_t>(got));
    close(file);
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return start;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state, field;
    fields >> state;
    // A process that has ended but is not yet reaped by its parent (a zombie) no longer runs.
    if (state.empty() || state == "Z" || state == "X")
        return start;
    for (int number = kStateField + 1; number <= kStartField; ++number) {
        if (!(fields >> field))
            return start;
    }
    start.lookup = ProcessLookup::Running;
    start.time = bootId() + "/" + field;
    start.owner = fileSystemUser(pid);
    return start;
}

}  // namespace platform
