#pragma once
// Starting a recording's sources all at once, each on a thread of its own,
// and waiting for their first audio, which sets the recording's time zero.
// A device that takes long to open or to deliver does not hold the others
// back: past the wait its start is handed over, and what it returns later is
// delivered on its own thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio_buf/sample_buffer.hpp"
#include "capture/capture_backend.hpp"
#include "platform/cycle_clock.hpp"

namespace kestrune {

// How long a recording waits for its sources' first audio before it starts
// without the ones still silent.
inline constexpr std::chrono::milliseconds ARM_WAIT{2000};

// One source to start: the call that starts it into its slot's buffer.
struct ArmedStart {
    std::size_t slot = 0;
    std::shared_ptr<SampleBuffer> buffer;  // the slot's; watched for the first audio
    std::function<StartResult()> start;    // runs on the source's own thread
};

// A start that returned before the wait ended.
struct SettledStart {
    std::size_t slot = 0;
    StartResult result;
};

// Where a start that returns after the wait goes, on the start's thread.
using LateStartSink = std::function<void(std::size_t slot, StartResult result)>;

class SourceArming {
public:
    // Every start runs at once; a thread that cannot be made fails its start.
    explicit SourceArming(std::vector<ArmedStart> starts);
    SourceArming(SourceArming&&) = default;
    SourceArming& operator=(SourceArming&&) = default;
    SourceArming(const SourceArming&) = delete;
    SourceArming& operator=(const SourceArming&) = delete;
    // Starts not handed over are abandoned: what they return is released.
    ~SourceArming();

    // Waits until every source has delivered audio or failed, `limit` has
    // passed, or cancel is set. Time zero on the clock: when the last of the
    // sources that delivered was seen delivering (the end of the wait when
    // none did).
    [[nodiscard]] std::chrono::nanoseconds wait(CycleClock& clock, std::chrono::nanoseconds limit,
                                                const std::atomic<bool>* cancel);
    // The starts that have returned, each once.
    [[nodiscard]] std::vector<SettledStart> take_settled();
    // The starts still running deliver to sink when they return.
    void hand_over(LateStartSink sink);

private:
    struct Pending;
    std::vector<std::shared_ptr<Pending>> pending_;
};

}  // namespace kestrune
