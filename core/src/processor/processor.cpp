#include "processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "io/console.hpp"
#include "timeline/timeline_units.hpp"

namespace kestrune {
namespace {

static_assert(std::chrono::duration<double>(CYCLE_INTERVAL).count() == ARRIVAL_RESOLUTION_SECONDS,
              "arrival tells time to a cycle");

std::string milliseconds_text(std::uint64_t frames, std::uint32_t rate) {
    return std::to_string(rate ? frames * 1000 / rate : 0) + " ms";
}

}  // namespace

Processor::Processor(ProcessorSetup setup, CycleClock& clock)
    : setup_(std::move(setup)), clock_(clock) {
    last_clock_ = clock_.now();
    start_ = std::min(setup_.zero.value_or(last_clock_), last_clock_);
    sources_.reserve(setup_.inputs.size());
    for (std::size_t i = 0; i < setup_.inputs.size(); ++i) {
        const OutputFormat target = i < setup_.targets.size() ? setup_.targets[i] : OutputFormat{};
        sources_.emplace_back(target, setup_.inputs[i].enabled->load());
    }
    LayoutFiles files{std::move(setup_.outputs), std::move(setup_.files), setup_.session_dir,
                      std::move(setup_.instructions), setup_.writer};
    layout_ = make_layout(setup_.mode, std::move(files), cuts_, setup_.mix_divisor);
}

Processor::~Processor() {
    if (!finished_)
        finish();
}

void Processor::run() {
    std::chrono::nanoseconds next = clock_.now();
    for (;;) {
        next += CYCLE_INTERVAL;
        const std::chrono::nanoseconds now = clock_.now();
        if (next > now) {
            clock_.sleep_for(next - now);
        } else if (now - next > 20 * CYCLE_INTERVAL) {
            next = now;  // far behind (a stalled disk): resume the rhythm from here
        }
        if (!cycle())
            return;
    }
}

bool Processor::cycle() {
    if (finished_)
        return false;
    const std::int64_t now = advance_clock();
    follow_control(now);
    const std::int64_t end = end_ns();
    if (!adopt_late_sources()) {
        finish();
        return false;
    }
    take();
    // Writing runs WRITE_DELAY behind the clock, later for a source that is
    // late, and never past the end. Where a switch takes effect is decided
    // before this cycle's audio is placed.
    const std::int64_t behind = now - std::chrono::nanoseconds(WRITE_DELAY).count();
    if (!place(now, std::min(written_until_, end))) {
        finish();
        return false;
    }
    const std::int64_t limit = std::min(write_limit(now, behind), end);
    const bool final = stop_ns_.has_value() && limit >= end;
    if (!write(limit, final) || final) {
        finish();
        return false;
    }
    return true;
}

std::int64_t Processor::advance_clock() {
    const std::chrono::nanoseconds clock = clock_.now();
    if (clock < last_clock_) {
        // The clock went back: the timeline goes on from where it was.
        previous_offset_ = offset_;
        offset_ += (last_clock_ - clock).count();
    }
    last_clock_ = clock;
    const std::int64_t now = (clock - start_).count() + offset_;
    if (now - last_now_ > std::chrono::nanoseconds(JUMP_LIMIT).count()) {
        cuts_.add(last_now_, now);
        jumps_.push_back(now - last_now_);
        if (setup_.control)
            setup_.control->jumped_ns.fetch_add(now - last_now_);
        write_stderr_line("The clock jumped " + std::to_string((now - last_now_) / NS_PER_SECOND) +
                          " s (the computer slept, or the program was stopped): that time is "
                          "left out of the recording");
    }
    last_now_ = now;
    return now;
}

double Processor::timeline_seconds(std::chrono::nanoseconds clock) const {
    // A time ahead of the clock was taken before the clock went back.
    const std::int64_t offset = clock > last_clock_ ? previous_offset_ : offset_;
    return seconds_of((clock - start_).count() + offset);
}

std::optional<double> Processor::stamp_of(const SampleChunk& chunk) const {
    if (!chunk.time)
        return std::nullopt;
    return timeline_seconds(*chunk.time);
}

void Processor::follow_control(std::int64_t now) {
    if (setup_.stop->load() && !stop_ns_)
        stop_ns_ = now;
    if (!setup_.control)
        return;
    RecordingControl& control = *setup_.control;
    const bool paused = control.paused.load() && !stop_ns_;
    if (paused && !cuts_.open()) {
        cuts_.begin(now);
        add_marker("Paused", now);
    } else if (!paused && cuts_.open()) {
        cuts_.end(now);
    }
    const std::uint32_t requested = control.markers_requested.load();
    while (markers_seen_ < requested)
        add_marker("Marker " + std::to_string(++markers_seen_), now);
    control.recorded_ns.store(cuts_.recorded(std::min(now, end_ns())));
}

void Processor::add_marker(std::string label, std::int64_t now) {
    if (setup_.markers_path.empty() || markers_failed_ || setup_.targets.empty())
        return;
    const std::uint32_t rate = setup_.targets.front().sample_rate;
    if (!markers_) {
        Result<MarkerLog> log = MarkerLog::create(setup_.markers_path, rate, setup_.writer.open);
        if (!log) {
            markers_failed_ = true;
            write_stderr_line("Markers cannot be kept: " + log.error().text);
            return;
        }
        markers_.emplace(std::move(*log));
    }
    // A marker goes to the disk at once, so that a crash keeps it; the
    // write delay leaves the cycle room for it.
    const Marker marker{frames_in(cuts_.recorded(now), rate), std::move(label)};
    if (Result<void> r = markers_->append(marker); !r) {
        markers_failed_ = true;
        write_stderr_line("Markers cannot be kept: " + r.error().text);
    }
}

std::int64_t Processor::end_ns() const {
    std::int64_t end = stop_ns_.value_or(NO_END);
    if (setup_.end_at) {
        const std::int64_t recorded = setup_.end_at->load();
        if (recorded != NO_END)
            end = std::min(end, cuts_.timeline_at(recorded));
    }
    return end;
}

bool Processor::adopt_late_sources() {
    if (!setup_.late)
        return true;
    std::vector<LateSource> added;
    {
        std::lock_guard lock(setup_.late->mutex);
        added.swap(setup_.late->added);
    }
    for (LateSource& late : added) {
        const OutputFormat target = late.output.format;
        // Until its stream says otherwise, the source is taken to deliver the
        // recording's own rate and channels.
        setup_.inputs.push_back(
            {late.buffer, late.enabled, target.sample_rate, target.channels, 0, late.label});
        setup_.targets.push_back(target);
        // Off until now, whatever its flag says already: switching on is
        // what opens an instructed segment.
        sources_.emplace_back(target, false);
        if (Result<void> r = layout_->adopt(std::move(late.output), sources_.size()); !r) {
            record(std::move(r.error()));
            return false;
        }
    }
    return true;
}

void Processor::take() {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        sources_[i].taken = setup_.inputs[i].buffer->take_all();
        sources_[i].enabled = setup_.inputs[i].enabled->load();
    }
}

