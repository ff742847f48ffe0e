#include "timeline/source_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune {
namespace {

// A quiet moment long enough to put a step in, and what is kept on either
// side of a cut so that it does not clip the sound around it.
constexpr double QUIET_SECONDS = 0.020;
constexpr double CUT_MARGIN_SECONDS = 0.005;
// A cut takes at most this much from one quiet moment; a longer one takes
// several.
constexpr double CUT_PIECE_SECONDS = 0.050;

}  // namespace

SourceTimeline::SourceTimeline(std::uint32_t target_rate, std::uint16_t target_channels)
    : target_rate_(target_rate), queue_(target_channels) {}

void SourceTimeline::new_device() {
    follower_.reset();
    gate_.reset();
    by_arrival_ = false;
}

double SourceTimeline::predicted(const Stretcher& stretcher) const {
    return static_cast<double>(anchor_) + stretcher.next_output_position();
}

Result<void> SourceTimeline::place(const TimelineChunk& chunk, Stretcher& stretcher, double now) {
    scratch_.clear();
    if (chunk.rate == 0 || chunk.channels == 0 || target_rate_ == 0) {
        // Nowhere to put it; the stretcher says why.
        if (auto r = stretcher.convert(chunk.samples, 1.0, scratch_); !r)
            return fail(ErrorKind::Other, r.error());
        scratch_.clear();
        return {};
    }
    const std::size_t frames = chunk.samples.size() / chunk.channels;
    if (frames == 0)
        return {};
    const double per_frame = static_cast<double>(target_rate_) / chunk.rate;
    // A stamp may be the time the chunk was read, once complete, but never
    // later than it reached the processor.
    std::optional<double> stamp =
        gate_.check(chunk.stamp, chunk.arrival + static_cast<double>(frames) / chunk.rate);
    if (gate_.by_arrival()) {
        if (!std::exchange(by_arrival_, true)) {
            // Arrival sits later than capture: the envelope is drawn afresh,
            // from the rate in use.
            follower_.new_stretch();
        }
        follower_.set_resolution(chunk.arrival_resolution);
        stamp = chunk.arrival;
    }
    std::optional<double> position;
    if (stamp)
        position = *stamp * target_rate_;

    if (anchored_ && chunk.rate != stretch_rate_) {
        if (Result<void> r = close_stretch(&stretcher); !r)
            return r;
    }
    if (anchored_) {
        if (settle_.settling() && queue_.written() > anchor_)
            settle_.stop();  // writing has reached the stretch
        const double expected = predicted(stretcher);
        std::optional<std::int64_t> lost;
        if (position && !chunk.discontinuity && !settle_.settling()) {
            // (A stretch that is settling is placed by its stamps anyway.)
            lost = lost_audio(*position - expected, frames, chunk.rate, expected);
        } else {
            late_stamp_frames_ = 0;
        }
        if (lost && late_from_ >= queue_.written()) {
            // Audio was lost where the stamps went late: silence of its length
            // goes in there (after what the filters still hold of the audio
            // before it), and the stream goes on without a break in its
            // filters or its clock.
            lost_silence_ = {late_from_, *lost};
            insert_lost_silence();
            record_step(late_from_, *lost, false, true);
            anchor_ += *lost;
            follower_.shift(static_cast<double>(*lost) / target_rate_);
            late_stamp_frames_ = 0;
            lost.reset();
        }
        if (!chunk.discontinuity && !lost) {
            // A late stamp not yet confirmed as lost audio neither places nor steers.
            if (position && late_stamp_frames_ == 0) {
                if (settle_.settling()) {
                    const std::int64_t delta =
                        settle_.feed(*position - expected, *position - first_position_,
                                     static_cast<double>(frames) * per_frame, target_rate_);
                    if (delta != 0) {
                        const std::int64_t moved = queue_.move_open_run(delta);
                        settle_.moved(moved);
                        anchor_ += moved;
                    }
                }
                follower_.observe(static_cast<double>(stretch_input_) / chunk.rate, *stamp);
            }
            if (Result<void> r = convert(chunk.samples, frames, chunk.rate, stretcher,
                                         predicted(stretcher) / target_rate_);
                !r)
                return r;
            keep_in_the_past(chunk, frames, stretcher, now);
            return {};
        }
        if (Result<void> r = close_stretch(&stretcher); !r)
            return r;
    }
    // No stamp to place it by: it was captured before it arrived.
    if (Result<void> r = start_stretch(chunk, position.value_or(chunk.arrival * target_rate_),
                                       stretcher, position.has_value());
        !r)
        return r;
    keep_in_the_past(chunk, frames, stretcher, now);
    return {};
}

