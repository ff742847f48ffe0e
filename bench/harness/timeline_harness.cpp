/*
 * Runs the real Processor one cycle at a time on a clock the harness sets, with each source fed by
 * its feed, and turns what the stems' edge probes recorded into figures per source. run_timeline
 * sets up a session whose file opener gives every part file an EdgeProbe bound to its source's
 * record. It then steps real time by CYCLE_INTERVAL; outside frozen spans each step sets the clock
 * from the ClockModel, updates each source's enabled flag, lets every feed deliver and runs one
 * cycle. After the stop, the feeds' real times are mapped onto the timeline through TimelineMap,
 * using the jump lengths the processor reports, and the measures of timeline_figures are taken.
 */
#include "timeline_harness.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench_support.hpp"
#include "edge_probe.hpp"
#include "processor/processor.hpp"
#include "session/session.hpp"

namespace kestrune::harness {
namespace {

using namespace std::chrono_literals;

// A stopped processor writes what it holds and finishes within its write
// delay; one that goes on this long never will.
constexpr std::chrono::seconds FINISH_LIMIT{60};

// The processor's clock reads only what run_timeline set last; a sleep moves the reading on at
// once without waiting, and the next set() replaces it with the model's reading.
class SetClock final : public CycleClock {
public:
    std::chrono::nanoseconds now() override { return t_; }
    void sleep_for(std::chrono::nanoseconds d) override { t_ += d; }
    void set(std::chrono::nanoseconds t) { t_ = t; }

private:
    std::chrono::nanoseconds t_{0};
};

// Where the processor may have seen its clock jump: the model's jumps, and
// the ends of the spans it was frozen for (its clock moved on meanwhile).
struct ClockEvent {
    double from_ns = 0;  // real time the timeline was at before it
    double at_ns = 0;    // real time it happened
    double by_ns = 0;    // how far the clock's reading leapt beyond real time
};

// One event per model jump, whose from lies one nanosecond before it so that mapping it lands just
// before the leap, and one per frozen span with no leap of its own, since the processor sees that
// gap through its clock having moved on. Sorting by at_ns lines the events up with the processor's
// jump statistics.
std::vector<ClockEvent> clock_events(const HarnessSetup& hs) {
    std::vector<ClockEvent> events;
    for (const ClockJump& j : hs.clock.jumps) {
        const auto at = static_cast<double>(j.at.count());
        events.push_back({at - 1, at, static_cast<double>(j.by.count())});
    }
    for (const auto& [from, to] : hs.frozen)
        events.push_back({static_cast<double>(from.count()), static_cast<double>(to.count()), 0});
    std::ranges::sort(events, {}, &ClockEvent::at_ns);
    return events;
}

// Where a real time lies on the timeline: the clock's reading since the
// start, less the jumps the processor says it took out. Its statistics say
// how long each was, not where: they are matched to the events in order.
struct TimelineMap {
    const std::vector<ClockEvent>& events;
    const std::vector<std::int64_t>& taken;