bool Processor::place(std::int64_t now, std::int64_t limit) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        SourceState& s = sources_[i];
        const bool switched_on = s.enabled && !s.previous_enabled;
        const bool switched_off = !s.enabled && s.previous_enabled;
        s.previous_enabled = s.enabled;
        // What is written while it is off is no loss.
        s.timeline.placed().count_gaps(s.enabled);
        if (switched_on) {
            if (Result<void> r = layout_->switched_on(i, s, limit); !r) {
                record(std::move(r.error()));
                return false;
            }
        }
        // What a source captured while it was on is placed, even when it was
        // switched off since; what comes in while it is off is not recorded.
        if (s.enabled || switched_off) {
            if (Result<void> r = place_source(i, seconds_of(now)); !r) {
                write_stderr_line("Failed to create resampler for source " + std::to_string(i) +
                                  ": " + r.error().text);
                record(std::move(r.error()));
                return false;
            }
            report_losses(i);
        }
        s.taken.clear();
        if (switched_off) {
            if (Result<void> r = layout_->switched_off(i, s); !r) {
                record(std::move(r.error()));
                return false;
            }
        }
        s.timeline.take_steps(seconds_of(now));
    }
    return true;
}

void Processor::report_losses(std::size_t i, bool at_end) {
    SourceState& s = sources_[i];
    PlacedQueue& queue = s.timeline.placed();
    const std::vector<WrittenGap>& gaps = queue.gaps();
    const std::uint32_t rate = s.target.sample_rate;
    const std::size_t ended = gaps.size() - (queue.gap_open() && !at_end ? 1 : 0);
    for (std::size_t k = 0; k < ended; ++k) {
        const std::int64_t at = cuts_.recorded(ns_of(gaps[k].from, rate));
        const std::int64_t length = cuts_.recorded(ns_of(gaps[k].to, rate)) - at;
        if (length <= std::chrono::nanoseconds(LOSS_REPORT_LIMIT).count())
            continue;
        // Still open at the stop: the last of its audio, which writing did not
        // wait for, unless the source had stalled for longer than it waits.
        if (k + 1 == gaps.size() && queue.gap_open() &&
            length <= std::chrono::nanoseconds(MAX_WRITE_DELAY).count())
            continue;
        const std::uint64_t dropped = setup_.inputs[i].buffer->dropped_chunks();
        const AudioLoss loss{i, std::chrono::nanoseconds(at), std::chrono::nanoseconds(length),
                             dropped - std::exchange(s.dropped_seen, dropped)};
        const std::string& label = setup_.inputs[i].label;
        write_stderr_line(
            loss_line(label.empty() ? "source " + std::to_string(i + 1) : label, loss));
        if (setup_.losses) {
            std::lock_guard lock(setup_.losses->mutex);
            setup_.losses->losses.push_back(loss);
        }
    }
    if (ended > 0)
        queue.forget_ended_gaps();
}

