/*
 * Holds one source's audio as a deque of runs, each a start frame plus interleaved samples, behind
 * a write position written_ that only grows. open_run, append and move_open_run place audio; take
 * and skip_to consume it from the front, advance written_ and pop emptied front runs, keeping the
 * last so later audio can continue it. insert_silence and cut shift run starts at or after
 * written_. take also records gaps: written stretches that no run covers, merged when they adjoin,
 * and counted only once audio has been seen while counting is on.
 */
#include "timeline/placed_queue.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {

// Integer division drops any partial frame; with zero channels every run counts as empty.
std::int64_t PlacedQueue::frames_of(const Run& r) const {
    return channels_ ? static_cast<std::int64_t>(r.samples.size() / channels_) : 0;
}

void PlacedQueue::drop_front(Run& r, std::int64_t frames) {
    r.samples.drop(static_cast<std::size_t>(frames) * channels_);
    r.start += frames;
}

// Empty runs add nothing, since their frame count is 0: written_ 100 and one run of 50 frames at
// 200 give 250.
std::int64_t PlacedQueue::end() const {
    std::int64_t e = written_;
    for (const Run& r : runs_)
        e = std::max(e, r.start + frames_of(r));
    return e;
}

std::uint64_t PlacedQueue::held_frames() const {
    std::uint64_t n = 0;
    for (const Run& r : runs_)
        n += static_cast<std::uint64_t>(frames_of(r));
    return n;
}

std::optional<std::int64_t> PlacedQueue::first_held() const {
    for (const Run& r : runs_)
        if (frames_of(r) > 0)
            return r.start;
    return std::nullopt;
}

// Runs never overlap because a new run starts at or after the end of every non-empty run. With
// [0,480) held and at 400, the run is placed at 480 and 80 is returned.
std::int64_t PlacedQueue::open_run(std::int64_t at) {
    std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    for (const Run& r : runs_)
        if (frames_of(r) > 0)
            earliest = std::max(earliest, r.start + frames_of(r));
    const std::int64_t placed = std::max(at, earliest);
    if (!runs_.empty() && frames_of(runs_.back()) == 0) {
        runs_.back().start = placed;  // an empty run left open is reused
    } else {
        runs_.push_back(Run{placed, {}});
    }
    return placed - at;
}

std::int64_t PlacedQueue::append(std::span<const float> samples) {
    if (runs_.empty())
        runs_.push_back(Run{written_, {}});
    Run& r = runs_.back();
    std::int64_t dropped = 0;
    // Only a run still empty at this point is trimmed. Example: written_ 1000, start 900, 250
    // frames in → 100 dropped, the other 150 start at 1000.
    if (r.samples.empty() && r.start < written_ && channels_ != 0) {
        // Its place has been written (the stream stalled longer than the
        // write delay): what lands there goes, the rest at its time.
        const auto n = static_cast<std::int64_t>(samples.size() / channels_);
        dropped = std::min(n, written_ - r.start);
        samples = samples.subspan(static_cast<std::size_t>(dropped) * channels_);
        r.start += dropped;
    }
    r.samples.append(samples);
    return dropped;
}

std::int64_t PlacedQueue::move_open_run(std::int64_t delta) {
    if (runs_.empty())
        return 0;
    Run& r = runs_.back();
    // While nothing has been written, written_ sets no floor, so the run may move below 0. The
    // move made can be smaller than delta.
    std::int64_t earliest = written_ > 0 ? written_ : std::numeric_limits<std::int64_t>::min();
    if (runs_.size() > 1) {
        const Run& before = runs_[runs_.size() - 2];
        earliest = std::max(earliest, before.start + frames_of(before));
    }
    const std::int64_t to = std::max(r.start + delta, earliest);
    const std::int64_t moved = to - r.start;
    r.start = to;
    return moved;
}

// Mixes with +=, so out must hold frames * channels values and keeps what the caller put there.
// The break at a run starting at or past `to` relies on runs being in start order.
void PlacedQueue::take(std::int64_t from, std::size_t frames, float* out, float gain) {
    const std::int64_t to = from + static_cast<std::int64_t>(frames);
    const std::size_t ch = channels_;
    skip_to(from);
    std::int64_t reached = from;
    for (Run& r : runs_) {
        if (r.start >= to)
            break;
        const std::int64_t k = std::min(frames_of(r), to - r.start);
        if (k <= 0)
            continue;
        // A hole between the last frame reached and this run was written without audio.
        if (r.start > reached)
            note_gap(reached, r.start);
        note_audio();
        reached = r.start + k;
        const std::size_t n = static_cast<std::size_t>(k) * ch;
        const std::span<const float> x = r.samples.front(n);
        float* o = out + static_cast<std::size_t>(r.start - from) * ch;
        for (std::size_t j = 0; j < n; ++j)
            o[j] += gain * x[j];
        drop_front(r, k);
    }
    if (to > reached)
        note_gap(reached, to);
    written_ = std::max(written_, to);
    // Emptied runs go, but for the open one, which the next audio continues.
    while (runs_.size() > 1 && frames_of(runs_.front()) == 0)
        runs_.pop_front();
}

