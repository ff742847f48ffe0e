#pragma once
// One source as the processor holds it while recording: the converter for the
// format its stream delivers, its place on the timeline, and what it
// delivered this cycle.

#include <cstdint>
#include <optional>
#include <vector>

#include "audio_buf/sample_buffer.hpp"
#include "convert/source_converter.hpp"
#include "output_format.hpp"
#include "timeline/source_timeline.hpp"

namespace kestrune {

struct SourceState {
    SourceState(const OutputFormat& target, bool was_enabled)
        : timeline(target.sample_rate, target.channels),
          target(target),
          previous_enabled(was_enabled) {}

    std::optional<SourceConverter> converter;
    SourceTimeline timeline;
    OutputFormat target;
    std::vector<SampleChunk> taken;
    bool enabled = false;
    bool previous_enabled = false;
    std::uint64_t dropped_seen = 0;  // of the buffer's dropped chunks

    [[nodiscard]] Stretcher* stretcher() { return converter ? &*converter : nullptr; }
};

}  // namespace kestrune
