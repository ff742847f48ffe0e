#include "backend_win/thread_name.hpp"

#include <windows.h>

namespace kestrune::win {

void name_this_thread(const wchar_t* name) {
    // Looked up rather than linked, so that the program still starts where
    // kernel32 lacks it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (set != nullptr)
        set(::GetCurrentThread(), name);
}

}  // namespace kestrune::win
