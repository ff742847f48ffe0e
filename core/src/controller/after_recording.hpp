#pragma once
// What happens between Stop and a ready window: .recpart files become .wav
// files, problems are reported, a quiet mix is offered normalisation, files
// go where the user picks, and the status shows a summary. The window is
// already idle when this runs. finish_recording and finish_stopped run every
// step on the calling thread; the window runs the long ones on a worker.

#include <filesystem>
#include <optional>

#include "controller/finishing_take.hpp"

#include "controller/view.hpp"
#include "error.hpp"
#include "recorder/recorder.hpp"

namespace kestrune {

// Stops the recording (blocking until its files are finished), then runs
// finish_stopped.
void finish_recording(Recorder&& recording, bool ask_where, View& view, Dialogs& dialogs,
                      bool unattended = false);

// An unattended run (a timed recording from the command line) asks no
// question nobody is there to answer: a quiet mix is left as recorded.
void finish_stopped(const StopResult& result, bool ask_where, View& view, Dialogs& dialogs,
                    bool unattended = false);

// The window's part of saving a take, after the worker's step: reports
// problems, asks about normalising a quiet mix (the answer Yes gives the next
// step for the worker, after which this is called again), offers Save As
// and shows the summary. Absent when the take is done.
[[nodiscard]] std::optional<TakeStep> conclude_take(FinishingTake& take, View& view,
                                                    Dialogs& dialogs);

// Moves a file, falling back to copy and delete across volumes. Without
// replace an existing destination is an AlreadyExists error.
[[nodiscard]] Result<void> move_file(const std::filesystem::path& source,
                                     const std::filesystem::path& destination, bool replace);

// The first file becomes chosen (".wav" added when it has no extension), the
// following ones <stem>_part<n>.<ext> beside it. Stops at the first failure.
[[nodiscard]] Result<FileList> move_parts_to(const FileList& finished,
                                             const std::filesystem::path& chosen);

// Moves every regular file of the session directory into folder under a free
// name and removes the session directory; returns the moved .wav files.
[[nodiscard]] Result<FileList> move_stems_to(const FileList& finished,
                                             const std::filesystem::path& folder);

}  // namespace kestrune
