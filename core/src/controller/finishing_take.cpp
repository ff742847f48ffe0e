/*
 * Carries a take through its worker steps. finish_files stops the recorder, turns its files into
 * finished ones and notes their loudness; only when someone can answer and normalising may be
 * offered does it also measure the loudest peak. normalize_files brings each finished file to the
 * chosen target and keeps one error text per failure. run_take_step picks between them, and both
 * report through the take's shared progress in thousandths.
 */
#include "controller/finishing_take.hpp"

#include <algorithm>
#include <cmath>

#include "controller/loudness_summary.hpp"
#include "files/peak.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

// The shares of the first step: the recorder's stop, then finishing, then
// measuring (which reads every byte).
constexpr std::uint32_t STOPPED = 200;
constexpr std::uint32_t FINALIZED = 500;

void set_progress(FinishingTake& take, std::uint32_t from, std::uint32_t to, std::size_t done,
                  std::size_t total) {
    // The range from..to is shared by files done; e.g. from 500 to 1000 with 1 of 4 files done
    // gives 500 + 500 * 1 / 4 = 625, and no files gives to at once, avoiding a division by zero.
    const std::uint32_t value =
        total == 0 ? to : from + static_cast<std::uint32_t>((to - from) * done / total);
    take.progress->permille.store(value);
}

}  // namespace

bool normalize_may_be_offered(const StopResult& result) {
    return !result.stems && result.used_sources < result.total_sources;
}

FileList finished_files(const FinishingTake& take) {
    FileList finished;
    for (const RepairResult& file : take.finalized) {
        if (file.outcome)
            finished.push_back(*file.outcome);
    }
    return finished;
}

void finish_files(FinishingTake& take) {
    take.progress->permille.store(0);
    if (take.recording) {
        // stop() consumes the recording; the optional is then emptied so the take keeps only its
        // StopResult.
        take.result = std::move(*take.recording).stop();
        take.recording.reset();
    }
    take.progress->permille.store(STOPPED);
    take.finalized = finalize_recordings(take.result.files, take.result.stems);
    take.progress->permille.store(FINALIZED);
    const FileList finished = finished_files(take);
    // Nobody reads the summary of a take saved as the program ends.
    if (!take.closing)
        take.loudness = loudness_note(finished);
    // With nobody to ask or no offer to make, the peak measurement is skipped and progress goes
    // straight to done.
    if (take.unattended || !normalize_may_be_offered(take.result)) {
        take.progress->permille.store(1000);
        return;
    }
    std::optional<float> loudest;
    for (std::size_t i = 0; i < finished.size(); ++i) {
        if (const std::optional<float> peak = measure_peak(finished[i])) {
            // loudest stays absent only when no file could be measured; a NaN peak still counts as
            // measured but raises nothing, leaving at least 0.
            loudest = loudest.value_or(0.0f);
            if (!std::isnan(*peak))
                loudest = std::max(*loudest, *peak);
        }
        set_progress(take, FINALIZED, 1000, i + 1, finished.size());
    }
    take.loudest = loudest;
    take.progress->permille.store(1000);
}

void normalize_files(FinishingTake& take) {
    take.progress->permille.store(0);
    std::vector<std::string> errors;
    const FileList finished = finished_files(take);
    // Peak unless a target was chosen.
    const NormalizeTarget target = take.normalize_target.value_or(normalize_targets().front());
    for (std::size_t i = 0; i < finished.size(); ++i) {
        if (auto outcome = normalize_to(finished[i], target); !outcome)
            errors.push_back(path_display(finished[i]) + ": " + outcome.error().text);
        set_progress(take, 0, 1000, i + 1, finished.size());
    }
    take.normalize_errors = std::move(errors);
    if (!take.closing)
        take.loudness = loudness_note(finished);
}

void run_take_step(FinishingTake& take, TakeStep step) {
    switch (step) {
        case TakeStep::FinishFiles:
            finish_files(take);
            break;
        case TakeStep::Normalize:
            normalize_files(take);
            break;
    }
}

}  // namespace kestrune
