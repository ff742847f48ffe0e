#pragma once
// A take between Stop and a ready window. Its long steps (the recorder's
// stop, finishing the files, measuring and normalising them) run on a
// worker; the questions and the summary run on the window's thread in
// between (conclude_take). The take moves whole between the two threads;
// only its progress is shared.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/normalize_choice.hpp"
#include "files/finalize.hpp"
#include "recorder/recorder.hpp"

namespace kestrune {

// How far the worker has got, in thousandths; the window reads it.
struct TakeProgress {
    std::atomic<std::uint32_t> permille{0};
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

struct FinishingTake {
    std::optional<Recorder> recording;  // until the worker has stopped it
    StopResult result;
    bool ask_where = false;
    // Nobody is there to answer (a timed run, a console's Ctrl+C, the end of
    // the session): no question is asked.
    bool unattended = false;
    // The program ends once the take is saved (a console's Ctrl+C, the end
    // of the session): what would be a message box goes to standard error.
    bool closing = false;
    std::shared_ptr<TakeProgress> progress = std::make_shared<TakeProgress>();

    // Filled by finish_files.
    std::vector<RepairResult> finalized;
    // The loudest file's peak, measured when normalising may be offered.
    std::optional<float> loudest;
    // The question about normalising has been answered, and what to.
    bool normalize_answered = false;
    std::optional<NormalizeTarget> normalize_target;
    // Filled by normalize_files: one text per file that failed.
    std::optional<std::vector<std::string>> normalize_errors;
    // The files' loudness for the summary (" (-18.3 LUFS, -2.1 dBTP)"),
    // measured after the last step that changed them.
    std::string loudness;
};

// The worker's steps.
enum class TakeStep { FinishFiles, Normalize };

// Stops the recording (blocking until its files are written), turns them
// into .wav files and measures them when normalising may be offered.
void finish_files(FinishingTake& take);
// Normalises every finished file.
void normalize_files(FinishingTake& take);
void run_take_step(FinishingTake& take, TakeStep step);

// The finished .wav files of the take, in order.
[[nodiscard]] FileList finished_files(const FinishingTake& take);
// Whether a quiet mix may be offered normalising: not stems, and fewer
// sources used than it had slots.
[[nodiscard]] bool normalize_may_be_offered(const StopResult& result);

}  // namespace kestrune
