#include "processor/segment_layout.hpp"

#include <algorithm>
#include <string>

#include "timeline/timeline_units.hpp"

namespace kestrune {

SegmentLayout::SegmentLayout(LayoutFiles files, const TimelineCuts& cuts)
    : OutputLayout(std::move(files), cuts) {
    // The set-up opened a first segment for every source that was on.
    for (const OutputSlot& slot : files_.outputs)
        segments_.push_back({slot.writer ? State::Waiting : State::None, 0, false});
}

Result<void> SegmentLayout::adopt(OutputSlot slot, std::uint64_t) {
    // Its first segment opens when its source runs.
    files_.outputs.push_back(std::move(slot));
    segments_.push_back({});
    return {};
}

void SegmentLayout::begin(std::size_t i, const SourceState& s, std::int64_t first) {
    Segment& seg = segments_[i];
    seg.state = State::Writing;
    seg.at = first;
    if (files_.instructions) {
        const std::int64_t offset = cuts_.recorded_frame(first, s.target.sample_rate);
        (void)files_.instructions->write(std::to_string(offset) + " " +
                                         instruction_name(files_.outputs[i]) + "\n");
    }
}

void SegmentLayout::end(std::size_t i, const SourceState& s) {
    Segment& seg = segments_[i];
    if (seg.state == State::Waiting)
        begin(i, s, seg.at);  // nothing came: an empty segment, where it ended
    end_segment(files_.outputs[i]);
    seg.state = State::None;
}

Result<void> SegmentLayout::switched_on(std::size_t i, SourceState& s, std::int64_t limit_ns) {
    if (i >= segments_.size())
        return {};
    Segment& seg = segments_[i];
    if (cuts_.open()) {
        seg.reopen = true;  // paused: it opens when the recording resumes
        return {};
    }
    if (Result<void> r = create_segment(i); !r)
        return r;
    s.timeline.drop_held(s.stretcher());
    // The segment begins with its first audio, which cannot land where
    // writing has already passed.
    seg.at = std::max(seg.at, frames_in(limit_ns, s.target.sample_rate));
    s.timeline.placed().skip_to(seg.at);
    seg.state = State::Waiting;
    return {};
}

Result<void> SegmentLayout::switched_off(std::size_t i, SourceState& s) {
    if (Result<void> r = s.timeline.close_stretch(s.stretcher()); !r)
        return r;
    if (i >= segments_.size())
        return {};
    Segment& seg = segments_[i];
    seg.reopen = false;
    if (seg.state != State::None) {
        // What was captured up to the switch still belongs to the segment,
        // up to a pause that came before it.
        std::int64_t until = s.timeline.placed().end();
        if (const std::optional<FrameCut> cut = cuts_.next_cut(seg.at, s.target.sample_rate))
            until = std::min(until, std::max(cut->from, seg.at));
        if (seg.state == State::Waiting)
            begin(i, s, s.timeline.placed().first_held().value_or(until));
        if (Result<void> r = write_source(i, s, seg.at, until); !r)
            return r;
        end(i, s);
    }
    s.timeline.drop_held(s.stretcher());
    return {};
}

Result<void> SegmentLayout::write(std::span<SourceState> sources, std::int64_t limit_ns,
                                  bool final) {
    for (std::size_t i = 0; i < sources.size() && i < segments_.size(); ++i) {
        SourceState& s = sources[i];
        Segment& seg = segments_[i];
        const std::uint32_t rate = s.target.sample_rate;
        const std::int64_t limit = frames_in(limit_ns, rate);
        for (;;) {
            const std::optional<FrameCut> cut = cuts_.next_cut(seg.at, rate);
            if (cut && cut->from <= seg.at) {
                // A pause or a jump: the segment ends there, and the next
                // one begins after it.
                if (seg.state != State::None) {
                    end(i, s);
                    seg.reopen = true;
                }
                seg.at = std::max(seg.at, std::min(cut->to, limit));
                s.timeline.placed().skip_to(seg.at);
                if (seg.at < cut->to)
                    break;
                continue;
            }
            if (seg.state == State::None) {
                if (seg.reopen && s.enabled) {
                    if (Result<void> r = create_segment(i); !r)
                        return r;
                    seg.state = State::Waiting;
                }
                seg.reopen = false;
            }
            const std::int64_t upto = cut ? std::min(limit, cut->from) : limit;
            if (seg.state == State::None) {
                seg.at = std::max(seg.at, upto);
                s.timeline.placed().skip_to(seg.at);
                break;
            }
            if (seg.state == State::Waiting) {
                std::optional<std::int64_t> first = s.timeline.placed().first_held();
                if (first && cut && *first >= cut->from)
                    first.reset();  // only what came before the cut belongs to it
                if (!first) {
                    seg.at = std::max(seg.at, upto);
                    s.timeline.placed().skip_to(seg.at);
                    if (cut && seg.at >= cut->from)
                        continue;  // it ends at the cut, empty
                    if (final)
                        begin(i, s, seg.at);  // empty, where the recording ends
                    break;
                }
                begin(i, s, std::max(*first, seg.at));
            }
            if (Result<void> r = write_source(i, s, seg.at, upto); !r)
                return r;
            if (!cut || seg.at < cut->from)
                break;
        }
    }
    return {};
}

}  // namespace kestrune
