#pragma once
// The Windows side of capture traces (capture/capture_trace.hpp): whether one
// is wanted, and the performance counter the packets are timed by.

#include <cstdint>
#include <optional>

#include "capture/capture_trace.hpp"

namespace kestrune::win {

// QueryPerformanceCounter in nanoseconds, as the processor's clock reads it.
[[nodiscard]] std::int64_t qpc_now_ns();

// A writer for one stream when KESTRUNE_CAPTURE_TRACE names a folder, which
// is created if need be. A trace that cannot be made is reported on standard
// error, and the capture goes on without it.
[[nodiscard]] std::optional<CaptureTraceWriter> open_capture_trace(
    const CaptureTraceHeader& header);

}  // namespace kestrune::win