void SourceTimeline::keep_in_the_past(const TimelineChunk& chunk, std::size_t frames,
                                      const Stretcher& stretcher, double now) {
    if (!anchored_)
        return;
    // No audio can have been captured after it arrived: a stretch that
    // reaches well past that (more than the lateness a stamp may have, the
    // chunk's own length) was put too late, by at least as much (stamps of a
    // burst read at once, a start placed by a stamp that came late).
    const double length = static_cast<double>(frames) / chunk.rate;
    const double latest = chunk.arrival + 2 * length + STAMP_AHEAD_SECONDS +
                          ARRIVAL_RATE_TOLERANCE * (now - chunk.arrival);
    auto excess =
        static_cast<std::int64_t>(std::floor(predicted(stretcher) - latest * target_rate_));
    if (excess <= static_cast<std::int64_t>(STEP_THRESHOLD_SECONDS * target_rate_))
        return;
    // The stamps may say it is later still.
    const double placed = predicted(stretcher) / target_rate_;
    if (const std::optional<double> e =
            follower_.error(static_cast<double>(stretch_input_) / chunk.rate, placed);
        e && *e < 0)
        excess = std::max(excess, static_cast<std::int64_t>(std::llround(-*e * target_rate_)));
    // It goes back at once, all of it: what would then land where writing
    // has been goes, what is held now and what is still to come of it.
    const std::int64_t at = queue_.written();
    const std::int64_t held = std::max<std::int64_t>(queue_.end() - at, 0);
    dropped_frames_ += static_cast<std::uint64_t>(queue_.cut(at, excess));
    drop_ahead_ += std::max<std::int64_t>(excess - held, 0);
    anchor_ -= excess;
    placed_now_ -= static_cast<double>(excess) / target_rate_;
    record_step(at, -excess, false);
    if (pending_ < 0)
        pending_ = std::min<std::int64_t>(pending_ + excess, 0);
}

Result<void> SourceTimeline::start_stretch(const TimelineChunk& chunk, double position,
                                           Stretcher& stretcher, bool stamped) {
    std::span<const float> samples = chunk.samples;
    std::size_t frames = samples.size() / chunk.channels;
    const double per_frame = static_cast<double>(target_rate_) / chunk.rate;
    if (position < 0) {
        // Captured before the recording began.
        const auto skip = static_cast<std::size_t>(std::ceil(-position / per_frame));
        stale_frames_ += static_cast<std::uint64_t>(
            std::llround(static_cast<double>(std::min(skip, frames)) * per_frame));
        if (skip >= frames)
            return {};
        samples = samples.subspan(skip * chunk.channels);
        frames -= skip;
        position += static_cast<double>(skip) * per_frame;
    }
    const std::int64_t at = std::llround(position);
    const std::int64_t late = queue_.open_run(at);
    late_frames_ += static_cast<std::uint64_t>(late);
    anchor_ = at + late;
    anchored_ = true;
    stretch_input_ = 0;
    stretch_rate_ = chunk.rate;
    first_position_ = position;
    late_stamp_frames_ = 0;
    pending_ = 0;
    drop_ahead_ = 0;
    follower_.new_stretch();
    // Placed by its arrival when its stamp could not be true: the stamps of
    // the chunks after it settle it all the same.
    settle_.begin(static_cast<double>(frames) * per_frame);
    if (stamped)
        follower_.observe(0, position / target_rate_);
    return convert(samples, frames, chunk.rate, stretcher,
                   static_cast<double>(anchor_) / target_rate_);
}

