// The single-instance guard of one user: a lock that lets one starting process
// at a time make the instance check, and a claim that the running instance
// holds for as long as it runs. Both are kept by the system for the process
// that holds them and end with it, killed or not, so nothing is left behind.
// Linux: `flock` on the files "<name>.lock" in the user's instance folder
// (instancefolder.h). A lock on a file of a private folder cannot meet another
// program's: System V objects keyed with ftok could, since their key keeps
// only 16 bits of the key file's inode and so stands for thousands of files.
// Windows: a named mutex and a named file mapping in the user's session; the
// mapping has the name the toolkit gives its QSharedMemory of the same key, so
// that copies built before this guard meet it too.
// Plain C++.
#pragma once

#include <memory>
#include <string>

#include "instancefolder.h"

namespace platform {

class InstanceGuard
{
public:
    // `checkName` names the lock around the check, `claimName` the claim;
    // `folder` must be usable (its problem empty) where the system needs one.
    InstanceGuard(const InstanceFolder &folder, const std::string &checkName, const std::string &claimName);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard &) = delete;
    InstanceGuard &operator=(const InstanceGuard &) = delete;

    // Waits, without a time limit, until no other process holds the check's
    // lock, and takes it; false when the lock cannot be had at all (problem()
    // says why). A holder that died gives the lock back.
    bool lockCheck();
    void unlockCheck();

    // True when no other process holds the claim: this process holds it from
    // now on, until it ends or the guard is destroyed. False when another
    // process holds it, or when it could not be tried (problem() says why).
    bool claim();

    // Why the last lockCheck() or claim() could not be tried: one line naming
    // the file or object and the system's error; empty when it was tried.
    const std::string &problem() const;

private:
    struct Handles;
    std::unique_ptr<Handles> handles;
};

}  // namespace platform
