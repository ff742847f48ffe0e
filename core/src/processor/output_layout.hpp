#pragma once
// Where the placed audio of every source goes. Each layout owns its files
// and how far they reach: one mixed file, a stem per source padded with
// silence while it is off, or a file per active stretch of each source with
// its offset in instructions.txt. All of them pass over the timeline's cuts
// alike, so that every file of a recording stays aligned.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"
#include "files/recpart_writer.hpp"
#include "processor/output_slot.hpp"
#include "processor/source_state.hpp"
#include "recording_mode.hpp"
#include "session/instructions_writer.hpp"
#include "timeline/timeline_cuts.hpp"

namespace kestrune {

// What a layout writes into; it owns all of it from the start.
struct LayoutFiles {
    std::vector<OutputSlot> outputs;
    FileList files;
    std::filesystem::path session_dir;  // where the mixed file's parts go
    std::optional<InstructionsWriter> instructions;
    WriterConfig writer;  // for the files created while recording
};

class OutputLayout {
public:
    OutputLayout(LayoutFiles files, const TimelineCuts& cuts)
        : files_(std::move(files)), cuts_(cuts) {}
    virtual ~OutputLayout() = default;
    OutputLayout(const OutputLayout&) = delete;
    OutputLayout& operator=(const OutputLayout&) = delete;

    // A source was switched on, before its audio of this cycle is placed;
    // writing has reached limit_ns.
    [[nodiscard]] virtual Result<void> switched_on(std::size_t source, SourceState& s,
                                                   std::int64_t limit_ns);
    // A source was switched off, after what it captured while on was placed.
    [[nodiscard]] virtual Result<void> switched_off(std::size_t source, SourceState& s);
    // Writes every source's placed audio up to limit_ns of the timeline.
    [[nodiscard]] virtual Result<void> write(std::span<SourceState> sources, std::int64_t limit_ns,
                                             bool final) = 0;
    // A source that joined while recording: its slot (stems) or a place in
    // the mix, at 1/divisor.
    [[nodiscard]] virtual Result<void> adopt(OutputSlot slot, std::uint64_t divisor) = 0;

    // Finishes every file (the first error is kept in `error`), closes them
    // and hands over the list of files made, in creation order.
    [[nodiscard]] FileList finish(std::optional<Error>& error);

protected:
    // Writes a block into the slot's file, rolling over into a new part when full.
    [[nodiscard]] Result<void> write_block(std::size_t slot, std::span<const float> samples);
    [[nodiscard]] Result<void> create_segment(std::size_t slot);
    // Writes frames [from, to) of one source into its slot in blocks of 5 ms;
    // cuts are the caller's to pass over.
    [[nodiscard]] Result<void> write_source(std::size_t slot, SourceState& s, std::int64_t& from,
                                            std::int64_t to);

    LayoutFiles files_;
    const TimelineCuts& cuts_;
    std::vector<float> block_;
};

[[nodiscard]] std::unique_ptr<OutputLayout> make_layout(RecordingMode mode, LayoutFiles files,
                                                        const TimelineCuts& cuts,
                                                        std::uint64_t mix_divisor);

// Frames in one 5 ms block at the format's rate.
[[nodiscard]] std::int64_t block_frames(const OutputFormat& format);

}  // namespace kestrune
