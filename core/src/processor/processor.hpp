#pragma once
// The recording's processor: every 5 ms it takes what each source captured,
// converts it to the source's target format and writes whole 5 ms blocks,
// mixed into one file or one file per source. It alone touches the output
// files while a recording runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_buf/sample_buffer.hpp"
#include "capture/capture_list.hpp"
#include "error.hpp"
#include "output_format.hpp"
#include "platform/cycle_clock.hpp"
#include "processor/error_slot.hpp"
#include "processor/late_sources.hpp"
#include "processor/level_meters.hpp"
#include "processor/loss_log.hpp"
#include "processor/output_layout.hpp"
#include "processor/output_slot.hpp"
#include "processor/recording_control.hpp"
#include "processor/source_state.hpp"
#include "processor/status_channel.hpp"
#include "recording_mode.hpp"
#include "session/instructions_writer.hpp"
#include "session/marker_log.hpp"
#include "timeline/timeline_cuts.hpp"

namespace kestrune {

inline constexpr std::chrono::milliseconds CYCLE_INTERVAL{5};
// Files are written this far behind the recording clock, so that audio from
// the slowest device and the resampler's own delay are in place before their
// stretch of the timeline is written.
inline constexpr std::chrono::milliseconds WRITE_DELAY{200};
// Writing waits for a source whose audio has not reached it yet (its capture
// thread starved by a busy machine, or a device that delivers late), up to
// this far behind the clock: what a source delivers later than that is
// written as silence where it stalled.
inline constexpr std::chrono::milliseconds MAX_WRITE_DELAY{1000};
// A gap between cycles longer than this is the machine asleep (or the program
// frozen): it is taken out of the timeline for every source alike. A shorter
// one is silence where nothing was captured.
inline constexpr std::chrono::seconds JUMP_LIMIT{10};

struct SourceInput {
    std::shared_ptr<SampleBuffer> buffer;        // shared with the capture
    std::shared_ptr<std::atomic<bool>> enabled;  // shared with the Recorder
    // The format probed at the start, for chunks that do not name their own.
    std::uint32_t native_rate = 0;
    std::uint16_t native_channels = 0;
    std::uint32_t channel_mask = 0;  // 0: the usual layout of native_channels
    // How its losses are named on standard error; empty: by its number.
    std::string label = {};
};

// No end set: the recording runs until the stop flag.
inline constexpr std::int64_t NO_END = std::numeric_limits<std::int64_t>::max();

struct ProcessorSetup {
    StatusSender status;
    std::vector<SourceInput> inputs;
    std::vector<OutputSlot> outputs;
    std::vector<OutputFormat> targets;  // one per source
    FileList files;
    std::filesystem::path session_dir;  // where the mixed file's parts go
    std::optional<InstructionsWriter> instructions;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<CaptureList> captures;
    std::shared_ptr<ErrorSlot> error_slot;
    std::shared_ptr<LevelMeters> levels;  // shared with the window; may be null
    std::uint64_t mix_divisor = 1;
    RecordingMode mode = RecordingMode::SingleFile;
    WriterConfig writer;  // for the segment files created while recording
    // Where the recording ends on its timeline, in nanoseconds from its start
    // (a timed recording), or NO_END; may be absent. Shared with the Recorder.
    std::shared_ptr<std::atomic<std::int64_t>> end_at;
    std::shared_ptr<LateSources> late;  // sources added while recording; may be absent
    // Pause, resume and markers from the window; may be absent.
    std::shared_ptr<RecordingControl> control;
    // The label file the markers go to as they are made (created with the
    // first); empty: markers are not kept.
    std::filesystem::path markers_path;
    // The timeline's zero on the processor's clock (when the sources had all
    // delivered their first audio); absent: the moment the processor starts.
    // Audio captured before it is left out.
    std::optional<std::chrono::nanoseconds> zero;
    // Where the sources' losses go; may be absent (they are still reported on
    // standard error).
    std::shared_ptr<LossLog> losses;
};

// A discrete step a source's placement took, where an error was too large
// to correct without being heard.
struct TimelineStep {
    std::size_t source = 0;
    std::int64_t at = 0;      // the timeline frame where it was taken
    std::int64_t frames = 0;  // > 0: silence inserted; < 0: that much cut
    bool quiet = false;       // taken where the source was quiet
    bool lost = false;        // the silence of audio the stream lost, not a correction
};

// How well the sources kept to the timeline, for tests and benchmarks.
struct TimelineStats {
    // Frames placed after their time because they came later than the writing
    // (which runs WRITE_DELAY behind the clock), per source.
    std::vector<std::uint64_t> late_frames;
    // Frames a stream handed over at its start that its timestamps put before
    // the recording began (audio it had queued), dropped, per source.
    std::vector<std::uint64_t> stale_frames;
    // The most frames any source held waiting to be written.
    std::uint64_t largest_backlog = 0;
    // Each source's clock as the processor has learnt it: output frames per
    // input frame that keep it on the timeline (1 - 100e-6 for a device
    // that runs 100 ppm fast).
    std::vector<double> drift;
    // Every step taken so far, in the order they were taken.
    std::vector<TimelineStep> steps;
    // Chunks placed by their arrival because their timestamps could not be
    // true (or were missing), per source.
    std::vector<std::uint64_t> untrusted_chunks;
    // Captured frames dropped because they overlapped audio already written,
    // per source.
    std::vector<std::uint64_t> dropped_frames;
    // Clock jumps taken out of the timeline (nanoseconds each).
    std::vector<std::int64_t> jumps;
};

class Processor {
public:
    Processor(ProcessorSetup setup, CycleClock& clock);
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    ~Processor();

