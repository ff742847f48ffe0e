/*
 * Holds what every layout shares: writing a source's placed frames into its slot in 5 ms blocks,
 * opening a new segment file for a slot, and finishing every file at the end. make_layout picks
 * the subclass from the recording mode. A block goes to the slot's writer, which can roll over to
 * a new part, or is dropped when the slot has no writer. finish must come last, since it empties
 * the slots and moves the file list out.
 */
#include "processor/output_layout.hpp"

#include <algorithm>

#include "processor/mix_layout.hpp"
#include "processor/segment_layout.hpp"
#include "processor/stem_layout.hpp"

namespace kestrune {

std::int64_t block_frames(const OutputFormat& format) {
    // At 48000 Hz this gives 240 frames; rates under 200 still give one frame, so every write loop
    // moves forward.
    return std::max<std::int64_t>(format.sample_rate / 200, 1);
}

Result<void> OutputLayout::switched_on(std::size_t, SourceState&, std::int64_t) {
    return {};
}

Result<void> OutputLayout::switched_off(std::size_t, SourceState& s) {
    // What it captured while on is still written at its time, and its next
    // start is placed afresh.
    return s.timeline.close_stretch(s.stretcher());
}

Result<void> OutputLayout::write_block(std::size_t slot, std::span<const float> samples) {
    if (slot >= files_.outputs.size())
        return {};
    OutputSlot& out = files_.outputs[slot];
    if (!out.writer)
        return {};  // no file for this source right now: dropped
    return out.writer->write_block(samples, next_segment_part(out), files_.files);
}

Result<void> OutputLayout::create_segment(std::size_t slot) {
    OutputSlot& out = files_.outputs[slot];
    // The first segment keeps its number; each later call raises it by one before the new file is
    // named.
    if (out.has_segment)
        ++out.segment;
    out.has_segment = true;
    const std::filesystem::path path = unique_path(segment_file_path(out, 1));
    Result<RecpartWriter> w = RecpartWriter::create(path, out.format, files_.writer);
    if (!w)
        return std::unexpected(std::move(w.error()));
    files_.files.push_back(path);
    // The old writer is closed only once the new file exists and is listed, so a failed create
    // leaves the current segment still writing.
    if (out.writer)
        out.writer->close();
    out.writer.emplace(std::move(*w));
    return {};
}

Result<void> OutputLayout::write_source(std::size_t slot, SourceState& s, std::int64_t& from,
                                        std::int64_t to) {
    const std::uint16_t ch = s.target.channels;
    if (ch == 0) {
        // A source without channels writes nothing, but from still moves up to to, so the caller's
        // position goes on.
        from = std::max(from, to);
        return {};
    }
    const std::int64_t block = block_frames(s.target);
    while (from < to) {
        const auto n = static_cast<std::size_t>(std::min(block, to - from));
        block_.assign(n * ch, 0.0f);
        s.timeline.placed().take(from, n, block_.data(), 1.0f);
        from += static_cast<std::int64_t>(n);
        if (Result<void> r = write_block(slot, block_); !r)
            return r;
    }
    return {};
}

FileList OutputLayout::finish(std::optional<Error>& error) {
    for (OutputSlot& slot : files_.outputs) {
        if (!slot.writer)
            continue;
        // Every writer is finished even after one fails; only the first error is kept.
        if (Result<void> r = slot.writer->finish(); !r && !error)
            error = std::move(r.error());
    }
    if (files_.instructions)
        (void)files_.instructions->flush();
    // Closed before the list goes out: on Windows the receiver renames and
    // moves these files at once, which fails while a handle is still open.
    for (OutputSlot& slot : files_.outputs)
        if (slot.writer)
            slot.writer->close();
    files_.outputs.clear();
    if (files_.instructions)
        files_.instructions->close();
    files_.instructions.reset();
    return std::move(files_.files);
}

std::unique_ptr<OutputLayout> make_layout(RecordingMode mode, LayoutFiles files,
                                          const TimelineCuts& cuts, std::uint64_t mix_divisor) {
    switch (mode) {
        case RecordingMode::StemsSilence:
            return std::make_unique<StemLayout>(std::move(files), cuts);
        case RecordingMode::StemsInstructed:
            return std::make_unique<SegmentLayout>(std::move(files), cuts);
        case RecordingMode::SingleFile:
            break;
    }
    // SingleFile, and any mode the switch does not name, gets the mix.
    return std::make_unique<MixLayout>(std::move(files), cuts, mix_divisor);
}

}  // namespace kestrune
