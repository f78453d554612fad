// Whether this process runs with an administrator's full rights. Windows
// gives an administrator two tokens and a program the limited one unless its
// manifest or the user asks for elevation; what needs the full rights (the
// logon task that serves every administrator) is refused to the limited one.
#pragma once

namespace platform {

// Windows: the process's token is elevated (TokenElevation). Linux: the
// effective user is root.
bool processIsElevated();

}  // namespace platform
