// Starting at logon on Windows: one task of the Task Scheduler, registered from
// its XML definition through the scheduler's COM interface. A program whose
// manifest asks for administrator rights cannot start from the Run keys or
// the Startup folder (Windows skips it silently); a task that runs with the
// highest rights available can start it.
#include "autostart.h"
#include "platform/common/text_win.h"

#include <windows.h>
#include <taskschd.h>

#include <algorithm>
#include <cstdio>

#include "platform/common/com_win.h"
#include "platform/process/elevation.h"

namespace platform {
namespace {

using com::ComPtr;

const HRESULT kTaskMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// SCHED_E_SERVICE_NOT_RUNNING
const HRESULT kServiceNotRunning = static_cast<HRESULT>(0x80041315L);

std::string nativePath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string describe(const char *what, HRESULT result)
{
    char code[32];
    std::snprintf(code, sizeof code, " (0x%08lX)", static_cast<unsigned long>(result));
    std::string reason;
    if (result == kServiceNotRunning)
        reason = "the Task Scheduler service is not running";
    else if (result == E_ACCESSDENIED)
        reason = "access denied (administrator rights are needed)";
    else
        reason = "failed";
    return std::string(what) + ": " + reason + code;
}

class Bstr
{
public:
    explicit Bstr(const std::wstring &text) : value(SysAllocString(text.c_str())) {}
    ~Bstr() { SysFreeString(value); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    operator BSTR() const { return value; }

private:
    BSTR value;
};

VARIANT empty()
{
    VARIANT value;
    VariantInit(&value);
    return value;
}

// The scheduler's root folder, where the task lives.
bool openRootFolder(ComPtr<ITaskFolder> &folder, std::string *problem)
{
    ComPtr<ITaskService> service;
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                  com::out(service));
    if (FAILED(hr)) {
        *problem = describe("Task Scheduler", hr);
        return false;
    }
    hr = service->Connect(empty(), empty(), empty(), empty());
    if (FAILED(hr)) {
        *problem = describe("connecting to the Task Scheduler", hr);
        return false;
    }
    hr = service->GetFolder(Bstr(L"\\"), folder.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        *problem = describe("the Task Scheduler's root folder", hr);
        return false;
    }
    return true;
}

// The program the task's first action runs, environment variables expanded
// and quotes taken off; empty when the definition holds no program to run.
// (The definition can come back without its actions: Wine's scheduler keeps
// none.)
std::wstring taskProgram(IRegisteredTask *task)
{
    ComPtr<ITaskDefinition> definition;
    ComPtr<IActionCollection> actions;
    LONG count = 0;
    if (FAILED(task->get_Definition(definition.ReleaseAndGetAddressOf()))
        || FAILED(definition->get_Actions(actions.ReleaseAndGetAddressOf()))
        || FAILED(actions->get_Count(&count)) || count < 1)
        return std::wstring();
    ComPtr<IAction> action;
    ComPtr<IExecAction> exec;
    BSTR path = nullptr;
    // The collection counts from 1.
    if (FAILED(actions->get_Item(1, action.ReleaseAndGetAddressOf()))
        || FAILED(action->QueryInterface(IID_IExecAction, com::out(exec)))
        || FAILED(exec->get_Path(&path)) || !path)
        return std::wstring();
    std::wstring program(path);
    SysFreeString(path);
    wchar_t expanded[MAX_PATH * 2];
    const DWORD length = ExpandEnvironmentStringsW(program.c_str(), expanded, MAX_PATH * 2);
    if (length > 0 && length <= MAX_PATH * 2)
        program = expanded;
    if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"')
        program = program.substr(1, program.size() - 2);
    return program;
}

// "On" only for a task that is enabled and, where the definition shows it,
// runs a program that exists: a disabled task, or one left behind by a
// program that has gone, starts nothing at logon.
AutostartState readState(ITaskFolder *folder)
{
    AutostartState state;
    ComPtr<IRegisteredTask> task;
    const std::string name = kAutostartName;
    const HRESULT hr = folder->GetTask(Bstr(text::widen(name)), task.ReleaseAndGetAddressOf());
    if (hr == kTaskMissing) {
        state.known = true;
        state.offReason = "no task \"" + name + "\" in the Task Scheduler's root folder";
        return state;
    }
    if (hr == E_ACCESSDENIED && !processIsElevated()) {
        // Not "off": the task may well be there, out of this prompt's sight.
        state.needsElevation = true;
        state.problem = "the start at logon is a task of this PC's administrators, which this prompt may not "
                        "read: ask again from an elevated prompt (Run as administrator)";
        return state;
    }
    if (FAILED(hr)) {
        state.problem = describe("reading the task", hr);
        return state;
    }
    VARIANT_BOOL enabled = VARIANT_FALSE;
    const HRESULT read = task->get_Enabled(&enabled);
    if (FAILED(read)) {
        state.problem = describe("reading whether the task is enabled", read);
        return state;
    }
    state.known = true;
    if (enabled == VARIANT_FALSE) {
        state.offReason = "the task \"" + name + "\" is disabled";
        return state;
    }
    const std::wstring program = taskProgram(task.Get());
    if (!program.empty() && GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        state.offReason = "the task \"" + name + "\" runs " + text::narrow(program.c_str()) + ", which does not exist";
        return state;
    }
    state.on = true;
    return state;
}

}  // namespace

AutostartState autostartState(const AutostartProgram & /*program*/)
{
    com::Scope comScope;
    ComPtr<ITaskFolder> folder;
    AutostartState state;
    if (!openRootFolder(folder, &state.problem))
        return state;
    return readState(folder.Get());
}

// Every copy registers itself: the installed one its install folder, any
// other copy its own folder. The task is the PC's, whichever copy made it.
AutostartState setAutostart(const AutostartProgram &program, bool on)
{
    AutostartState state;
    // A process without elevation may not register or delete the
    // administrators' task: it is told so plainly rather than with the
    // scheduler's bare "access denied". The system account, which runs the
    // installer's actions, counts as elevated.
    if (!processIsElevated()) {
        state.needsElevation = true;
        state.problem = "the start at logon is a task for every administrator of this PC: switching it "
                        "needs an elevated prompt (Run as administrator)";
        return state;
    }
    com::Scope comScope;
    ComPtr<ITaskFolder> folder;
    if (!openRootFolder(folder, &state.problem))
        return state;
    const Bstr name(text::widen(kAutostartName));
    HRESULT hr = S_OK;
    if (on) {
        const std::string definition =
            logonTaskDefinition(nativePath(program.executable), nativePath(program.folder));
        ComPtr<IRegisteredTask> task;
        // The principal (the Administrators group) comes from the definition.
        hr = folder->RegisterTask(name, Bstr(text::widen(definition)), TASK_CREATE_OR_UPDATE, empty(), empty(),
                                  TASK_LOGON_GROUP, empty(), task.ReleaseAndGetAddressOf());
        if (FAILED(hr)) {
            state.problem = describe("registering the task", hr);
            return state;
        }
    } else {
        hr = folder->DeleteTask(name, 0);
        if (FAILED(hr) && hr != kTaskMissing) {
            state.problem = describe("deleting the task", hr);
            return state;
        }
    }
    return readState(folder.Get());
}

}  // namespace platform
