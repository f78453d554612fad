// Started by the launch check: leaves marker-started.txt beside itself, holding
// its own command line (UTF-16), so the check can see how the shell named it,
// and marker-parent.txt, holding the file name of the process that started it
// (UTF-16), so the check can see who started it.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace {

// The executable's file name of the process that started this one, from a
// snapshot of the processes; empty when it is gone or not found.
std::wstring parentName()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return std::wstring();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            parent = entry.th32ParentProcessID;
    }
    std::wstring name;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && parent; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == parent)
            name = entry.szExeFile;
    }
    CloseHandle(snapshot);
    return name;
}

bool writeBeside(const std::wstring &folder, const wchar_t *file, const std::wstring &text)
{
    const HANDLE handle = CreateFileW((folder + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(handle);
    return true;
}

}  // namespace

int wmain()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
    // The parent first: the check waits for marker-started.txt.
    writeBeside(folder, L"marker-parent.txt", parentName());
    return writeBeside(folder, L"marker-started.txt", GetCommandLineW()) ? 0 : 1;
}