Result<void> SourceTimeline::convert(std::span<const float> samples, std::size_t frames,
                                     std::uint32_t rate, Stretcher& stretcher, double placed) {
    const double x = static_cast<double>(stretch_input_) / rate;
    const double dt = static_cast<double>(frames) / rate;
    const double ratio = follower_.advance(
        x, placed, dt, static_cast<double>(pending_) / static_cast<double>(target_rate_));
    scratch_.clear();
    if (auto r = stretcher.convert(samples, ratio, scratch_); !r)
        return fail(ErrorKind::Other, r.error());
    std::span<const float> out = scratch_;
    if (drop_ahead_ > 0 && queue_.channels() != 0) {
        // Its place has been written: it goes.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(drop_ahead_),
                                             out.size() / queue_.channels());
        out = out.subspan(n * queue_.channels());
        drop_ahead_ -= static_cast<std::int64_t>(n);
        dropped_frames_ += n;
    }
    dropped_frames_ += static_cast<std::uint64_t>(queue_.append(out));
    insert_lost_silence();
    stretch_input_ += frames;
    drained_ = false;
    position_now_ = static_cast<double>(stretch_input_) / rate;
    placed_now_ = predicted(stretcher) / target_rate_;
    if (std::optional<double> off = follower_.implied_offset())
        gate_.rate_implied(*off);
    return {};
}

std::optional<std::int64_t> SourceTimeline::lost_audio(double error, std::size_t frames,
                                                       std::uint32_t rate, double expected) {
    if (error <= GAP_SECONDS * target_rate_) {
        late_stamp_frames_ = 0;
        return std::nullopt;
    }
    // Stamps that stay late say that audio was lost before them. Late reads
    // do not: chunks handed over together carry about one stamp, so theirs
    // fall back by a chunk's length each until the last, which is on time.
    const double per_frame = static_cast<double>(target_rate_) / rate;
    const double fall =
        std::max(static_cast<double>(frames) * per_frame / 2, GAP_BAND_SECONDS * target_rate_);
    if (late_stamp_frames_ == 0) {
        late_from_ = std::llround(expected);
        late_stamp_min_ = error;
        late_stamp_flat_ = 0;
    } else if (error < late_stamp_min_ - fall) {
        late_stamp_flat_ = 0;
    }
    late_stamp_min_ = std::min(late_stamp_min_, error);
    late_stamp_frames_ += frames;
    late_stamp_flat_ += frames;
    if (static_cast<double>(late_stamp_flat_) < GAP_CONFIRM_SECONDS * rate)
        return std::nullopt;
    return std::llround(late_stamp_min_);
}

