#pragma once
// The running recording: its sources, its files and its processor thread.
// All operations run on the window's thread, except that a recorder handed
// whole to a worker is stopped there.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_backend.hpp"
#include "error.hpp"
#include "files/recpart_writer.hpp"
#include "processor/level_meters.hpp"
#include "record_options.hpp"
#include "recorder/source_arming.hpp"
#include "session/session_locations.hpp"

namespace kestrune {

// Audio a source lost, longer than the processor reports.
struct SourceLoss {
    SourceSpec source;
    std::chrono::nanoseconds at{0};  // in recorded time
    std::chrono::nanoseconds length{0};
};

struct StopResult {
    FileList files;  // every .recpart created, in creation order
    std::optional<std::string> error;
    std::size_t used_sources = 0;
    std::size_t total_sources = 0;
    std::filesystem::path output_dir;
    bool created = false;  // set-up created the output directory
    bool stems = false;
    // Sources whose device went away or moved at least once, in slot order.
    std::vector<SourceSpec> gapped;
    // The time clock jumps took out of the recording (the machine slept).
    std::chrono::nanoseconds jumped{0};
    // Audio lost beyond that, in the order it was found.
    std::vector<SourceLoss> losses;
};

// What start needs from outside the engine. The locations need not outlive
// start; the backend must outlive every source start, which may go on after
// start returns (a device slow to open) unless backend_owner keeps it alive.
struct RecorderServices {
    CaptureBackend& backend;
    const SessionLocations& locations;
    WriterConfig writer = {};
    std::shared_ptr<CaptureBackend> backend_owner = {};
    // Set from elsewhere to give up a start that is still waiting for its
    // sources; may be absent.
    std::shared_ptr<std::atomic<bool>> cancel = {};
    // How long start waits for the sources' first audio.
    std::chrono::milliseconds arm_wait = ARM_WAIT;
};

// The error text of a start given up through RecorderServices::cancel.
inline constexpr const char* START_CANCELLED = "the start was cancelled";

class Recorder {
public:
    // Enumerates and starts every requested source at once, waits up to
    // arm_wait for their first audio, and only then creates the files: the
    // recording's time zero is when the sources have all delivered. Blocks
    // for as long, so the window runs it on a worker. The errors are the
    // output set-up's NoWritableDir and START_CANCELLED; sources that fail to
    // start become warnings, and ones still silent join late.
    [[nodiscard]] static Result<Recorder> start(const RecordOptions& options,
                                                RecorderServices services);

    Recorder(Recorder&&) noexcept;
    Recorder& operator=(Recorder&&) noexcept;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // A recorder dropped without stop still stops and finishes its files.
    ~Recorder();

    [[nodiscard]] std::optional<std::string> last_error() const;
    [[nodiscard]] std::optional<std::size_t> source_index(const SourceSpec& spec) const;
    void disable_source(const SourceSpec& spec);
    [[nodiscard]] bool is_source_running(const SourceSpec& spec) const;
    // Sources asked for at the start that have neither delivered audio nor
    // failed yet, in slot order.
    [[nodiscard]] std::vector<SourceSpec> starting_sources() const;
    // Running sources whose device is away now, in slot order.
    [[nodiscard]] std::vector<SourceSpec> lost_sources() const;
    // A slot for a source that has none (a device plugged in after the
    // start, or of a kind no slot was made for), or the one it has; its
    // index. The processor gives it a stem, or a place in the mix.
    [[nodiscard]] std::size_t add_slot(const SourceSpec& spec);
    // Takes a source started while recording; returns an error text to show.
    [[nodiscard]] std::optional<std::string> attach_source(
        std::size_t index, std::expected<CaptureSource, std::string> result);
    // Ends the files at this much recorded time (pauses do not count),
    // however late the stop comes (a timed recording).
    void end_after(std::chrono::nanoseconds length);
    // Pauses or resumes every source together. While paused nothing is
    // written and the recorded time stands still; a pause leaves a marker
    // "Paused" where it cut.
    void set_paused(bool paused);
    [[nodiscard]] bool is_paused() const;
    // Drops a marker where the recording is now; its label ("Marker 3").
    [[nodiscard]] std::string add_marker();
    // The time recorded so far: the timeline without its pauses.
    [[nodiscard]] std::chrono::nanoseconds recorded_time() const;
    // Ends the recording; blocks until the processor has finished every file.
    [[nodiscard]] StopResult stop() &&;
    // Ends a recording nobody wants (stopped while it was starting) and
    // removes its files.
    void discard() &&;

    [[nodiscard]] const std::vector<std::string>& warnings() const;
    [[nodiscard]] const std::filesystem::path& output_dir() const;
    // What is being written: the mixed file, or the folder of the stems.
    [[nodiscard]] const std::filesystem::path& target() const;
    [[nodiscard]] const OutputFormat& output_format() const;
    [[nodiscard]] std::size_t total_sources() const;
    [[nodiscard]] const SourceSpec& source_spec(std::size_t index) const;
    [[nodiscard]] bool is_source_enabled(std::size_t index) const;
    // The sources' live levels by source index, written by the processor.
    [[nodiscard]] LevelMeters& level_meters() const;
    // The slot's buffer, for a source started while recording.
    [[nodiscard]] std::shared_ptr<SampleBuffer> source_buffer(std::size_t index) const;

private:
    struct State;
    explicit Recorder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestrune
