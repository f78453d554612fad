// A named semaphore around the check and a named file mapping as the claim,
// both in the session's namespace. Their names are formed as the toolkit forms
// those of QSystemSemaphore ("qipc_systemsem_") and QSharedMemory
// ("qipc_sharedmemory_"): the key's letters, then the SHA-1 of the key in hex.
#include "instanceguard.h"

#include <climits>

#include <windows.h>
#include <bcrypt.h>

namespace platform {

struct InstanceGuard::Handles {
    std::wstring checkName;
    std::wstring claimName;
    HANDLE check = nullptr;
    HANDLE claim = nullptr;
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
    handles->checkName = objectName("qipc_systemsem_", checkName);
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
    if (!handles->check)
        handles->check = CreateSemaphoreW(nullptr, 1, LONG_MAX, handles->checkName.c_str());
    return handles->check && WaitForSingleObject(handles->check, INFINITE) == WAIT_OBJECT_0;
}

void InstanceGuard::unlockCheck()
{
    if (handles->check)
        ReleaseSemaphore(handles->check, 1, nullptr);
}

bool InstanceGuard::claim()
{
    if (handles->claim)
        return true;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1,
                                        handles->claimName.c_str());
    if (!mapping)
        return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return false;
    }
    handles->claim = mapping;
    return true;
}

}  // namespace platform
