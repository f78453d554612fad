// A named mutex around the check and a named file mapping as the claim, both
// in the session's namespace. A mutex, not a semaphore: the system gives a
// mutex back when its holder dies (the next waiter gets WAIT_ABANDONED), so a
// start killed while it holds the check wedges no later start. Its name is
// new ("vantor_instancecheck_"), since no mutex can take the name of the
// semaphore older copies make. The claim keeps the name the toolkit gives
// QSharedMemory ("qipc_sharedmemory_"), so that old and new copies still meet
// there: the key's letters, then the SHA-1 of the key in hex.
#include "instanceguard.h"

#include <windows.h>
#include <bcrypt.h>

namespace platform {

struct InstanceGuard::Handles {
    std::wstring checkName;
    std::wstring claimName;
    HANDLE check = nullptr;
    HANDLE claim = nullptr;
    std::string problem;
};

namespace {

std::string sha1Hex(const std::string &text)
{
    std::string hex;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
        return hex;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[20];
    if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        if (BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(text.data())),
                                          ULONG(text.size()), 0))
            && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0))) {
            static const char digits[] = "0123456789abcdef";
            for (unsigned char byte : digest) {
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return hex;
}

std::string failure(const char *what, const std::wstring &name, DWORD error)
{
    return std::string(what) + " " + std::string(name.begin(), name.end()) + ": error " + std::to_string(error);
}

std::wstring objectName(const char *prefix, const std::string &key)
{
    std::string name = prefix;
    for (char c : key)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            name += c;
    name += sha1Hex(key);
    return std::wstring(name.begin(), name.end());
}

}  // namespace

InstanceGuard::InstanceGuard(const InstanceFolder &, const std::string &checkName, const std::string &claimName)
    : handles(new Handles)
{
    handles->checkName = objectName("vantor_instancecheck_", checkName);
    handles->claimName = objectName("qipc_sharedmemory_", claimName);
}

InstanceGuard::~InstanceGuard()
{
    for (HANDLE handle : {handles->check, handles->claim})
        if (handle)
            CloseHandle(handle);
}

bool InstanceGuard::lockCheck()
{
    handles->problem.clear();
    if (!handles->check)
        handles->check = CreateMutexW(nullptr, FALSE, handles->checkName.c_str());
    if (!handles->check) {
        handles->problem = failure("cannot open the check's mutex", handles->checkName, GetLastError());
        return false;
    }
    // Abandoned: its holder died holding it, and it is ours now all the same.
    const DWORD waited = WaitForSingleObject(handles->check, INFINITE);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return true;
    handles->problem = failure("cannot take the check's mutex", handles->checkName, GetLastError());
    return false;
}

void InstanceGuard::unlockCheck()
{
    if (handles->check)
        ReleaseMutex(handles->check);
}

bool InstanceGuard::claim()
{
    handles->problem.clear();
    if (handles->claim)
        return true;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1,
                                        handles->claimName.c_str());
    if (!mapping) {
        handles->problem = failure("cannot make the claim", handles->claimName, GetLastError());
        return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return false;
    }
    handles->claim = mapping;
    return true;
}

const std::string &InstanceGuard::problem() const
{
    return handles->problem;
}

}  // namespace platform