void SourceTimeline::take_steps(double now) {
    if (!anchored_ || settle_.settling())
        return;
    const auto rate = static_cast<double>(target_rate_);
    if (pending_ == 0) {
        // An error is stepped once it has lasted: the line can move by a
        // mode for a moment.
        const std::optional<double> e = follower_.error(position_now_, placed_now_);
        if (!e || std::fabs(*e) < STEP_THRESHOLD_SECONDS) {
            far_since_.reset();
            return;
        }
        if (!far_since_ || (*e > 0) != far_later_) {
            far_since_ = now;
            far_later_ = *e > 0;
        }
        if (now - *far_since_ < STEP_CONFIRM_SECONDS)
            return;
        far_since_.reset();
        pending_ = std::llround(*e * rate);
        pending_since_ = now;
    }
    // What the stamps say may be more than what set the step going.
    if (const std::optional<double> e = follower_.error(position_now_, placed_now_)) {
        const auto says = std::llround(*e * rate);
        if ((says > 0) == (pending_ > 0) && std::llabs(says) > std::llabs(pending_))
            pending_ = says;
    }
    const bool waited = now - pending_since_ >= STEP_WAIT_SECONDS;
    const auto quiet = static_cast<std::int64_t>(QUIET_SECONDS * rate);
    const auto margin = static_cast<std::int64_t>(CUT_MARGIN_SECONDS * rate);
    if (pending_ > 0) {
        // Placed too early: silence goes in, best where the source is quiet.
        if (std::optional<std::int64_t> q =
                queue_.find_quiet(queue_.written(), quiet, QUIET_LEVEL)) {
            queue_.insert_silence(*q + quiet / 2, pending_);
            record_step(*q + quiet / 2, pending_, true);
        } else if (waited) {
            const std::int64_t at = queue_.end();
            queue_.open_run(at + pending_);
            record_step(at, pending_, false);
        } else {
            return;
        }
        anchor_ += pending_;
        placed_now_ += static_cast<double>(pending_) / rate;
        pending_ = 0;
        return;
    }
    // Placed too late: the timeline between goes, best where it is quiet, in
    // pieces if no quiet moment is long enough for all of it.
    const std::int64_t piece =
        std::min(-pending_, static_cast<std::int64_t>(CUT_PIECE_SECONDS * rate));
    std::int64_t cut = 0;
    if (std::optional<std::int64_t> q =
            queue_.find_quiet(queue_.written(), piece + 2 * margin, QUIET_LEVEL)) {
        cut = piece;
        queue_.cut(*q + margin, cut);
        record_step(*q + margin, -cut, true);
    } else if (waited) {
        // None came: what would land where writing has been goes.
        cut = -pending_;
        dropped_frames_ += static_cast<std::uint64_t>(queue_.cut(queue_.written(), cut));
        record_step(queue_.written(), -cut, false);
    }
    anchor_ -= cut;
    placed_now_ -= static_cast<double>(cut) / rate;
    pending_ += cut;
    if (pending_ != 0 && cut != 0)
        pending_since_ = now;
}

Result<void> SourceTimeline::before_writing(std::int64_t limit, Stretcher& stretcher) {
    if (!anchored_ || drained_ || queue_.end() > limit)
        return {};
    // Writing is about to reach the end of what the source delivered: it has
    // stalled. What the filters hold comes out now, in time; the stretch goes
    // on where it was when the source does, its filters starting afresh.
    const double next = predicted(stretcher);
    scratch_.clear();
    if (auto r = stretcher.flush(scratch_); !r)
        return fail(ErrorKind::Other, r.error());
    dropped_frames_ += static_cast<std::uint64_t>(queue_.append(scratch_));
    insert_lost_silence();
    scratch_.clear();
    stretcher.drop_pending();
    anchor_ = static_cast<std::int64_t>(std::llround(next));
    drained_ = true;
    return {};
}

void SourceTimeline::insert_lost_silence() {
    if (lost_silence_ && queue_.end() >= lost_silence_->at) {
        queue_.insert_silence(lost_silence_->at, lost_silence_->frames);
        lost_silence_.reset();
    }
}

Result<void> SourceTimeline::close_stretch(Stretcher* stretcher) {
    if (!anchored_)
        return {};
    if (stretcher) {
        scratch_.clear();
        if (auto r = stretcher->flush(scratch_); !r)
            return fail(ErrorKind::Other, r.error());
        dropped_frames_ += static_cast<std::uint64_t>(queue_.append(scratch_));
        scratch_.clear();
        stretcher->drop_pending();
    }
    anchored_ = false;
    settle_.stop();
    pending_ = 0;
    late_stamp_frames_ = 0;
    lost_silence_.reset();  // nothing of the stretch comes after it
    return {};
}

void SourceTimeline::drop_held(Stretcher* stretcher) {
    queue_.clear();
    if (stretcher)
        stretcher->drop_pending();
    anchored_ = false;
    settle_.stop();
    pending_ = 0;
    late_stamp_frames_ = 0;
    lost_silence_.reset();
}

void SourceTimeline::record_step(std::int64_t at, std::int64_t frames, bool quiet, bool lost) {
    steps_.push_back({at, frames, quiet, lost});
}

}  // namespace kestrune
