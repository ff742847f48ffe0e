/*
 * Finishes a stopped take. Finalized recordings become a list of saved files, errors are reported,
 * loudness normalisation may be offered, and the files may be moved to a name or folder the user
 * picks. conclude_take can be re-entered: it returns a TakeStep for the caller to run and is then
 * called again, resuming through flags kept in FinishingTake such as normalize_answered, until it
 * returns nullopt. finish_here drives that loop on the current thread after finish_files. Both
 * kinds of move go through move_file, which renames in place where possible and otherwise copies
 * through a synced temporary file.
 */
#include "controller/after_recording.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "controller/loudness_summary.hpp"
#include "controller/normalize_choice.hpp"
#include "controller/source_status.hpp"
#include "files/copy_file.hpp"
#include "files/finalize.hpp"
#include "files/peak.hpp"
#include "files/recpart_writer.hpp"
#include "io/console.hpp"
#include "io/file.hpp"
#include "session/marker_log.hpp"
#include "text/join.hpp"
#include "text/path_text.hpp"

namespace fs = std::filesystem;

namespace kestrune {
namespace {

bool is_wav_extension(const fs::path& p) {
    // The comparison lower-cases ASCII letters, so ".WAV" and ".Wav" both count as WAV.
    std::string ext = path_display(p.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wav";
}

// Component-wise prefix test: is path inside dir (or dir itself)?
bool lies_inside(const fs::path& path, const fs::path& dir) {
    // Both paths are normalised lexically, so "out/./x" and "out/x" compare equal; symlinks are
    // not resolved. For example, "out/x.wav" lies inside "out", "outer/x" does not because "outer"
    // differs from "out", and "out" lies inside itself.
    auto p = path.lexically_normal();
    auto d = dir.lexically_normal();
    auto pi = p.begin();
    for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
        // A trailing separator makes the directory's last element empty. Skipping it lets "out/"
        // contain "out/x.wav".
        if (di->empty() && std::next(di) == d.end())
            break;  // trailing separator
        if (pi == p.end() || *pi != *di)
            return false;
    }
    return true;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // An error, such as either file being missing, counts as not the same file.
    return fs::equivalent(a, b, ec) && !ec;
}

// Index 0 is the chosen path itself. Index i gets "_part" followed by i + 1: "take.wav" with index
// 1 becomes "take_part2.wav". An empty stem becomes "recording", and a missing or bare "."
// extension becomes ".wav".
fs::path part_destination(const fs::path& chosen, std::size_t index) {
    if (index == 0)
        return chosen;
    // Built from path pieces rather than text, so a name the UTF-8 side cannot
    // represent still numbers correctly.
    fs::path stem = chosen.stem();
    if (stem.empty())
        stem = "recording";
    fs::path ext = chosen.extension();
    if (ext.empty() || ext == ".")
        ext = ".wav";
    fs::path name = stem;
    name += "_part" + std::to_string(index + 1);
    name += ext;
    return chosen.parent_path() / name;
}

fs::path with_wav_extension(const fs::path& chosen) {
    fs::path p = chosen;
    // A name that already has an extension, such as "take.mp3", is kept unchanged.
    if (!p.has_extension())
        p.replace_extension("wav");
    return p;
}

// A message box, or for a take saved as the program ends (nobody is there to
// close the box, and it would hold the end up), a line on standard error.
void tell(const FinishingTake& take, View& view, const std::string& text,
          const std::string& caption, MessageIcon icon) {
    if (take.closing) {
        write_stderr_line(caption + ": " + text);
    } else {
        view.show_message(text, caption, icon);
    }
}

void show_normalized(const FinishingTake& take, const FileList& finished,
                     const std::vector<std::string>& errors, View& view) {
    const std::size_t n = finished.size();
    if (errors.empty()) {
        tell(take, view, "Normalized " + std::to_string(n) + " file(s).", "Normalize complete",
             MessageIcon::Information);
    } else {
        tell(take, view,
             "Normalized " + std::to_string(n - errors.size()) + " file(s) with " +
                 std::to_string(errors.size()) + " error(s):\n" + join(errors, "\n"),
             "Normalize error", MessageIcon::Error);
    }
}

void clean_up_created_dir(const FileList& finished, const fs::path& output_dir) {
    // The directory is removed only when at least one finished file now lies outside it.
    // fs::remove deletes only an empty directory, so a directory that still holds files fails, and
    // that failure is written to standard error.
    const bool moved_out = std::any_of(finished.begin(), finished.end(), [&](const fs::path& p) {
        return !lies_inside(p, output_dir);
    });
    if (!moved_out)
        return;
    std::error_code ec;
    fs::remove(output_dir, ec);
    if (ec) {
        write_stderr("Could not remove temporary output directory " + path_display(output_dir) +
                     ": " + error_from_code(ec).text + "\n");
    }
}

std::string summary(const FileList& finished, bool stems) {
    // Only the first file is named; any further files are given as a count.
    const std::string first = path_display(finished.front());
    const std::string n = std::to_string(finished.size());
    if (stems)
        return finished.size() == 1 ? "Saved stem: " + first : "Saved " + n + " stems: " + first;
    return finished.size() == 1 ? "Saved: " + first : "Saved " + n + " parts: " + first;
}

// The files whose usual names were taken, as " (names in use, saved as: ...)".
std::string free_name_note(const FileList& moved, const fs::path& chosen) {
    // Each moved file is compared with the name it would have had without a clash. The first file
    // uses the chosen name with .wav added. Later parts are derived from the first file's actual
    // destination, as move_parts_to derives them. Any file whose name differs was given a free
    // name instead, and only its file name is listed.
    std::vector<std::string> renamed;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        const fs::path usual =
            i == 0 ? with_wav_extension(chosen) : part_destination(moved.front(), i);
        if (moved[i] != usual)
            renamed.push_back(path_display(moved[i].filename()));
    }
    if (renamed.empty())
        return {};
    return " (names in use, saved as: " + join(renamed, ", ") + ")";
}

// The label file follows the first part: <chosen name>.markers.txt, replacing
// one there as the chosen file replaced its namesake.
Result<void> move_marker_log(const fs::path& first_recpart, const FileList& moved) {
    // The log's path is derived from the first .recpart in single-file mode. symlink_status makes
    // a dangling link count as present. When no file was moved or no log exists, there is nothing
    // to do.
    const fs::path from = marker_log_path(RecordingMode::SingleFile, first_recpart);
    std::error_code ec;
    if (moved.empty() || !fs::exists(fs::symlink_status(from, ec)))
        return {};
    return move_file(from, marker_log_path(RecordingMode::SingleFile, moved.front()), true);
}

}  // namespace

