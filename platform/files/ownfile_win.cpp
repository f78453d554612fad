// The access lists of the folder and of the file, read with
// GetNamedSecurityInfoW: an entry that grants any account but the user,
// SYSTEM or the Administrators a right to add, change or remove something
// refuses the name. A link (a reparse point) at the name is refused as well.
#include "ownfile.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "platform/common/text_win.h"
#include "platform/common/token_win.h"

namespace platform {
namespace {

using text::narrow;
using text::widen;

// The service that installs Windows' own files, and holds full control of
// what is installed under Program Files.
const wchar_t *const kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The rights by which another account could plant, replace or change a file.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
                                        | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE
                                        | GENERIC_ALL;

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + (slash == 2 && path[1] == ':'));
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

bool isTrustedInstaller(PSID sid)
{
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(kTrustedInstaller, &installer))
        return false;
    const bool same = EqualSid(sid, installer);
    LocalFree(installer);
    return same;
}

std::string sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return "an account";
    const std::string out = narrow(text);
    LocalFree(text);
    return out;
}

// Empty when only the user, SYSTEM and the Administrators may change `path`
// (a folder: put or remove names in it); otherwise which account may.
std::string othersWhoMayChange(PACL dacl, PSID self);

std::string changedByOthers(const std::string &path, PSID self)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return "its access list cannot be read (error " + std::to_string(error) + ")";
    const std::string why = othersWhoMayChange(dacl, self);
    LocalFree(descriptor);
    return why;
}

// Empty when the access list `dacl` lets no account but `self`, SYSTEM and
// the Administrators change what it guards; otherwise which account may.
std::string othersWhoMayChange(PACL dacl, PSID self)
{
    std::string why;
    if (!dacl)
        why = "has no access list: anyone may change it";
    for (DWORD i = 0; dacl && why.empty() && i < dacl->AceCount; ++i) {
        ACE_HEADER *header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE
            || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
        const PSID sid = &ace->SidStart;
        if (!(ace->Mask & kChangingRights) || (self && EqualSid(sid, self)) || isWellKnown(sid, WinLocalSystemSid)
            || isWellKnown(sid, WinBuiltinAdministratorsSid) || isTrustedInstaller(sid))
            continue;
        why = "lets " + sidText(sid) + " change it";
    }
    return why;
}

}  // namespace

std::string ownFileRefusal(const std::string &path)
{
    const std::unique_ptr<BYTE[]> user = token::userOf(GetCurrentProcess());
    const PSID self = user ? reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid : nullptr;
    const std::string folder = folderOf(path);
    // A missing folder holds nothing to fear; making the file there fails.
    if (GetFileAttributesW(widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES)
        return std::string();
    std::string why = changedByOthers(folder, self);
    if (!why.empty())
        return path + ": its folder " + folder + " " + why;
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::string();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return path + " is a link";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return path + " is not a file";
    why = changedByOthers(path, self);
    return why.empty() ? why : path + " " + why;
}

std::FILE *openOwnFile(const std::string &path, bool append, std::string *problem)
{
    std::string why = ownFileRefusal(path);
    if (why.empty()) {
        if (std::FILE *file = _wfopen(widen(path).c_str(), append ? L"ab" : L"wb"))
            return file;
        why = path + " cannot be opened";
    }
    if (problem)
        *problem = why;
    return nullptr;
}

OwnedFileRead readOwnedFile(const std::string &path, std::size_t maxBytes)
{
    OwnedFileRead read;
    // Shared for deletion: the writer replaces the file by a rename, which
    // fails while a reader holds it without this share.
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return read;
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(file, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(file);
        return read;
    }
    read.bytes.resize(maxBytes);
    DWORD got = 0;
    if (!ReadFile(file, &read.bytes[0], static_cast<DWORD>(maxBytes), &got, nullptr))
        got = 0;
    read.bytes.resize(got);
    read.opened = true;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(file);
    if (error != ERROR_SUCCESS || !owner) {
        read.problem = path + ": its owner cannot be read (error " + std::to_string(error) + ")";
        return read;
    }
    read.owner = sidText(owner);
    std::string why = othersWhoMayChange(dacl, owner);
    if (!why.empty()) {
        read.problem = path + " " + why;
    } else {
        const std::string folder = folderOf(path);
        why = changedByOthers(folder, owner);
        if (!why.empty())
            read.problem = "its folder " + folder + " " + why;
    }
    LocalFree(descriptor);
    return read;
}

bool isSystemOwner(const std::string &owner)
{
    return owner == "S-1-5-18" || owner == "S-1-5-32-544";
}

}  // namespace platform
