/*
 * Keeps the timeline's cuts as an ordered list of disjoint [from, to) spans in nanoseconds,
 * widening the last one when a new span overlaps or touches it, and maps between timeline and
 * recorded time, in nanoseconds or in frames at a rate. begin() and end() bracket one open cut,
 * whose end is NO_CUT_END until end() is called; add() records a finished span and is ignored
 * while a cut is open. Each mapping walks the list from the front, subtracting or adding the
 * length of every cut it has passed.
 */
#include "timeline/timeline_cuts.hpp"

#include <algorithm>

#include "timeline/timeline_units.hpp"

namespace kestrune {

void TimelineCuts::begin(std::int64_t at) {
    if (open_)
        return;
    // A begin at or before the last cut's end reopens that cut rather than adding one, so the list
    // stays disjoint: with a last cut of [10, 20), begin(15) leaves [10, open).
    if (!cuts_.empty() && at <= cuts_.back().to) {
        // Right after (or inside) the last one: it goes on.
        cuts_.back().to = NO_CUT_END;
    } else {
        cuts_.push_back({at, NO_CUT_END});
    }
    open_ = true;
}

void TimelineCuts::end(std::int64_t at) {
    if (!open_)
        return;
    // The max keeps an end given before the cut's start from making its length negative: end(5) on
    // a cut from 10 leaves an empty [10, 10).
    cuts_.back().to = std::max(at, cuts_.back().from);
    open_ = false;
}

void TimelineCuts::add(std::int64_t from, std::int64_t to) {
    if (to <= from)
        return;
    if (open_) {
        // A jump while paused is part of the pause.
        return;
    }
    // Only the last cut is compared; a span that overlaps or touches it widens its end and is not
    // pushed.
    if (!cuts_.empty() && from <= cuts_.back().to) {
        cuts_.back().to = std::max(cuts_.back().to, to);
        return;
    }
    cuts_.push_back({from, to});
}

std::int64_t TimelineCuts::recorded(std::int64_t t) const {
    std::int64_t removed = 0;
    for (const Cut& c : cuts_) {
        if (t <= c.from)
            break;
        // A time inside a cut maps to its start. With cuts [10, 20) and [30, 40), t = 35 gives 30
        // - 10 = 20, and t = 45 gives 45 - 20 = 25.
        if (t < c.to)
            return c.from - removed;
        removed += c.to - c.from;
    }
    return t - removed;
}

std::int64_t TimelineCuts::timeline_at(std::int64_t recorded) const {
    std::int64_t t = recorded;
    for (const Cut& c : cuts_) {
        if (t < c.from)
            break;
        if (c.to == NO_CUT_END)
            return NO_CUT_END;  // not reached while the pause lasts
        t += c.to - c.from;
    }
    return t;
}

std::optional<FrameCut> TimelineCuts::next_cut(std::int64_t from, std::uint32_t rate) const {
    for (const Cut& c : cuts_) {
        // Ends are converted with frames_in, rounding down; an open cut keeps NO_CUT_END
        // unconverted, so it ends after every frame.
        const std::int64_t to = c.to == NO_CUT_END ? NO_CUT_END : frames_in(c.to, rate);
        if (to > from)
            return FrameCut{frames_in(c.from, rate), to};
    }
    return std::nullopt;
}

std::int64_t TimelineCuts::recorded_frame(std::int64_t frame, std::uint32_t rate) const {
    std::int64_t removed = 0;
    for (const Cut& c : cuts_) {
        const std::int64_t from = frames_in(c.from, rate);
        if (frame <= from)
            break;
        // Same walk as recorded(), in frames. An open cut's end is never passed, so any frame
        // after its start maps to its start.
        const std::int64_t to = c.to == NO_CUT_END ? NO_CUT_END : frames_in(c.to, rate);
        if (frame < to)
            return from - removed;
        removed += to - from;
    }
    return frame - removed;
}

}  // namespace kestrune
