// Ports that appear on Windows: a message-only window registered for the
// device notifications of the serial-port interface class. The thread that
// makes it must run a message loop (the toolkit's does); its window procedure
// then hears WM_DEVICECHANGE and calls back on that thread.
#include "portwatch.h"

#include <windows.h>
#include <dbt.h>

namespace platform {

namespace {

const wchar_t *const kWindowClass = L"VantorPortWatch";

// The serial-port device interface class (GUID_DEVINTERFACE_COMPORT).
const GUID kComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool registerWindowClass()
{
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

struct DeviceNotifications::Impl {
    std::function<void()> changed;
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
};

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_DEVICECHANGE)
        return DefWindowProcW(window, message, wParam, lParam);
    auto *impl = reinterpret_cast<DeviceNotifications::Impl *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lParam);
    if (impl && impl->changed && deviceChangeMayAddPort(wParam, header ? header->dbch_devicetype : 0))
        impl->changed();
    return TRUE;
}

}  // namespace

std::vector<std::string> portFolders() { return {}; }

DeviceNotifications::DeviceNotifications(std::function<void()> changed) : impl(new Impl)
{
    impl->changed = std::move(changed);
    if (!registerWindowClass())
        return;
    impl->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    if (!impl->window)
        return;
    SetWindowLongPtrW(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
    DEV_BROADCAST_DEVICEINTERFACE_W filter {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    impl->registration = RegisterDeviceNotificationW(impl->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceNotifications::~DeviceNotifications()
{
    if (impl->registration)
        UnregisterDeviceNotification(impl->registration);
    if (impl->window) {
        SetWindowLongPtrW(impl->window, GWLP_USERDATA, 0);
        DestroyWindow(impl->window);
    }
}

bool DeviceNotifications::delivering() const { return impl->registration != nullptr; }

}  // namespace platform
