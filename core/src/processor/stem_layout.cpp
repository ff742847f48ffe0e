/*
 * Writes every source's stem up to the writing limit, one stretch of timeline frames at a time,
 * stepping over the stretches that pauses and clock jumps cut out, so all stems keep the same
 * length in recorded time; a source that joins while recording gets its own stem through adopt.
 */
#include "processor/stem_layout.hpp"

#include <algorithm>

#include "timeline/timeline_units.hpp"

namespace kestrune {

// The divisor is ignored because stems are never mixed; the new stem's written_ entry starts at 0,
// so the next write covers it from the timeline's start like the others.
Result<void> StemLayout::adopt(OutputSlot slot, std::uint64_t) {
    // A stem exists from the moment its slot does, and is padded from the
    // start of the recording like the others.
    const std::filesystem::path path = unique_path(slot.base_path);
    Result<RecpartWriter> w = RecpartWriter::create(path, slot.format, files_.writer);
    if (!w)
        return std::unexpected(std::move(w.error()));
    files_.files.push_back(path);
    slot.writer.emplace(std::move(*w));
    slot.has_segment = true;
    files_.outputs.push_back(std::move(slot));
    written_.push_back(0);
    return {};
}

Result<void> StemLayout::write(std::span<SourceState> sources, std::int64_t limit_ns, bool) {
    for (std::size_t i = 0; i < sources.size() && i < written_.size(); ++i) {
        SourceState& s = sources[i];
        const std::uint32_t rate = s.target.sample_rate;
        const std::int64_t limit = frames_in(limit_ns, rate);
        std::int64_t& at = written_[i];
        while (at < limit) {
            const std::optional<FrameCut> cut = cuts_.next_cut(at, rate);
            if (cut && cut->from <= at) {
                // Inside a cut, writing jumps to its end, or only to the limit when the cut runs
                // past it: a cut over 1000..5000 with limit 3000 leaves at 3000, and the next
                // cycle goes on from there.
                at = std::min(cut->to, limit);
                s.timeline.placed().skip_to(at);
                continue;
            }
            // Writes up to the next cut or the limit; the loop relies on write_source moving at to
            // where it stopped.
            if (Result<void> r = write_source(i, s, at, cut ? std::min(limit, cut->from) : limit);
                !r)
                return r;
        }
    }
    return {};
}

}  // namespace kestrune