Result<void> Processor::place_source(std::size_t i, double now) {
    SourceState& s = sources_[i];
    const SourceInput& in = setup_.inputs[i];
    // The latest each chunk can have been captured: its whole length before
    // it had been read, and before the next chunk began (chunks read at once
    // share a read time); reckoned back from now where the capture could not
    // tell when it read them.
    arrivals_.clear();
    double bound = now;
    bool read = true;
    for (auto c = s.taken.rbegin(); c != s.taken.rend(); ++c) {
        const std::uint32_t rate = c->rate ? c->rate : in.native_rate;
        const std::uint16_t channels = c->channels ? c->channels : in.native_channels;
        const double length = rate != 0 && channels != 0
                                  ? static_cast<double>(c->samples.size() / channels) / rate
                                  : 0.0;
        if (c->read)
            bound = std::min(bound, timeline_seconds(*c->read));
        read = read && c->read.has_value();
        bound -= length;
        arrivals_.push_back(bound);
    }
    std::reverse(arrivals_.begin(), arrivals_.end());
    for (std::size_t k = 0; k < s.taken.size(); ++k) {
        const SampleChunk& chunk = s.taken[k];
        const std::uint32_t rate = chunk.rate ? chunk.rate : in.native_rate;
        const std::uint16_t channels = chunk.channels ? chunk.channels : in.native_channels;
        const std::uint32_t mask = chunk.channels ? chunk.channel_mask : in.channel_mask;
        if (!s.converter || s.converter->native_rate() != rate ||
            s.converter->native_channels() != channels || s.converter->channel_mask() != mask) {
            // A stream reopened in another format (a new default device) is a
            // new device: its clock is learnt afresh.
            if (Result<void> r = s.timeline.close_stretch(s.stretcher()); !r)
                return r;
            s.converter.emplace(rate, channels, s.target.sample_rate, s.target.channels, mask);
            s.timeline.new_device();
        }
        TimelineChunk placed{chunk.samples,   rate,         channels,
                             stamp_of(chunk), arrivals_[k], chunk.discontinuity};
        if (read)
            placed.arrival_resolution = 0;
        if (Result<void> r = s.timeline.place(placed, *s.converter, now); !r)
            return r;
        if (setup_.levels && s.enabled)
            setup_.levels->add(i, s.timeline.converted(), s.target.channels, s.target.sample_rate);
    }
    return {};
}

std::int64_t Processor::write_limit(std::int64_t now, std::int64_t behind) const {
    std::int64_t limit = behind;
    for (const SourceState& s : sources_) {
        if (!s.enabled || !s.timeline.in_stretch())
            continue;
        // A frame short of its end, so that a source that is only late is
        // not taken for one that stalled.
        limit = std::min(limit, ns_of(s.timeline.placed().end() - 1, s.target.sample_rate));
    }
    const std::int64_t longest = now - std::chrono::nanoseconds(MAX_WRITE_DELAY).count();
    return std::max({limit, longest, written_until_});
}