namespace {

// The take's steps one after the other on this thread.
void finish_here(FinishingTake& take, View& view, Dialogs& dialogs) {
    // finish_files runs before the first conclude_take, which reads take.finalized.
    finish_files(take);
    // Each step returned by conclude_take is run, and the take is concluded again until no step
    // remains.
    while (const std::optional<TakeStep> next = conclude_take(take, view, dialogs))
        run_take_step(take, *next);
}

}  // namespace

// This entry point takes a live Recorder; finish_stopped below takes a StopResult that already
// exists. Both then follow the same path.
void finish_recording(Recorder&& recording, bool ask_where, View& view, Dialogs& dialogs,
                      bool unattended) {
    FinishingTake take;
    take.recording.emplace(std::move(recording));
    take.ask_where = ask_where;
    take.unattended = unattended;
    finish_here(take, view, dialogs);
}

void finish_stopped(const StopResult& result, bool ask_where, View& view, Dialogs& dialogs,
                    bool unattended) {
    FinishingTake take;
    take.result = result;
    take.ask_where = ask_where;
    take.unattended = unattended;
    finish_here(take, view, dialogs);
}

std::optional<TakeStep> conclude_take(FinishingTake& take, View& view, Dialogs& dialogs) {
    const StopResult& result = take.result;
    FileList finished;
    std::vector<std::string> save_errors;
    std::string markers_note;
    // Successful outcomes become the finished list, and failures become display lines. When
    // several files report a marker problem, only the last one ends up in the note.
    for (const RepairResult& file : take.finalized) {
        if (file.outcome) {
            finished.push_back(*file.outcome);
        } else {
            save_errors.push_back(path_display(file.path) + ": " + file.outcome.error().text);
        }
        if (file.markers_problem)
            markers_note = " (" + *file.markers_problem + ")";
    }

    // normalize_answered makes this block run only once, so re-entering after the normalise step
    // skips the error reports and the question.
    if (!take.normalize_answered) {
        if (result.error) {
            std::string message = "Recording stopped because writing failed:\n" + *result.error;
            if (!finished.empty())
                message += "\n\nWhatever was captured before this has been saved.";
            if (!save_errors.empty())
                message += "\n\nSave error(s):\n" + join(save_errors, "\n");
            view.set_status("Recording error: " + *result.error);
            tell(take, view, message, "Recording error", MessageIcon::Error);
            // After a write error the function continues only if something was saved, so those
            // files can still be normalised and moved.
            if (finished.empty())
                return std::nullopt;
        } else if (!save_errors.empty()) {
            view.set_status("Save error.");
            tell(take, view, "Save error(s):\n" + join(save_errors, "\n"), "Save error",
                 MessageIcon::Error);
            if (finished.empty())
                return std::nullopt;
        } else if (finished.empty()) {
            view.set_status("No audio recorded.");
            tell(take, view, "No audio was recorded.", "Nothing recorded",
                 MessageIcon::Information);
            return std::nullopt;
        }
        take.normalize_answered = true;
        // The question is asked only when attended and when the loudest peak is known and below
        // 0.5 (about -6 dBFS). Without a known peak, no question is asked.
        if (!take.unattended && take.loudest && *take.loudest < 0.5f) {
            const std::string question =
                "Recording used " + std::to_string(result.used_sources) + " of " +
                std::to_string(result.total_sources) +
                " sources and the file is quiet (headroom from unused sources).\n\nNormalize "
                "it now?";
            take.normalize_target =
                ask_normalize_target(view, question, "Normalize recording?", "Keep as recorded");
            // The caller runs the normalise step and then calls conclude_take again, which
            // continues below.
            if (take.normalize_target)
                return TakeStep::Normalize;
        }
    }
    // The normalisation report is shown once and then cleared, so a later pass does not repeat it.
    if (take.normalize_errors) {
        show_normalized(take, finished, *take.normalize_errors, view);
        take.normalize_errors.reset();
    }
    const bool ask_where = take.ask_where;

    std::string renamed_note;

    if (ask_where) {
        std::optional<Result<FileList>> moved;
        if (!result.stems) {
            // A single file or its parts are saved through a Save As dialog that suggests the
            // first file's name. Cancelling leaves moved empty, so the files stay where they are.
            if (auto chosen = dialogs.save_as(finished.front().filename())) {
                moved = move_parts_to(finished, *chosen);
                if (*moved) {
                    renamed_note = free_name_note(**moved, *chosen);
                    // If the marker log cannot follow, the whole save is reported as failed, even
                    // though the audio files have already moved.
                    if (Result<void> r = move_marker_log(result.files.front(), **moved); !r)
                        moved = std::unexpected(std::move(r.error()));
                }
            }
        } else {
            // The folder picker returns an error, a cancellation (an empty optional) or a folder;
            // only the error and the folder set moved.
            auto folder = dialogs.pick_folder();
            if (!folder) {
                moved = std::unexpected(folder.error());
            } else if (*folder) {
                moved = move_stems_to(finished, **folder);
            }
        }
        // On a failed move the error is reported, and the status never gets the summary.
        if (moved && !*moved) {
            std::string message = "Save As error: " + moved->error().text;
            const fs::path parent = finished.front().parent_path();
            if (!parent.empty()) {
                message +=
                    "\n\nAny files that were not moved are still in:\n" + path_display(parent);
            }
            view.set_status("Save As error.");
            tell(take, view, message, "Save As error", MessageIcon::Error);
            return std::nullopt;
        }
        if (moved) {
            finished = std::move(**moved);
            // A directory the recording created is cleaned up only after a move that succeeded.
            if (result.created)
                clean_up_created_dir(finished, result.output_dir);
        }
    }

    // The status line joins the summary with the loudness, gaps, losses, jumps, renaming and
    // marker notes.
    if (!finished.empty())
        view.set_status(summary(finished, result.stems) + take.loudness +
                        gaps_note(gapped_without_losses(result.gapped, result.losses)) +
                        losses_note(result.losses) + jumps_note(result.jumped) + renamed_note +
                        markers_note);
    return std::nullopt;
}