    // Each event at or before real_ns adds its leap and takes away the length reported for the
    // event of the same index; events beyond the reported ones take nothing away. E.g. a jump at 1
    // s by +0.5 s, reported as 500000000 ns: real 2 s maps to 2 s, frame 96000; unreported, it
    // maps to 2.5 s, frame 120000.
    [[nodiscard]] double frames(double real_ns) const {
        double t = real_ns;
        for (std::size_t j = 0; j < events.size(); ++j) {
            if (real_ns >= events[j].at_ns) {
                t += events[j].by_ns;
                if (j < taken.size())
                    t -= static_cast<double>(taken[j]);
            }
        }
        return t * 1e-9 * OUT_RATE;
    }
};

// The process id and a counter shared by all threads keep each run's directory apart, whether runs
// are parallel or one after another.
std::filesystem::path scratch_dir() {
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("kestrune_harness_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
}

}  // namespace

Result<Figures> run_timeline(const HarnessSetup& hs, std::vector<FeedPtr>& feeds) {
    const std::filesystem::path dir = scratch_dir();
    SessionRequest request;
    request.requested_dir = dir;
    request.mode = hs.mode;
    request.timestamp = "timeline";
    const OutputFormat out{OUT_RATE, 2, 32, true};
    // Source i of the session and of the processor is feed i, each with the same 48 kHz stereo
    // 32-bit format; the steps are later matched to feeds by this index.
    for (const FeedPtr& f : feeds) {
        request.labels.push_back(f->name());
        request.formats.push_back(out);
        request.enabled.push_back(true);
    }
    // One record per source, whichever part file its audio is in (a stem is
    // named after its source, and its parts after the stem).
    std::vector<std::shared_ptr<StemEdges>> probes;
    for (std::size_t i = 0; i < feeds.size(); ++i)
        probes.push_back(std::make_shared<StemEdges>());
    WriterConfig writer;
    // A part file goes to the feed whose name is the longest prefix of the file name, so a source
    // whose name begins another's does not take the other's files; a file matching no feed gets a
    // record of its own that is never read, so its edges count nowhere.
    writer.open = [&probes, &feeds](const std::filesystem::path& path) -> Result<FilePtr> {
        const std::string name = path.filename().string();
        std::shared_ptr<StemEdges> edges = std::make_shared<StemEdges>();
        std::size_t longest = 0;
        for (std::size_t i = 0; i < feeds.size(); ++i) {
            const std::string label = feeds[i]->name();
            if (name.rfind(label, 0) == 0 && label.size() > longest) {
                edges = probes[i];
                longest = label.size();
            }
        }
        return FilePtr(std::make_unique<EdgeProbe>(edges));
    };
    bench::NoLocations none;
    Result<Session> session = setup_session(request, none, writer);
    if (!session)
        return std::unexpected(session.error());

    auto [sender, receiver] = make_status_channel();
    ProcessorSetup setup;
    setup.status = std::move(sender);
    std::vector<std::shared_ptr<std::atomic<bool>>> enabled;
    for (const FeedPtr& f : feeds) {
        auto buffer = std::make_shared<SampleBuffer>();
        // Each flag starts as the feed's state at real time 0, and start hands the feed the very
        // buffer the processor reads, before any delivery.
        enabled.push_back(std::make_shared<std::atomic<bool>>(f->enabled(0ns)));
        setup.inputs.push_back({buffer, enabled.back(), f->rate(), f->channels()});
        setup.targets.push_back(out);
        f->start(buffer);
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto error = std::make_shared<ErrorSlot>();
    setup.outputs = std::move(session->outputs);
    setup.files = std::move(session->files);
    setup.session_dir = session->output_dir;
    setup.instructions = std::move(session->instructions);
    setup.stop = stop;
    setup.captures = std::make_shared<CaptureList>();
    setup.error_slot = error;
    setup.mix_divisor = feeds.size();
    setup.mode = hs.mode;
    setup.writer = writer;

    SetClock clock;
    clock.set(hs.clock.at(0ns));
    Processor processor(std::move(setup), clock);
    double cpu = 0;
    // The processor lets go of its sources when it finishes, and their
    // figures with them: the last ones are read just before its last cycles.
    TimelineStats st;
    // Real time starts one cycle in; the loop ends only when a cycle reports nothing more, or
    // through the finish limit.
    for (auto t = CYCLE_INTERVAL;; t += CYCLE_INTERVAL) {
        // From the stop on, the stats are read on every pass before the cycle, so st keeps those
        // of the last cycle before the processor finishes and lets go of its sources.
        if (t >= hs.duration) {
            stop->store(true);
            st = processor.stats();
        }
        // Time in frozen spans also counts towards this limit.
        if (t >= hs.duration + FINISH_LIMIT) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            return fail(ErrorKind::Other, "the processor did not finish after the stop");
        }
        // Inside a frozen span there is no clock update, delivery or cycle, so the first cycle
        // after it finds the clock and the feeds' backlog moved on by the whole span.
        if (std::ranges::any_of(hs.frozen,
                                [t](const auto& f) { return t >= f.first && t < f.second; }))
            continue;
        // Flags are set and every feed delivers before the cycle, so the cycle sees every chunk
        // captured by real time t.
        clock.set(hs.clock.at(t));
        for (std::size_t i = 0; i < feeds.size(); ++i) {
            enabled[i]->store(feeds[i]->enabled(t));
            feeds[i]->deliver(t, hs.clock);
        }
        // Only the cycle is timed, in this thread's CPU time.
        const double c0 = bench::thread_cpu_seconds();
        const bool more = processor.cycle();
        cpu += bench::thread_cpu_seconds() - c0;
        if (!more)
            break;
    }
    (void)receiver.receive();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // A failure in the error slot returns an error instead of the figures.
    if (const auto e = error->get())
        return fail(ErrorKind::Other, "recording failed: " + *e);

    // The backlog is the one figure read from the stats after the processor finished; the rest
    // come from st.
    st.largest_backlog = processor.stats().largest_backlog;
    Figures f;
    f.seconds = std::chrono::duration<double>(hs.duration).count();
    // E.g. 600 s of recording over 2 s of cycle CPU gives a factor of 300; with no CPU time
    // measured it is 0.
    f.realtime_factor = cpu > 0 ? f.seconds / cpu : 0;
    f.largest_backlog_ms = static_cast<double>(st.largest_backlog) * 1000 / OUT_RATE;
    f.jumps = st.jumps.size();
    const std::vector<ClockEvent> events = clock_events(hs);
    // Reported jump lengths are paired with the model's jumps and frozen spans in order of time.
    const TimelineMap map{events, st.jumps};
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        SourceFigures s;
        s.name = feeds[i]->name();
        // A stats vector shorter than the list of sources gives 0 for the missing ones.
        const auto at = [&](const auto& v) { return i < v.size() ? v[i] : 0; };
        s.untrusted_chunks = at(st.untrusted_chunks);
        s.dropped_frames = at(st.dropped_frames);
        s.late_frames = at(st.late_frames);
        SourceEvidence e;
        e.rate = OUT_RATE;
        e.edges = probes[i]->at;
        // The feed's real times become timeline frames after the same jumps the processor took
        // out, so they compare with the stem's edges.
        for (double real : feeds[i]->pulses_captured())
            e.truth.push_back(map.frames(real));
        for (double real : feeds[i]->restarts())
            e.restarts.push_back(map.frames(real));
        // Only this source's steps count; their positions are already in timeline frames.
        for (const TimelineStep& step : st.steps) {
            if (step.source != i)
                continue;
            ++s.steps;
            s.quiet_steps += step.quiet ? 1 : 0;
            e.steps.push_back(static_cast<double>(step.at));
        }
        // The clock is shared, so every source gets every event, not just those near its own
        // edges.
        for (const ClockEvent& j : events) {
            // Both sides of it: where the timeline was, and where it went.
            e.jumps.push_back(map.frames(j.from_ns));
            e.jumps.push_back(map.frames(j.at_ns));
        }
        s.edges = e.edges.size();
        s.stem_frames = probes[i]->frames;
        s.pitch = measure_pitch(e);
        // The wander numbers pulses by the median interval, so the pitch is measured first.
        s.wander_ms = measure_wander_ms(e, s.pitch.steady_frames);
        s.offset = measure_offsets(e);
        f.steps += s.steps;
        f.quiet_steps += s.quiet_steps;
        f.untrusted_chunks += s.untrusted_chunks;
        f.dropped_frames += s.dropped_frames;
        f.sources.push_back(std::move(s));
    }
    return f;
}

// The offset summaries skip sources without a truth, which have no offset figures.
double Figures::worst_offset_ms() const {
    double w = 0;
    for (const SourceFigures& s : sources)
        if (s.offset)
            w = std::max(w, s.offset->worst_ms);
    return w;
}

std::size_t Figures::unmatched_edges() const {
    std::size_t n = 0;
    for (const SourceFigures& s : sources)
        if (s.offset)
            n += s.offset->unmatched;
    return n;
}

// Pitch and wander come from every source, with 0 where a source had too few edges.
double Figures::pitch_swing_ppm() const {
    double w = 0;
    for (const SourceFigures& s : sources)
        w = std::max(w, s.pitch.swing_ppm);
    return w;
}

double Figures::learning_swing_ppm() const {
    double w = 0;
    for (const SourceFigures& s : sources)
        w = std::max(w, s.pitch.learning_swing_ppm);
    return w;
}

double Figures::wander_ms() const {
    double w = 0;
    for (const SourceFigures& s : sources)
        w = std::max(w, s.wander_ms);
    return w;
}

// Up to three pieces per source, the offset piece only where a truth was known, each kept by
// snprintf within the 512-byte buffer; the totals line comes last.
std::string describe(const Figures& f) {
    std::string out;
    char line[512];
    for (const SourceFigures& s : f.sources) {
        std::snprintf(
            line, sizeof line,
            "%-14s %6zu pulses  pitch swing %.0f ppm (learning %.0f ppm)  steady %+.0f ppm"
            "  wander %.3f ms",
            s.name.c_str(), s.edges, s.pitch.swing_ppm, s.pitch.learning_swing_ppm,
            s.pitch.steady_ppm, s.wander_ms);
        out += line;
        if (s.offset) {
            std::snprintf(line, sizeof line,
                          "  worst offset %.3f ms (%.3f ms once learnt, %zu pulses 500 ms or more "
                          "off)",
                          s.offset->worst_ms, s.offset->worst_learnt_ms, s.offset->unmatched);
            out += line;
        }
        std::snprintf(line, sizeof line,
                      "  stem %.3f s  late %.1f ms  steps %zu (%zu quiet)  untrusted %llu  "
                      "dropped %llu\n",
                      static_cast<double>(s.stem_frames) / OUT_RATE,
                      static_cast<double>(s.late_frames) * 1000 / OUT_RATE, s.steps, s.quiet_steps,
                      static_cast<unsigned long long>(s.untrusted_chunks),
                      static_cast<unsigned long long>(s.dropped_frames));
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "largest backlog %.0f ms  steps %zu (%zu quiet)  untrusted %llu  dropped %llu  "
                  "jumps %zu  %.0fx real time\n",
                  f.largest_backlog_ms, f.steps, f.quiet_steps,
                  static_cast<unsigned long long>(f.untrusted_chunks),
                  static_cast<unsigned long long>(f.dropped_frames), f.jumps, f.realtime_factor);
    out += line;
    return out;
}

// Lines follow measure_pitch's order of intervals, marked where an interval falls in learning or
// holds a step or jump.
std::string describe_pitch(const SourceFigures& s) {
    std::string out;
    char line[128];
    for (const PitchInterval& p : s.pitch.intervals) {
        std::snprintf(line, sizeof line, "%s %9.3f s %+8.1f ppm%s%s\n", s.name.c_str(),
                      p.at_seconds, p.ppm, p.learning ? "  learning" : "",
                      p.broken ? "  step or jump" : "");
        out += line;
    }
    return out;
}

}  // namespace kestrune::harness