bool Processor::write(std::int64_t limit, bool final) {
    for (SourceState& s : sources_) {
        // What the filters still hold comes out before the files end, and
        // before writing reaches the end of what a stalled source delivered.
        Result<void> r = final         ? s.timeline.close_stretch(s.stretcher())
                         : s.converter ? s.timeline.before_writing(
                                             frames_in(limit, s.target.sample_rate), *s.converter)
                                       : Result<void>{};
        if (!r) {
            record(std::move(r.error()));
            return false;
        }
    }
    if (Result<void> r = layout_->write(sources_, limit, final); !r) {
        record(std::move(r.error()));
        return false;
    }
    written_until_ = limit;
    for (const SourceState& s : sources_)
        largest_backlog_ = std::max(largest_backlog_, s.timeline.placed().held_frames());
    return true;
}

TimelineStats Processor::stats() const {
    TimelineStats st;
    st.largest_backlog = largest_backlog_;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const SourceTimeline& t = sources_[i].timeline;
        st.late_frames.push_back(t.late_frames());
        st.stale_frames.push_back(t.stale_frames());
        st.drift.push_back(t.rate());
        st.untrusted_chunks.push_back(t.untrusted_chunks());
        st.dropped_frames.push_back(t.dropped_frames());
        for (const PlacementStep& step : t.steps())
            st.steps.push_back({i, step.at, step.frames, step.quiet, step.lost});
    }
    st.jumps = jumps_;
    return st;
}

void Processor::finish() {
    if (finished_)
        return;
    finished_ = true;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        report_losses(i, true);
        const SourceTimeline& t = sources_[i].timeline;
        const std::uint32_t rate = t.target_rate();
        const std::string source = "Source " + std::to_string(i) + ": ";
        if (t.late_frames() > 0 && rate > 0) {
            write_stderr_line(source + milliseconds_text(t.late_frames(), rate) +
                              " of audio came too late and was placed after its time");
        }
        std::size_t steps = 0, quiet = 0;
        std::int64_t lost = 0;
        for (const PlacementStep& step : t.steps()) {
            if (step.lost) {
                lost += step.frames;
                continue;
            }
            ++steps;
            quiet += step.quiet;
        }
        if (steps > 0) {
            write_stderr_line(source + std::to_string(steps) +
                              " steps put its audio back on its time (" + std::to_string(quiet) +
                              " where it was quiet)");
        }
        if (lost > 0) {
            write_stderr_line(source + milliseconds_text(static_cast<std::uint64_t>(lost), rate) +
                              " of audio were lost by its device and left as silence");
        }
        if (t.dropped_frames() > 0) {
            write_stderr_line(source + milliseconds_text(t.dropped_frames(), rate) +
                              " of audio came after its place had been written and was left out");
        }
        if (t.by_arrival()) {
            write_stderr_line(source + std::to_string(t.untrusted_chunks()) +
                              " chunks had no timestamps that could be true and were placed by "
                              "their arrival");
        }
    }
    FileList files = layout_->finish(error_);
    // Closed before the list goes out, like the recording's own files: the
    // receiver moves the label file with them.
    if (markers_)
        markers_->close();
    if (error_ && setup_.error_slot)
        setup_.error_slot->set(error_->text);
    setup_.status.send(std::move(files));

    sources_.clear();
    setup_.inputs.clear();
    // The last reference to the capture list may be this one: releasing it
    // stops the captures and waits for their threads.
    setup_.captures.reset();
    setup_.stop.reset();
    setup_.error_slot.reset();
    setup_.levels.reset();
    setup_.end_at.reset();
    setup_.control.reset();
    setup_.status = StatusSender();
}

Result<void> start_processor_thread(ProcessorSetup setup) {
    try {
        std::thread([setup = std::move(setup)]() mutable {
            const std::unique_ptr<CycleClock> clock = make_system_cycle_clock();
            Processor processor(std::move(setup), *clock);
            processor.run();
        }).detach();
    } catch (const std::system_error& e) {
        return fail(ErrorKind::Other,
                    std::string("could not start the processor thread: ") + e.what());
    }
    return {};
}

}  // namespace kestrune