void PlacedQueue::skip_to(std::int64_t to) {
    for (Run& r : runs_) {
        if (r.start >= to)
            break;
        const std::int64_t k = std::min(frames_of(r), to - r.start);
        // Frames skipped this way are counted, not written.
        passed_over_ += static_cast<std::uint64_t>(k);
        drop_front(r, k);
    }
    written_ = std::max(written_, to);
    while (runs_.size() > 1 && frames_of(runs_.front()) == 0)
        runs_.pop_front();
}

void PlacedQueue::insert_silence(std::int64_t at, std::int64_t frames) {
    if (frames <= 0)
        return;
    // Nothing moves behind written_.
    at = std::max(at, written_);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        Run& r = runs_[i];
        const std::int64_t n = frames_of(r);
        if (r.start >= at) {
            r.start += frames;
        } else if (r.start + n > at) {
            // Split: the tail becomes a run of its own, later.
            const auto keep = static_cast<std::size_t>(at - r.start) * channels_;
            Run tail{at + frames, {}};
            // Example: a run at 0 holding 480 frames, at 200, 100 frames → the run keeps [0,200)
            // and a tail of 280 frames starts at 300.
            tail.samples.append(r.samples.front(r.samples.size()).subspan(keep));
            r.samples.truncate(keep);
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            // Skips the tail just inserted so the next pass does not shift it a second time.
            ++i;
        } else if (i + 1 == runs_.size()) {
            // At the end of what is held: what comes next goes that much later.
            if (n == 0)
                r.start = std::max(r.start, at) + frames;
            else
                runs_.push_back(Run{std::max(r.start + n, at) + frames, {}});
            // Stops here because push_back would otherwise extend the loop.
            break;
        }
    }
}

// Example: at 100, 50 frames; a run at 120 with 100 frames loses 30 frames, moves to 100 and
// covers [100,170); a run at 200 moves to 150.
std::int64_t PlacedQueue::cut(std::int64_t at, std::int64_t frames) {
    if (frames <= 0)
        return 0;
    at = std::max(at, written_);
    const std::int64_t until = at + frames;
    std::int64_t removed = 0;
    for (Run& r : runs_) {
        const std::int64_t n = frames_of(r);
        const std::int64_t from = std::max(r.start, at);
        const std::int64_t to = std::min(r.start + n, until);
        if (to > from) {
            r.samples.erase(static_cast<std::size_t>(from - r.start) * channels_,
                            static_cast<std::size_t>(to - from) * channels_);
            removed += to - from;
        }
        // What began inside the cut begins where it starts now; what came
        // after it comes that much earlier.
        if (r.start >= until)
            r.start -= frames;
        else if (r.start > at)
            r.start = at;
    }
    return removed;
}

// A frame is loud when any channel exceeds level. Each loud frame restarts the quiet stretch at
// the next frame: with frames 3 and loud at 10, quiet at 11 to 13 returns 11. Quiet after the last
// run does not count.
std::optional<std::int64_t> PlacedQueue::find_quiet(std::int64_t from, std::int64_t frames,
                                                    float level) const {
    from = std::max(from, written_);
    std::int64_t quiet_from = from;  // where the present quiet stretch began
    std::int64_t pos = from;         // everything before pos has been looked at
    for (const Run& r : runs_) {
        const std::int64_t n = frames_of(r);
        if (r.start + n <= pos)
            continue;
        // Silence between runs is quiet.
        if (r.start > pos && r.start - quiet_from >= frames)
            return quiet_from;
        const std::int64_t first = std::max(r.start, pos);
        const std::span<const float> x = r.samples.front(r.samples.size());
        for (std::int64_t f = first; f < r.start + n; ++f) {
            const std::size_t o = static_cast<std::size_t>(f - r.start) * channels_;
            bool loud = false;
            for (std::size_t c = 0; c < channels_; ++c)
                loud |= std::fabs(x[o + c]) > level;
            if (loud) {
                quiet_from = f + 1;
            } else if (f + 1 - quiet_from >= frames) {
                return quiet_from;
            }
        }
        pos = r.start + n;
    }
    return std::nullopt;
}

void PlacedQueue::clear() {
    runs_.clear();
}

void PlacedQueue::count_gaps(bool on) {
    // Clearing had_audio_ means that, once counting is back on, a gap is recorded only after audio
    // has been taken again.
    if (!on) {
        gap_open_ = false;
        had_audio_ = false;
    }
    counting_ = on;
}

void PlacedQueue::forget_ended_gaps() {
    if (gap_open_) {
        // The open gap is always gaps_.back(), since note_gap pushes it before setting gap_open_,
        // so it survives.
        gaps_.erase(gaps_.begin(), gaps_.end() - 1);
    } else {
        gaps_.clear();
    }
}

void PlacedQueue::note_gap(std::int64_t from, std::int64_t to) {
    if (!counting_ || !had_audio_)
        return;
    // A gap that adjoins the open one extends it rather than starting a new one.
    if (gap_open_ && gaps_.back().to == from) {
        gaps_.back().to = to;
        return;
    }
    gaps_.push_back({from, to});
    gap_open_ = true;
}

void PlacedQueue::note_audio() {
    if (counting_)
        had_audio_ = true;
    // Any audio closes the open gap, even while counting is off.
    gap_open_ = false;
}

}  // namespace kestrune
