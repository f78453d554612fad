// Starting a program through the shell, as Explorer does when the user opens it.
//
// The program runs elevated (its manifest asks for administrator rights), and
// a program started by an elevated process inherits that. So an elevated
// process asks the desktop shell, Explorer, to start it instead: Explorer runs
// with the desktop user's own rights, and the program starts as if the user
// had opened it from the Start Menu. A program that needs more rights asks
// for them itself.
#include "launcher.h"
#include "platform/common/text_win.h"

#include <windows.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/common/com_win.h"
#include "platform/process/elevation.h"

namespace platform {

namespace {

using com::ComPtr;

// A missing desktop shell is reported once per run, not at every request.
std::atomic<bool> missingShellReported{false};

// The catalogue keeps paths as the toolkit writes them, with "/"; the shell
// hands the path on to the program it starts (its command line) and to the
// shortcut's resolution, where Windows programs expect backslashes.
std::wstring nativePath(const std::string &path)
{
    std::wstring native = text::widen(path);
    std::replace(native.begin(), native.end(), L'/', L'\\');
    return native;
}

std::string describe(const char *step, HRESULT result)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s: 0x%08lX", step, static_cast<unsigned long>(result));
    return text;
}

// The desktop shell's own dispatch object: from the desktop window among the
// shell's windows, through its browser and the view of the desktop's
// background, to the Shell.Application object that Explorer itself serves.
// On failure, says which step failed into `problem`.
bool reachDesktopShell(ComPtr<IShellDispatch2> &shell, std::string *problem)
{
    ComPtr<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, com::out(windows));
    if (FAILED(hr)) {
        *problem = describe("ShellWindows", hr);
        return false;
    }
    VARIANT location;
    VariantInit(&location);
    V_VT(&location) = VT_I4;
    V_I4(&location) = CSIDL_DESKTOP;
    VARIANT root;
    VariantInit(&root);
    long window = 0;
    ComPtr<IDispatch> desktop;
    hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                               desktop.ReleaseAndGetAddressOf());
    if (hr != S_OK || !desktop.Get()) {
        // S_FALSE: no desktop window among the shell's windows.
        *problem = describe("FindWindowSW", hr == S_OK ? E_POINTER : hr);
        return false;
    }
    ComPtr<IServiceProvider> services;
    hr = desktop->QueryInterface(IID_IServiceProvider, com::out(services));
    if (FAILED(hr)) {
        *problem = describe("IServiceProvider", hr);
        return false;
    }
    ComPtr<IShellBrowser> browser;
    hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, com::out(browser));
    if (FAILED(hr)) {
        *problem = describe("QueryService(SID_STopLevelBrowser)", hr);
        return false;
    }
    ComPtr<IShellView> view;
    hr = browser->QueryActiveShellView(view.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !view.Get()) {
        *problem = describe("QueryActiveShellView", FAILED(hr) ? hr : E_POINTER);
        return false;
    }
    ComPtr<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, com::out(background));
    if (FAILED(hr)) {
        *problem = describe("GetItemObject(SVGIO_BACKGROUND)", hr);
        return false;
    }
    ComPtr<IShellFolderViewDual> folderView;
    hr = background->QueryInterface(IID_IShellFolderViewDual, com::out(folderView));
    if (FAILED(hr)) {
        *problem = describe("IShellFolderViewDual", hr);
        return false;
    }
    ComPtr<IDispatch> application;
    hr = folderView->get_Application(application.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !application.Get()) {
        *problem = describe("get_Application", FAILED(hr) ? hr : E_POINTER);
        return false;
    }
    hr = application->QueryInterface(IID_IShellDispatch2, com::out(shell));
    if (FAILED(hr)) {
        *problem = describe("IShellDispatch2", hr);
        return false;
    }
    return true;
}

VARIANT textVariant(const wchar_t *text)
{
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = SysAllocString(text);
    return value;
}

// Explorer starts the program. The directory is this process's current
// directory, as for a direct start; Explorer would otherwise use its own.
bool startThroughDesktopShell(IShellDispatch2 *shell, const std::wstring &path)
{
    wchar_t folder[MAX_PATH] = L"";
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH)
        folder[0] = L'\0';
    BSTR file = SysAllocString(path.c_str());
    VARIANT parameters;
    VariantInit(&parameters);
    VARIANT directory = textVariant(folder);
    VARIANT operation = textVariant(L"open");
    VARIANT show;
    VariantInit(&show);
    V_VT(&show) = VT_I4;
    V_I4(&show) = SW_SHOWNORMAL;
    const HRESULT hr = shell->ShellExecute(file, parameters, directory, operation, show);
    VariantClear(&directory);
    VariantClear(&operation);
    SysFreeString(file);
    // S_FALSE: the shell could not start it.
    return hr == S_OK;
}

// The system's own text for an error code, on one line.
std::string errorText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string message = length > 0 ? text::narrow(buffer, static_cast<int>(length)) : std::string();
    LocalFree(buffer);
    while (!message.empty()
           && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    for (char &c : message) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return message.empty() ? "no text for this code" : message;
}

std::string errorTextOf(long code)
{
    return errorText(static_cast<DWORD>(code));
}

// No owner, no parameters, no directory: the shell starts shortcuts through
// their target and programs in this process's current directory. A failure
// is the system's error; ShellExecuteW's own result (up to 32) stands in
// when it set none.
bool startDirectly(const std::wstring &path, std::string *failure)
{
    SetLastError(ERROR_SUCCESS);
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32)
        return true;
    const DWORD lastError = GetLastError();
    *failure = directStartFailure(static_cast<long>(result), static_cast<long>(lastError), errorTextOf);
    return false;
}

}  // namespace

StartOutcome startProgram(const std::string &path)
{
    const std::wstring native = nativePath(path);
    const bool elevated = processIsElevated();
    com::Scope comScope;
    ComPtr<IShellDispatch2> shell;
    std::string problem;
    const bool shellAnswers = elevated && reachDesktopShell(shell, &problem);

    const StartChoice choice = chooseStart(elevated, shellAnswers, missingShellReported.load());
    StartOutcome outcome;
    if (choice.route == StartRoute::DesktopShell) {
        // The desktop shell says only whether it started the program.
        outcome.started = startThroughDesktopShell(shell.Get(), native);
        if (!outcome.started)
            outcome.failure = kNoReasonGiven;
        return outcome;
    }
    if (choice.reportMissingShell) {
        missingShellReported = true;
        outcome.remark = "no desktop shell to start programs through (" + problem +
                         "): requested programs start with this program's administrator rights";
    }
    outcome.started = startDirectly(native, &outcome.failure);
    return outcome;
}

const char *executableFileFilter()
{
    return "(*.exe)";
}

}  // namespace platform
