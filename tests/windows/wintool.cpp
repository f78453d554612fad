// Helper of the Windows end-to-end test, run under Wine:
//   wintool link LNK TARGET   writes a shortcut LNK (folders made as needed) that starts TARGET
//   wintool client TITLE      prints "client WxH window WxH" for each visible top-level
//                             window titled TITLE: the size the program draws in, and
//                             with the frame the system adds
//   wintool popup             prints "X Y W H" (screen coordinates) of each visible
//                             top-level popup window of the toolkit (an open menu)
//   wintool foreground        prints the title of the foreground window
//   wintool caret TITLE       prints "caret yes" or "caret no": whether the thread of a
//                             visible window titled TITLE has its caret in that window (the
//                             toolkit makes one when it asks for the touch keyboard)
//   wintool run COMMAND       runs the command line COMMAND as it is written (a test
//                             script cannot pass cmd's quoting through Wine's own)
//                             and ends with its status
//   wintool limited COMMAND   the same without elevation (the limited token,
//                             limited_win.h)
//   wintool icons FILE        prints "WxH" for each image of the first icon group in
//                             FILE's resources (the one the shell shows) that loads
//   wintool shortcut LNK      prints "target PATH" and "icon PATH,INDEX" of a shortcut
// Sizes are in the screen's pixels at every scale: the tool is DPI aware.
// Exit status 0 on success.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "limited_win.h"

namespace {

int writeShortcut(const std::wstring &link, const std::wstring &target)
{
    const std::size_t slash = link.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        SHCreateDirectoryExW(nullptr, link.substr(0, slash).c_str(), nullptr);
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    IShellLinkW *shellLink = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void **>(&shellLink));
    if (SUCCEEDED(hr)) {
        shellLink->SetPath(target.c_str());
        const std::size_t targetSlash = target.find_last_of(L"\\/");
        if (targetSlash != std::wstring::npos)
            shellLink->SetWorkingDirectory(target.substr(0, targetSlash).c_str());
        IPersistFile *file = nullptr;
        hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file));
        if (SUCCEEDED(hr)) {
            hr = file->Save(link.c_str(), TRUE);
            file->Release();
        }
        shellLink->Release();
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 2;
}

struct Search {
    std::wstring title;
    int found = 0;
};

BOOL CALLBACK printIfTitled(HWND window, LPARAM data)
{
    Search *search = reinterpret_cast<Search *>(data);
    wchar_t title[256];
    const int length = GetWindowTextW(window, title, 256);
    if (!IsWindowVisible(window) || search->title != std::wstring(title, static_cast<std::size_t>(length)))
        return TRUE;
    RECT client, outer;
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    std::printf("client %ldx%ld window %ldx%ld\n", client.right - client.left,
                client.bottom - client.top, outer.right - outer.left, outer.bottom - outer.top);
    ++search->found;
    return TRUE;
}

BOOL CALLBACK printIfPopup(HWND window, LPARAM data)
{
    wchar_t className[256];
    const int length = GetClassNameW(window, className, 256);
    if (!IsWindowVisible(window) || std::wstring(className, static_cast<std::size_t>(length)).find(L"Popup")
                                        == std::wstring::npos)
        return TRUE;
    RECT outer;
    GetWindowRect(window, &outer);
    std::printf("%ld %ld %ld %ld\n", outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top);
    ++*reinterpret_cast<int *>(data);
    return TRUE;
}

struct CaretSearch {
    std::wstring title;
    int windows = 0;
    bool caret = false;
};

// Whether the thread of a visible window titled as searched has its caret in that window.
BOOL CALLBACK findCaret(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<CaretSearch *>(data);
    wchar_t title[256];
    const int length = GetWindowTextW(window, title, 256);
    if (!IsWindowVisible(window) || search->title != std::wstring(title, static_cast<std::size_t>(length)))
        return TRUE;
    ++search->windows;
    GUITHREADINFO info {};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) && info.hwndCaret
        && (info.hwndCaret == window || IsChild(window, info.hwndCaret)))
        search->caret = true;
    return TRUE;
}

std::string narrowTitle(HWND window)
{
    wchar_t title[256];
    const int length = GetWindowTextW(window, title, 256);
    std::string text;
    for (int i = 0; i < length; ++i)
        text += title[i] < 0x80 ? static_cast<char>(title[i]) : '?';
    return text;
}

// The first icon group's directory: a 6-byte header, then 14 bytes per image
// (width and height 0 meaning 256, the image's resource number last).
BOOL CALLBACK printFirstIconGroup(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR data)
{
    HRSRC found = FindResourceW(module, name, type);
    const BYTE *group = found ? static_cast<const BYTE *>(LockResource(LoadResource(module, found))) : nullptr;
    if (!group || SizeofResource(module, found) < 6)
        return FALSE;
    const int count = group[4] | (group[5] << 8);
    for (int i = 0; i < count; ++i) {
        const BYTE *entry = group + 6 + 14 * i;
        const int width = entry[0] ? entry[0] : 256;
        const int height = entry[1] ? entry[1] : 256;
        HANDLE image = LoadImageW(module, name, IMAGE_ICON, width, height, 0);
        if (!image)
            continue;
        DestroyIcon(static_cast<HICON>(image));
        std::printf("%dx%d\n", width, height);
        ++*reinterpret_cast<int *>(data);
    }
    return FALSE;  // the first group only
}

