#pragma once
// The sources' live peak levels and short-term loudness, handed from the
// writer of the meters (the processor, or the window during a level check) to
// the window without a lock: the writer raises a source's peak as its audio
// goes by and republishes its short-term loudness every tenth of a second,
// the window takes the peak (resetting it) on its own timer. A source can
// also be marked lost, for the window to show.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "loudness/loudness_meter.hpp"

namespace kestrune {

// Room for sources that join a recording after its start, whose slots come
// after the first ones: the object is made once and never grows.
inline constexpr std::size_t LEVEL_METER_ROOM = 64;
// Quieter short-term loudness reads as none, as BS.1770's absolute gate has it.
inline constexpr double LOUDNESS_GATE_LUFS = -70.0;

class LevelMeters {
public:
    explicit LevelMeters(std::size_t sources);

    [[nodiscard]] std::size_t size() const { return size_; }

    // Writer side, one thread at a time: the interleaved samples one source
    // contributed. Unknown sources and NaN samples are ignored. Without a
    // format only the peak is taken; with one, a source's loudness meter is
    // made on its first audio and again when its format changes, never per
    // chunk.
    void add(std::size_t source, std::span<const float> samples) noexcept {
        add(source, samples, 0, 0);
    }
    void add(std::size_t source, std::span<const float> samples, std::uint16_t channels,
             std::uint32_t rate) noexcept;

    // Reader side: the highest absolute sample since the last take, 0 when
    // none arrived.
    [[nodiscard]] float take_peak(std::size_t source) noexcept {
        if (source >= size_)
            return 0.0f;
        return slots_[source].peak.exchange(0.0f, std::memory_order_relaxed);
    }
    // LUFS over the last 3 s; absent before 3 s came in, below the gate, or
    // without a format.
    [[nodiscard]] std::optional<float> short_term(std::size_t source) const noexcept {
        if (source >= size_)
            return std::nullopt;
        const float v = slots_[source].short_term.load(std::memory_order_relaxed);
        return std::isnan(v) ? std::nullopt : std::optional<float>(v);
    }

    void set_lost(std::size_t source, bool lost) noexcept {
        if (source < size_)
            slots_[source].lost.store(lost, std::memory_order_relaxed);
    }
    [[nodiscard]] bool lost(std::size_t source) const noexcept {
        return source < size_ && slots_[source].lost.load(std::memory_order_relaxed);
    }

private:
    static constexpr float NONE = std::numeric_limits<float>::quiet_NaN();
    struct Slot {
        std::atomic<float> peak{0.0f};
        std::atomic<bool> lost{false};
        std::atomic<float> short_term{NONE};
        // The writer's alone.
        std::unique_ptr<LoudnessMeter> loudness;
        std::uint16_t channels = 0;
        std::uint32_t rate = 0;
        std::uint64_t frames_unpublished = 0;
    };
    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);

    void measure(Slot& slot, std::span<const float> samples, std::uint16_t channels,
                 std::uint32_t rate) noexcept;

    std::unique_ptr<Slot[]> slots_;
    std::size_t size_;
};

}  // namespace kestrune
