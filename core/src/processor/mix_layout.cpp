/*
 * Mixes every source into the first output slot, one 5 ms block at a time, up to a timeline limit.
 * Each source is scaled by one over the largest divisor seen so far, and the sum is clamped to
 * [-1, 1]. Timeline cuts are skipped in every source's queue without writing, so the mix stays
 * aligned with the cuts.
 */
#include "processor/mix_layout.hpp"

#include <algorithm>

#include "timeline/timeline_units.hpp"

namespace kestrune {

Result<void> MixLayout::adopt(OutputSlot, std::uint64_t divisor) {
    // The divisor only ever grows, so a late source lowers the gain of everything written after
    // it; the slot passed in is not kept.
    divisor_ = std::max(divisor_, divisor);
    return {};
}

Result<void> MixLayout::write(std::span<SourceState> sources, std::int64_t limit_ns, bool) {
    if (files_.outputs.empty())
        return {};
    OutputSlot& slot = files_.outputs.front();
    const OutputFormat format = slot.format;
    const std::uint16_t ch = format.channels;
    if (ch == 0)
        return {};
    const std::int64_t limit = frames_in(limit_ns, format.sample_rate);
    const std::int64_t block = block_frames(format);
    const float gain = 1.0f / static_cast<float>(divisor_);
    while (written_ < limit) {
        const std::optional<FrameCut> cut = cuts_.next_cut(written_, format.sample_rate);
        // Inside a cut, every source drops those frames and the position jumps to the cut's end,
        // or to the limit if that comes first.
        if (cut && cut->from <= written_) {
            const std::int64_t to = std::min(cut->to, limit);
            for (SourceState& s : sources)
                s.timeline.placed().skip_to(to);
            written_ = to;
            continue;
        }
        const std::int64_t end = cut ? std::min(limit, cut->from) : limit;
        const auto n = static_cast<std::size_t>(std::min(block, end - written_));
        block_.assign(n * ch, 0.0f);
        // Only sources whose channel count matches the file's are mixed in.
        for (SourceState& s : sources)
            if (s.target.channels == ch)
                s.timeline.placed().take(written_, n, block_.data(), gain);
        for (float& v : block_)
            v = std::clamp(v, -1.0f, 1.0f);
        written_ += static_cast<std::int64_t>(n);
        if (!slot.writer)
            continue;
        if (Result<void> r = slot.writer->write_block(
                block_, next_mix_part(slot, files_.session_dir), files_.files);
            !r)
            return r;
    }
    return {};
}

}  // namespace kestrune
