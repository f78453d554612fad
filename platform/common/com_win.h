// COM helpers shared by the Windows sources of this folder: interface pointers
// held by the system's own ComPtr, and COM kept on the calling thread for a scope.
#pragma once

#include <objbase.h>
#include <wrl/client.h>

namespace platform {
namespace com {

using Microsoft::WRL::ComPtr;

// The slot a creating call (CoCreateInstance, QueryInterface, QueryService,
// ...) writes its interface pointer into; a pointer held before is released.
template <typename T>
void **out(ComPtr<T> &pointer)
{
    return reinterpret_cast<void **>(pointer.ReleaseAndGetAddressOf());
}

// COM on the calling thread for as long as the object lives. A thread that
// already has COM in another mode keeps it; the callers work in either.
class Scope
{
public:
    Scope() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Scope()
    {
        if (SUCCEEDED(result))
            CoUninitialize();
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    HRESULT result;
};

}  // namespace com
}  // namespace platform
