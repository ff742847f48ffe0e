/*
 * Fills LevelMeters slots from the writer thread. add finds a chunk's largest absolute sample and
 * raises the slot's stored peak with a relaxed compare-exchange loop. Given a format, add then
 * passes the chunk to measure, which keeps one short-term meter per slot and republishes its
 * reading at most once per tenth of a second of that slot's audio.
 */
#include "processor/level_meters.hpp"

namespace kestrune {

LevelMeters::LevelMeters(std::size_t sources)
    : slots_(std::make_unique<Slot[]>(sources)), size_(sources) {}

void LevelMeters::add(std::size_t source, std::span<const float> samples, std::uint16_t channels,
                      std::uint32_t rate) noexcept {
    if (source >= size_ || samples.empty())
        return;
    float peak = 0.0f;
    for (const float v : samples) {
        const float a = std::fabs(v);
        // fabs of a NaN is NaN, and NaN > peak is false, so NaN samples never raise the peak.
        if (a > peak)
            peak = a;
    }
    Slot& slot = slots_[source];
    float seen = slot.peak.load(std::memory_order_relaxed);
    // If the reader takes the peak between the load and the exchange, the exchange fails, seen
    // becomes 0, and the next pass stores this chunk's peak.
    while (peak > seen && !slot.peak.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
    }
    if (channels != 0 && rate != 0)
        measure(slot, samples, channels, rate);
}

void LevelMeters::measure(Slot& slot, std::span<const float> samples, std::uint16_t channels,
                          std::uint32_t rate) noexcept {
    // When create fails, the slot keeps no meter and shows no loudness, and the next chunk tries
    // to create one again.
    if (!slot.loudness || slot.channels != channels || slot.rate != rate) {
        slot.loudness.reset();
        slot.short_term.store(NONE, std::memory_order_relaxed);
        auto made = LoudnessMeter::create(channels, rate, LoudnessMeasure::ShortTerm);
        if (!made)
            return;
        slot.loudness = std::make_unique<LoudnessMeter>(std::move(*made));
        slot.channels = channels;
        slot.rate = rate;
        slot.frames_unpublished = 0;
    }
    slot.loudness->add(samples);
    // The 3 s sum is worth redoing only as often as the window can show it.
    slot.frames_unpublished += samples.size() / channels;
    // At 48000 Hz the threshold is 4800 frames, so with 1024-frame chunks every fifth chunk
    // publishes (5120 frames).
    if (slot.frames_unpublished < rate / 10)
        return;
    slot.frames_unpublished = 0;
    // Short-term loudness is ungated; the meter blanks what a gate would drop.
    const std::optional<double> lufs = slot.loudness->short_term();
    // Absent or below −70 LUFS publishes NaN, which short_term reads as absent.
    const bool shown = lufs && *lufs >= LOUDNESS_GATE_LUFS;
    slot.short_term.store(shown ? static_cast<float>(*lufs) : NONE, std::memory_order_relaxed);
}

}  // namespace kestrune
