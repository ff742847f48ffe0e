#pragma once
// Audio the sources lost while recording, as the processor found it: each
// loss longer than LOSS_REPORT_LIMIT of recorded time. Shared by the
// processor (appends) and the Recorder (reads when it stops).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {

inline constexpr std::chrono::milliseconds LOSS_REPORT_LIMIT{100};

struct AudioLoss {
    std::size_t source = 0;
    std::chrono::nanoseconds at{0};  // where it happened, in recorded time
    std::chrono::nanoseconds length{0};
    // Chunks its buffer dropped since the loss before (the recording could
    // not keep up).
    std::uint64_t dropped_chunks = 0;
};

struct LossLog {
    std::mutex mutex;
    std::vector<AudioLoss> losses;
};

// "2.5 s": a loss's length to a tenth of a second.
[[nodiscard]] std::string loss_amount(std::chrono::nanoseconds length);
// The line on standard error: "Audio lost: 2.5 s of microphone at 0m 12s of
// the recording", with the dropped chunks when there were any.
[[nodiscard]] std::string loss_line(const std::string& source, const AudioLoss& loss);

}  // namespace kestrune