Result<void> move_file(const fs::path& source, const fs::path& destination, bool replace) {
    // Saving a file onto itself (by any spelling of its name) has nothing to
    // move; deleting the "old" destination first would delete the recording.
    if (same_file(source, destination))
        return {};
    std::error_code ec;
    // When not replacing, an existing destination is refused before anything moves. symlink_status
    // makes a dangling link count as existing.
    if (fs::exists(fs::symlink_status(destination, ec)) && !replace)
        return fail(ErrorKind::AlreadyExists, path_display(destination) + " already exists");
    // On one volume a rename puts the file in place in one step, replacing
    // atomically.
    Result<void> renamed =
        replace ? replace_file(source, destination) : rename_no_replace(source, destination);
    // AlreadyExists is returned as it is, without trying a copy. Any other rename failure falls
    // through to the copy path.
    if (renamed || renamed.error().kind == ErrorKind::AlreadyExists)
        return renamed;
    // Across volumes: a copy under a temporary name beside the target, on the
    // disk before it takes the target's place, so a failed copy (a full disk, a
    // pulled stick) leaves both the target and the source as they were.
    fs::path temp_name = destination.filename();
    temp_name += ".tmp";
    const fs::path temp = unique_path(destination.parent_path() / temp_name);
    const auto discard = [&temp](Error e) -> Result<void> {
        std::error_code remove_ec;
        fs::remove(temp, remove_ec);
        return std::unexpected(std::move(e));
    };
    if (auto copied = copy_whole_file(source, temp); !copied)
        return discard(copied.error());
    if (auto synced = sync_file(temp); !synced)
        return discard(synced.error());
    Result<void> placed =
        replace ? replace_file(temp, destination) : rename_no_replace(temp, destination);
    if (!placed)
        return discard(placed.error());
    // The source is removed only once the copy is in place. If removal fails, an error is returned
    // even though the destination already holds the file.
    fs::remove(source, ec);
    if (ec)
        return std::unexpected(error_from_code(ec));
    return {};
}

