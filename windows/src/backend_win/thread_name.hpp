#pragma once
// A name for the calling thread, as debuggers and profilers show it (and as
// wine passes it on to the host, where per-thread CPU can be read).

namespace kestrune::win {

// Does nothing before Windows 10 1607, which has no thread names.
void name_this_thread(const wchar_t* name);

}  // namespace kestrune::win
