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
// Exit status 0 on success.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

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

}  // namespace

int wmain(int argc, wchar_t **argv)
{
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
    std::fprintf(stderr, "usage: wintool link LNK TARGET | client TITLE | popup | foreground | caret TITLE\n");
    return 100;
}