int printIcons(const std::wstring &file)
{
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return 2;
    int images = 0;
    EnumResourceNamesW(module, RT_GROUP_ICON, printFirstIconGroup, reinterpret_cast<LONG_PTR>(&images));
    FreeLibrary(module);
    std::fflush(stdout);
    return images > 0 ? 0 : 3;
}

int printShortcut(const std::wstring &link)
{
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    IShellLinkW *shellLink = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void **>(&shellLink));
    if (SUCCEEDED(hr)) {
        IPersistFile *file = nullptr;
        hr = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file));
        if (SUCCEEDED(hr)) {
            hr = file->Load(link.c_str(), STGM_READ);
            file->Release();
        }
        wchar_t target[MAX_PATH] = L"";
        wchar_t icon[MAX_PATH] = L"";
        int index = 0;
        if (SUCCEEDED(hr))
            hr = shellLink->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
        if (SUCCEEDED(hr))
            hr = shellLink->GetIconLocation(icon, MAX_PATH, &index);
        if (SUCCEEDED(hr))
            std::printf("target %ls\nicon %ls,%d\n", target, icon, index);
        shellLink->Release();
    }
    CoUninitialize();
    std::fflush(stdout);
    return SUCCEEDED(hr) ? 0 : 2;
}

// Holds `path` open as most readers do, shared for reading and writing but
// not for deletion (the toolkit's own QFile, most tail tools), for `seconds`,
// or with "-" until its standard input ends; says "held" once it holds it.
int holdFile(const wchar_t *path, const wchar_t *seconds)
{
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "wintool: cannot open (error %lu)\n", GetLastError());
        return 2;
    }
    std::printf("held\n");
    std::fflush(stdout);
    if (std::wcscmp(seconds, L"-") == 0) {
        while (std::fgetc(stdin) != EOF) {
        }
    } else {
        Sleep(static_cast<DWORD>(_wtoi(seconds)) * 1000);
    }
    CloseHandle(file);
    return 0;
}

// Replaces `to` with `from` as a writer's rename does: "replaced", or
// "refused <error>" and status 1.
int replaceFile(const wchar_t *from, const wchar_t *to)
{
    const bool replaced = MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
    if (replaced)
        std::printf("replaced\n");
    else
        std::printf("refused %lu\n", GetLastError());
    std::fflush(stdout);
    return replaced ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    SetProcessDPIAware();
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"link" && argc == 4)
        return writeShortcut(argv[2], argv[3]);
    if (command == L"client" && argc == 3) {
        Search search;
        search.title = argv[2];
        EnumWindows(printIfTitled, reinterpret_cast<LPARAM>(&search));
        std::fflush(stdout);
        return search.found > 0 ? 0 : 3;
    }
    if (command == L"popup") {
        int found = 0;
        EnumWindows(printIfPopup, reinterpret_cast<LPARAM>(&found));
        std::fflush(stdout);
        return found > 0 ? 0 : 3;
    }
    if ((command == L"run" || command == L"limited") && argc == 3) {
        const int status = limited::run(argv[2], command == L"limited");
        if (status == -1)
            std::fprintf(stderr, "wintool: not started (error %lu)\n", GetLastError());
        return status;
    }
    if (command == L"foreground") {
        std::printf("%s\n", narrowTitle(GetForegroundWindow()).c_str());
        std::fflush(stdout);
        return 0;
    }
    if (command == L"caret" && argc == 3) {
        CaretSearch search;
        search.title = argv[2];
        EnumWindows(findCaret, reinterpret_cast<LPARAM>(&search));
        std::printf("caret %s\n", search.caret ? "yes" : "no");
        std::fflush(stdout);
        return search.windows > 0 ? 0 : 3;
    }
    if (command == L"dosdevice" && argc == 3) {
        // Whether the system lists the device name (a COM port present), as
        // the program's port search asks.
        wchar_t target[512];
        const bool listed = QueryDosDeviceW(argv[2], target, 512) != 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
        return listed ? 0 : 3;
    }
    if (command == L"icons" && argc == 3)
        return printIcons(argv[2]);
    if (command == L"shortcut" && argc == 3)
        return printShortcut(argv[2]);
    if (command == L"hold" && argc == 4)
        return holdFile(argv[2], argv[3]);
    if (command == L"replace" && argc == 4)
        return replaceFile(argv[2], argv[3]);
    std::fprintf(stderr, "usage: wintool link LNK TARGET | client TITLE | popup | foreground | caret TITLE"
                         " | dosdevice NAME | icons FILE | shortcut LNK | run COMMAND | limited COMMAND | hold FILE SECONDS"
                         " | replace FROM TO\n");
    return 100;
}