    // One cycle without its sleep. False once the processor has finished its
    // files and sent the list; it then holds no shared object any more.
    [[nodiscard]] bool cycle();
    // Cycles every CYCLE_INTERVAL until the stop flag or an error ends it.
    void run();

    [[nodiscard]] TimelineStats stats() const;

private:
    // The timeline's present: the clock less its start, going on from where
    // it was when the clock goes back; a jump forward beyond JUMP_LIMIT is cut.
    [[nodiscard]] std::int64_t advance_clock();
    // A time of the clock, and a chunk's stamp, on the timeline (seconds).
    [[nodiscard]] double timeline_seconds(std::chrono::nanoseconds clock) const;
    [[nodiscard]] std::optional<double> stamp_of(const SampleChunk& chunk) const;
    [[nodiscard]] bool adopt_late_sources();
    void take();
    // Stop, pause, resume and markers, as of now.
    void follow_control(std::int64_t now);
    [[nodiscard]] bool place(std::int64_t now, std::int64_t limit);
    [[nodiscard]] Result<void> place_source(std::size_t i, double now);
    // The source's new losses (stretches written with nothing from it after
    // it had delivered audio) longer than LOSS_REPORT_LIMIT, once they have
    // ended: on standard error and into the loss log. Time that a clock jump
    // or a pause took out of the recording is no loss.
    void report_losses(std::size_t i, bool at_end = false);
    // How far writing may go: `behind`, or less while a source's audio has
    // not reached there.
    [[nodiscard]] std::int64_t write_limit(std::int64_t now, std::int64_t behind) const;
    [[nodiscard]] bool write(std::int64_t limit, bool final);
    [[nodiscard]] std::int64_t end_ns() const;
    void add_marker(std::string label, std::int64_t now);
    void record(Error e) {
        if (!error_)
            error_ = std::move(e);
    }
    void finish();

    ProcessorSetup setup_;
    CycleClock& clock_;
    std::chrono::nanoseconds start_{0};  // the timeline's zero on the clock
    std::chrono::nanoseconds last_clock_{0};
    std::int64_t last_now_ = 0;
    // Added to the clock after it went back; the one before, for stamps
    // taken before that.
    std::int64_t offset_ = 0;
    std::int64_t previous_offset_ = 0;
    TimelineCuts cuts_;
    std::vector<SourceState> sources_;
    std::unique_ptr<OutputLayout> layout_;  // refers to cuts_
    std::optional<Error> error_;
    std::optional<std::int64_t> stop_ns_;  // when the stop flag was first seen
    std::int64_t written_until_ = 0;       // on the timeline
    std::uint64_t largest_backlog_ = 0;
    std::vector<std::int64_t> jumps_;
    std::vector<double> arrivals_;  // of the chunks being placed, reused
    std::uint32_t markers_seen_ = 0;
    std::optional<MarkerLog> markers_;  // created with the first marker
    bool markers_failed_ = false;
    bool finished_ = false;
};

// Starts the processor on a detached thread of its own with the platform's
// precise clock; its end is known only from the status channel. An error when
// the thread cannot be created (the setup is then released).
[[nodiscard]] Result<void> start_processor_thread(ProcessorSetup setup);

}  // namespace kestrune