Result<FileList> move_parts_to(const FileList& finished, const fs::path& chosen_in) {
    FileList moved;
    if (finished.empty())
        return moved;
    fs::path chosen = with_wav_extension(chosen_in);
    // The user confirmed replacing the name they typed, not this one.
    if (chosen != chosen_in && !same_file(finished.front(), chosen))
        chosen = unique_path(chosen);
    // A later part cannot be the chosen target, because moving the first part onto it with
    // replacement would overwrite that part.
    for (std::size_t i = 1; i < finished.size(); ++i) {
        if (same_file(finished[i], chosen))
            return fail(ErrorKind::AlreadyExists,
                        path_display(chosen) + " is part of this recording; choose another name");
    }
    // Only the first part replaces an existing file, since its name is the one the user chose.
    if (auto r = move_file(finished.front(), chosen, true); !r)
        return std::unexpected(r.error());
    moved.push_back(chosen);

    // Nobody was asked about the later parts' names: a file already there
    // stays, and the part takes the next free name.
    for (std::size_t i = 1; i < finished.size(); ++i) {
        fs::path destination = part_destination(chosen, i);
        // A part already at its destination keeps that name; otherwise the next free name is used.
        if (!same_file(finished[i], destination))
            destination = unique_path(destination);
        if (auto r = move_file(finished[i], destination, false); !r)
            return std::unexpected(r.error());
        moved.push_back(destination);
    }
    return moved;
}

Result<FileList> move_stems_to(const FileList& finished, const fs::path& folder) {
    // Every regular file in the session directory is moved, including non-WAV files such as marker
    // logs, but only WAV files are returned. The empty session directory is then removed.
    if (finished.empty())
        return FileList{};
    const fs::path session = finished.front().parent_path();
    if (session.empty())
        return fail(ErrorKind::NotFound, "stem recording has no session directory");
    // When the picked folder is the session directory itself, nothing moves and the list is
    // returned unchanged.
    if (same_path(folder, session))
        return finished;

    // Listed first, moved after: a directory changing under its own iterator
    // may skip or repeat entries.
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(session, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    if (ec)
        return std::unexpected(error_from_code(ec));

    FileList moved;
    for (const auto& entry : entries) {
        std::error_code type_ec;
        // Entries that are not regular files, or whose type cannot be read, stay behind, which
        // makes the directory removal below fail.
        if (!entry.is_regular_file(type_ec))
            continue;
        // A name taken in the target folder is replaced by unique_path's free name.
        const fs::path destination = unique_path(folder / entry.path().filename());
        if (auto r = move_file(entry.path(), destination, false); !r) {
            return std::unexpected(r.error());
        }
        if (is_wav_extension(destination))
            moved.push_back(destination);
    }
    // fs::remove returns false without an error when the directory is already gone; that case is
    // turned into a no-such-file error, so the caller always sees a reason.
    if (!fs::remove(session, ec) || ec) {
        if (!ec)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::unexpected(error_from_code(ec));
    }
    return moved;
}

}  // namespace kestrune
