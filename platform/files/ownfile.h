// Files the program makes by name in folders it does not choose (beside a copy
// of the program, in the folder it was started in): the link log, the launcher
// log and its previous copy, the status file and the settings file. Another
// user who may put a name in such a folder could leave a link there, or a file
// of their own, and have the program write through it into a file of its
// user. Such a name is refused, and the program does without the file.
// Linux: refused when the name is a symbolic link or a file of another user,
// or when its folder may be written by another user (group or others may
// write it without the sticky bit, or it belongs to a user who is neither this
// one nor root).
// Windows: refused when the name is a link (a reparse point), or when the
// folder or the file lets any account but the file's user, SYSTEM and the
// Administrators create, write or delete in it.
// Plain C++.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Paths are in UTF-8, as everywhere in this layer.

// Why this user may not write, make or replace the file `path` by name: one
// line naming the file and what is wrong ("… is a symbolic link"); empty when
// it may. A missing file in a folder that passes may be made.
std::string ownFileRefusal(const std::string &path);

// Opens `path` for writing, made when missing and emptied unless `append`,
// never through a link, and checks it as ownFileRefusal does. Null when it is
// refused or cannot be opened, with `problem` saying why.
std::FILE *openOwnFile(const std::string &path, bool append, std::string *problem);

// A file another process wrote, read so that its writer can be trusted.
struct OwnedFileRead {
    bool opened = false;   // it exists, is not a link, and was read
    std::string bytes;     // at most the bytes asked for
    std::string owner;     // its owner: the user id (Linux), the owner's SID as text (Windows)
    // Why it cannot be trusted whoever wrote it: it or its folder lets an
    // account other than its owner, root/SYSTEM and the Administrators write.
    std::string problem;
};

// Reads at most `maxBytes` of `path`, never through a link. On Windows the
// file is opened shared for reading, writing and deletion, so that its writer
// may replace it while it is read.
OwnedFileRead readOwnedFile(const std::string &path, std::size_t maxBytes);

// Whether an owner as readOwnedFile gives it is one that only the system and
// its administrators hold: root (Linux); SYSTEM or the Administrators (Windows).
bool isSystemOwner(const std::string &owner);

}  // namespace platform
