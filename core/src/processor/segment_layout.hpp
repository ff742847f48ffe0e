#pragma once
// One file per active stretch of each source: a segment opens when its source
// is switched on (or the recording resumes), begins with its first audio,
// and ends when the source is switched off or the recording pauses. Each
// segment's first frame, in recorded time, goes into instructions.txt as
// soon as it is known, so that a crash keeps it.

#include <vector>

#include "processor/output_layout.hpp"

namespace kestrune {

class SegmentLayout final : public OutputLayout {
public:
    SegmentLayout(LayoutFiles files, const TimelineCuts& cuts);

    [[nodiscard]] Result<void> switched_on(std::size_t source, SourceState& s,
                                           std::int64_t limit_ns) override;
    [[nodiscard]] Result<void> switched_off(std::size_t source, SourceState& s) override;
    [[nodiscard]] Result<void> write(std::span<SourceState> sources, std::int64_t limit_ns,
                                     bool final) override;
    [[nodiscard]] Result<void> adopt(OutputSlot slot, std::uint64_t divisor) override;

private:
    enum class State {
        None,     // no segment open
        Waiting,  // open, its first audio not yet placed
        Writing,
    };
    struct Segment {
        State state = State::None;
        std::int64_t at = 0;  // timeline frames before this are written or passed over
        // Open a segment once the cut the writing is in is over (a pause or a
        // jump ended the last one while its source was on).
        bool reopen = false;
    };
    // The segment begins at `first` (timeline frames).
    void begin(std::size_t source, const SourceState& s, std::int64_t first);
    // Ends the source's open segment where writing has reached.
    void end(std::size_t source, const SourceState& s);

    std::vector<Segment> segments_;
};

}  // namespace kestrune
