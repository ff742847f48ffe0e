/*
 * Drives finish_stopped and the take functions with fake views and dialogs over real .recpart
 * files in temporary folders, then checks the status text, the messages and questions shown, and
 * the files left on disk. Helpers write finished recparts of one constant value or of a 1 kHz
 * tone, and mixed() wraps files into a StopResult with counts of used and total sources. The cases
 * cover saving in place, the normalize question and each of its choices, Save As naming and
 * conflicts, stems folders, markers carried into cue points, notes on lost audio and clock jumps,
 * and move_file's rules for an existing destination.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "controller/after_recording.hpp"
#include "files/peak.hpp"
#include "files/recpart_writer.hpp"
#include "support/bytes.hpp"
#include "support/fake_view.hpp"
#include "support/marker_fixture.hpp"
#include "support/sndfile_cues.hpp"
#include "support/temp_dir.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::FakeDialogs;
using test::FakeView;

// 8 kHz mono 32-bit float. The size checks below work out to 4 bytes per frame, and the
// last-sample reads take the final 4 bytes as one float.
constexpr OutputFormat FLOAT_MONO{8000, 1, 32, true};

// A finished .recpart whose samples all have the given value.
fs::path recpart_with_peak(const fs::path& path, float peak, std::size_t frames = 800) {
    // All frames go through a single write_block, then finish() and close(), so the file is
    // complete when it is returned; the FileList filled by write_block is never looked at.
    auto writer = RecpartWriter::create(path, FLOAT_MONO);
    EXPECT_TRUE(writer.has_value());
    FileList unused;
    const std::vector<float> samples(frames, peak);
    EXPECT_TRUE(writer->write_block(samples, path.string() + ".next", unused).has_value());
    EXPECT_TRUE(writer->finish().has_value());
    writer->close();
    return path;
}

// The name finish_stopped gives the saved file: the recpart's own path with its extension changed
// to .wav.
fs::path wav_of(const fs::path& recpart) {
    return fs::path(recpart).replace_extension(".wav");
}

// used and total default to 2 of 2, so by the case table below a quiet file passed through here
// alone does not bring up the normalize question.
StopResult mixed(FileList files, std::size_t used = 2, std::size_t total = 2) {
    StopResult r;
    r.files = std::move(files);
    r.used_sources = used;
    r.total_sources = total;
    return r;
}

// With false as the second argument the expectations show no Save As suggestion, no message and no
// question: the .wav ends up beside the recpart.
TEST(FinishRecording, SingleFileWithoutAskingSavesInPlace) {
    test::TempDir dir;
    const auto part = recpart_with_peak(dir / "recording_1.recpart", 0.9f);
    FakeView view;
    FakeDialogs dialogs;
    finish_stopped(mixed({part}), false, view, dialogs);
    EXPECT_EQ(view.text(Control::Status), "Saved: " + path_display(wav_of(part)));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.questions.empty());
    EXPECT_TRUE(fs::exists(wav_of(part)));
    EXPECT_TRUE(dialogs.save_as_suggestions.empty());
}

TEST(FinishRecording, NormalizeQuestionOnlyForAQuietMixWithUnusedSources) {
    struct Case {
        const char* name;
        float peak;
        std::size_t used;
        bool stems;
        bool asked;
    };
    // The question is put only when the peak is below half scale, fewer sources were used than
    // there were, and the take is not stems; a peak of exactly 0.5 is not asked about.
    const Case cases[] = {
        {"quiet mix, 1 of 2 sources", 0.4f, 1, false, true},
        {"exactly half scale", 0.5f, 1, false, false},
        {"every source used", 0.4f, 2, false, false},
        {"stems", 0.1f, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto part = recpart_with_peak(dir / "r.recpart", c.peak);
        FakeView view;
        FakeDialogs dialogs;
        StopResult result = mixed({part}, c.used, 2);
        result.stems = c.stems;
        finish_stopped(result, false, view, dialogs);
        // ASSERT rather than EXPECT, so questions[0] and offered[0] are never read when no
        // question was put.
        ASSERT_EQ(view.questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(view.questions[0].text,
                      "Recording used 1 of 2 sources and the file is quiet (headroom from unused "
                      "sources).\n\nNormalize it now?");
            EXPECT_EQ(view.questions[0].caption, "Normalize recording?");
            // offered holds the choice labels in order, and view.choices answers by index into
            // them: 0 is peak and 2 is -16 LUFS in the tests below.
            EXPECT_EQ(view.offered[0],
                      (std::vector<std::string>{"Peak (loudest sample to full scale)",
                                                "-14 LUFS (streaming)", "-16 LUFS (podcast)",
                                                "-23 LUFS (broadcast)", "Keep as recorded"}));
        }
        EXPECT_TRUE(view.messages.empty());
    }
}

TEST(FinishRecording, YesNormalizesEveryFinishedFile) {
    test::TempDir dir;
    const auto a = recpart_with_peak(dir / "r.recpart", 0.25f);
    const auto b = recpart_with_peak(dir / "r_part2.recpart", 0.125f);
    FakeView view;
    // Answers the normalize question with its first choice, peak, for both files.
    view.choices = {0};  // peak
    FakeDialogs dialogs;
    finish_stopped(mixed({a, b}, 1, 2), false, view, dialogs);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "Normalized 2 file(s).");
    EXPECT_EQ(view.messages[0].caption, "Normalize complete");
    // With two parts the status gives the part count and names only the first file.
    EXPECT_EQ(view.text(Control::Status), "Saved 2 parts: " + path_display(wav_of(a)));
    // Every file now peaks at full scale: a second look asks nothing.
    const auto bytes = test::read_bytes(wav_of(b));
    float last;
    // The final 4 bytes of the .wav are its last float sample. b's 0.125 reaching about 1.0 means
    // b was brought to full scale by its own peak, not lifted by the gain that a's 0.25 needed.
    std::memcpy(&last, bytes.data() + bytes.size() - 4, 4);
    EXPECT_NEAR(last, 1.0f, 1e-4);
}

// A 1 kHz sine at amplitude for seconds, at 48 kHz: a recording with a loudness.
fs::path recpart_with_tone(const fs::path& path, float amplitude, double seconds) {
    constexpr OutputFormat FLOAT_MONO_48K{48000, 1, 32, true};
    auto writer = RecpartWriter::create(path, FLOAT_MONO_48K);
    EXPECT_TRUE(writer.has_value());
    // The sample count is seconds times 48000, truncated: 2 s gives 96000 samples and 0.2 s gives
    // 9600.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * 3.14159265358979 * 1000 *
                                                             static_cast<double>(i) / 48000));
    FileList unused;
    EXPECT_TRUE(writer->write_block(samples, path.string() + ".next", unused).has_value());
    EXPECT_TRUE(writer->finish().has_value());
    writer->close();
    return path;
}

TEST(FinishRecording, ALoudnessTargetNormalizesTheMixAndTheStatusShowsIt) {
    test::TempDir dir;
    // -26 dBFS: -29 LUFS in one channel.
    const auto part = recpart_with_tone(dir / "r.recpart", 0.05f, 2);
    FakeView view;
    view.choices = {2};  // -16 LUFS
    FakeDialogs dialogs;
    finish_stopped(mixed({part}, 1, 2), false, view, dialogs);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "Normalized 1 file(s).");
    EXPECT_EQ(view.text(Control::Status),
              "Saved: " + path_display(wav_of(part)) + " (-16.0 LUFS, -13.0 dBTP)");
}

TEST(FinishRecording, TheStatusGivesEveryStemsLoudnessOrWhyItHasNone) {
    test::TempDir dir;
    const fs::path session = dir / "session";
    fs::create_directory(session);
    const auto mic = recpart_with_tone(session / "mic.recpart", 0.1f, 1);
    const auto quiet = recpart_with_tone(session / "quiet.recpart", 0.0f, 1);
    const auto blip = recpart_with_tone(session / "blip.recpart", 0.5f, 0.2);
    // 0.1 is -20 dBFS, so -23 LUFS by the same 3 dB offset as the -26 dBFS tone above; the
    // all-zero tone is reported as silent instead of with a figure.
    StopResult result = mixed({mic, quiet, blip}, 3, 3);
    result.stems = true;
    FakeView view;
    FakeDialogs dialogs;
    finish_stopped(result, false, view, dialogs);
    // The blip is too short to have a loudness and is left out.
    EXPECT_EQ(view.text(Control::Status),
              "Saved 3 stems: " + path_display(wav_of(mic)) +
                  " (loudness: mic.wav -23.0 LUFS, -20.0 dBTP; quiet.wav silent, nothing louder "
                  "than -70 LUFS)");
}

TEST(FinishRecording, AFailedNormalizeIsCountedAndNamed) {
    test::TempDir dir;
    const auto a = recpart_with_peak(dir / "r.recpart", 0.25f);
    const auto b = recpart_with_peak(dir / "r_part2.recpart", 0.125f);
    // A folder where the second file's temporary copy would go.
    fs::create_directory(dir / "r_part2.wav.tmp");
    FakeView view;
    view.choices = {0};  // peak
    FakeDialogs dialogs;
    finish_stopped(mixed({a, b}, 1, 2), false, view, dialogs);
    ASSERT_EQ(view.messages.size(), 1u);
    // Only the head of the message is fixed: the error text after the path comes from the file
    // system and is only required to be non-empty.
    const std::string head =
        "Normalized 1 file(s) with 1 error(s):\n" + path_display(wav_of(b)) + ": ";
    EXPECT_TRUE(view.messages[0].text.starts_with(head)) << view.messages[0].text;
    EXPECT_GT(view.messages[0].text.size(), head.size());
    EXPECT_EQ(view.messages[0].caption, "Normalize error");
    // The failure leaves its file as it was and does not stop the other.
    EXPECT_EQ(view.text(Control::Status), "Saved 2 parts: " + path_display(wav_of(a)));
    // Reads a file's last float sample, the same way as the earlier normalize test.
    auto last_sample = [](const fs::path& p) {
        const auto bytes = test::read_bytes(p);
        float v;
        std::memcpy(&v, bytes.data() + bytes.size() - 4, 4);
        return v;
    };
    EXPECT_NEAR(last_sample(wav_of(a)), 1.0f, 1e-4);
    // EXPECT_EQ rather than EXPECT_NEAR: any rewrite of b's samples would change them.
    EXPECT_EQ(last_sample(wav_of(b)), 0.125f);
}

// Each block has its own scope, view and dialogs. bad.recpart holds a few plain bytes that cannot
// be finished into a wav.
TEST(FinishRecording, ReportsProblemsInOrderOfPrecedence) {
    test::TempDir dir;
    const auto good = recpart_with_peak(dir / "good.recpart", 0.9f);
    const auto good2 = recpart_with_peak(dir / "good2.recpart", 0.9f);
    test::write_bytes(dir / "bad.recpart", {'n', 'o', 't', ' ', 'w', 'a', 'v'});
    const std::string bad_line = path_display(dir / "bad.recpart") + ": ";

    {
        SCOPED_TRACE("writing failure, two files saved");
        FakeView view;
        view.answers = {false};
        FakeDialogs dialogs;
        StopResult r = mixed({good, good2}, 1, 2);
        r.error = "disk full";
        finish_stopped(r, true, view, dialogs);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text,
                  "Recording stopped because writing failed:\ndisk full\n\nWhatever was captured "
                  "before this has been saved.");
        EXPECT_EQ(view.messages[0].caption, "Recording error");
        EXPECT_EQ(view.messages[0].icon, MessageIcon::Error);
        // Peaks of 0.9: no question; the save step still follows.
        EXPECT_EQ(dialogs.save_as_suggestions.size(), 1u);
        // statuses keeps every status in the order it was set: the writing error comes first, and
        // the save result replaces it at the end.
        EXPECT_EQ(view.statuses.front(), "Recording error: disk full");
        EXPECT_EQ(view.text(Control::Status), "Saved 2 parts: " + path_display(wav_of(good)));
    }
    {
        SCOPED_TRACE("writing failure, nothing saved, one save error");
        FakeView view;
        FakeDialogs dialogs;
        StopResult r = mixed({dir / "bad.recpart"});
        r.error = "disk full";
        finish_stopped(r, true, view, dialogs);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_TRUE(view.messages[0].text.starts_with(
            "Recording stopped because writing failed:\ndisk full\n\nSave error(s):\n" + bad_line))
            << view.messages[0].text;
        // With nothing saved the writing error stays as the status, and no Save As is offered.
        EXPECT_EQ(view.text(Control::Status), "Recording error: disk full");
        EXPECT_TRUE(dialogs.save_as_suggestions.empty());
    }
    {
        SCOPED_TRACE("nothing finalized, no writing failure");
        FakeView view;
        FakeDialogs dialogs;
        finish_stopped(mixed({dir / "bad.recpart"}), true, view, dialogs);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_TRUE(view.messages[0].text.starts_with("Save error(s):\n" + bad_line));
        EXPECT_EQ(view.messages[0].caption, "Save error");
        EXPECT_EQ(view.text(Control::Status), "Save error.");
        // The recpart that could not be finished is left where it was.
        EXPECT_TRUE(fs::exists(dir / "bad.recpart"));
    }
    {
        SCOPED_TRACE("no files at all");
        FakeView view;
        FakeDialogs dialogs;
        finish_stopped(mixed({}), true, view, dialogs);
        ASSERT_EQ(view.messages.size(), 1u);
        // With an empty file list the only message is an informational one, with no error.
        EXPECT_EQ(view.messages[0].text, "No audio was recorded.");
        EXPECT_EQ(view.messages[0].caption, "Nothing recorded");
        EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
        EXPECT_EQ(view.text(Control::Status), "No audio recorded.");
    }
}

TEST(FinishRecording, SaveAsNamesFollowingPartsAfterTheChosenName) {
    struct Case {
        const char* typed;
        const char* first;   // where the first part lands
        const char* second;  // and the second
        const char* note;    // what the status adds
    };
    const Case cases[] = {
        // Confirmed in the dialog: replaced.
        {"take.wav", "take.wav", "take_part2.wav", ""},
        // ".wav" added here, so nobody confirmed replacing take.wav.
        {"take", "take_1.wav", "take_1_part2.wav", " (names in use, saved as: take_1.wav)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        test::TempDir dir;
        fs::create_directory(dir / "out");
        fs::create_directory(dir / "chosen");
        const auto a = recpart_with_peak(dir / "out" / "recording_x.recpart", 0.9f);
        const auto b = recpart_with_peak(dir / "out" / "recording_x_part2.recpart", 0.9f);
        test::write_bytes(dir / "chosen" / "take.wav", {'o', 'l', 'd'});
        FakeView view;
        FakeDialogs dialogs;
        dialogs.save_as_answer = dir / "chosen" / c.typed;
        finish_stopped(mixed({a, b}), true, view, dialogs);
        ASSERT_EQ(dialogs.save_as_suggestions.size(), 1u);
        // The suggested name is the first part's .wav name, whatever name is then typed.
        EXPECT_EQ(dialogs.save_as_suggestions[0], fs::path("recording_x.wav"));
        EXPECT_TRUE(view.messages.empty());
        EXPECT_EQ(view.text(Control::Status),
                  "Saved 2 parts: " + path_display(dir / "chosen" / c.first) + c.note);
        // More than the 3 bytes of the placeholder, so c.first holds the recording rather than the
        // old file.
        EXPECT_GT(fs::file_size(dir / "chosen" / c.first), 3u);
        EXPECT_TRUE(fs::exists(dir / "chosen" / c.second));
        // The recording no longer sits in the output folder: it was moved there, not copied.
        EXPECT_FALSE(fs::exists(wav_of(a)));
    }
}

TEST(FinishRecording, SaveAsNeverLosesAFile) {
    struct Case {
        const char* name;
        const char* chosen;            // relative to the output folder
        std::vector<const char*> end;  // every file in it afterwards
        const char* status;            // empty: an error is shown
    };
    // An empty status means a Save As error message is expected instead; that is the outcome of
    // choosing rec_part2.wav, the second part's own name.
    const Case cases[] = {
        {"onto its own file", "rec.wav", {"rec.wav", "rec_part2.wav"}, "Saved 2 parts: rec.wav"},
        {"onto one of its own parts", "rec_part2.wav", {"rec.wav", "rec_part2.wav"}, ""},
        {"parts never replace a file nobody confirmed",
         "take.wav",
         {"take.wav", "take_part2.wav", "take_part2_1.wav"},
         "Saved 2 parts: take.wav (names in use, saved as: take_part2_1.wav)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto a = recpart_with_peak(dir / "rec.recpart", 0.9f, 800);
        const auto b = recpart_with_peak(dir / "rec_part2.recpart", 0.9f, 400);
        // An old file that nobody chose, present in every case; end adds it, and its bytes must
        // come out unchanged.
        test::write_bytes(dir / "take_part2.wav", {'o', 'l', 'd'});
        FakeView view;
        FakeDialogs dialogs;
        dialogs.save_as_answer = dir / c.chosen;
        finish_stopped(mixed({a, b}), true, view, dialogs);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> end(c.end.begin(), c.end.end());
        end.push_back("take_part2.wav");
        std::sort(end.begin(), end.end());
        // Duplicates are dropped because some cases already list take_part2.wav.
        end.erase(std::unique(end.begin(), end.end()), end.end());
        EXPECT_EQ(names, end);
        EXPECT_EQ(test::read_bytes(dir / "take_part2.wav"),
                  (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        if (*c.status) {
            EXPECT_TRUE(view.messages.empty());
            const std::string status = view.text(Control::Status);
            // Keeps the status up to and including ": ", then the text after the last '/', so the
            // folder path drops out and the expected strings can leave it out.
            EXPECT_EQ(status.substr(0, status.find(':') + 2) + status.substr(status.rfind('/') + 1),
                      c.status)
                << status;
        } else {
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_EQ(view.messages[0].caption, "Save As error");
        }
        // Whatever happened, both recordings' samples are still somewhere.
        std::vector<std::uintmax_t> sizes;
        for (const auto& name : names)
            if (name != "take_part2.wav")
                sizes.push_back(fs::file_size(dir / name));
        std::sort(sizes.begin(), sizes.end());
        // 400 and 800 float frames are 1600 and 3200 bytes, each file with 58 bytes besides: both
        // recordings' samples survive every case, whatever their names end up being.
        EXPECT_EQ(sizes, (std::vector<std::uintmax_t>{58 + 1600, 58 + 3200}));
    }
}

TEST(FinishRecording, SaveAsCancelledOrFailingKeepsTheFiles) {
    {
        SCOPED_TRACE("cancelled");
        test::TempDir dir;
        const auto a = recpart_with_peak(dir / "r.recpart", 0.9f);
        FakeView view;
        FakeDialogs dialogs;  // cancels
        finish_stopped(mixed({a}), true, view, dialogs);
        EXPECT_EQ(view.text(Control::Status), "Saved: " + path_display(wav_of(a)));
        EXPECT_TRUE(fs::exists(wav_of(a)));
    }
    {
        SCOPED_TRACE("the chosen folder does not exist");
        test::TempDir dir;
        const auto a = recpart_with_peak(dir / "r.recpart", 0.9f);
        FakeView view;
        FakeDialogs dialogs;
        // A folder that does not exist: Save As fails, and the message ends by naming the folder
        // the files stayed in.
        dialogs.save_as_answer = dir / "missing" / "take.wav";
        finish_stopped(mixed({a}), true, view, dialogs);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_TRUE(view.messages[0].text.starts_with("Save As error: "));
        EXPECT_TRUE(view.messages[0].text.ends_with(
            "\n\nAny files that were not moved are still in:\n" + path_display(dir.path())));
        EXPECT_EQ(view.messages[0].caption, "Save As error");
        EXPECT_EQ(view.text(Control::Status), "Save As error.");
        EXPECT_TRUE(fs::exists(wav_of(a)));
    }
}

// A stems take in a session folder under out, with two recparts and an instructions.txt;
// result(created) says whether the output folder was made for this recording.
struct StemsSession {
    test::TempDir dir;
    fs::path output = dir / "out";
    fs::path session = output / "recording_20260101_000000";
    FileList parts;
    StemsSession() {
        fs::create_directories(session);
        parts.push_back(recpart_with_peak(session / "loopback.recpart", 0.1f));
        parts.push_back(recpart_with_peak(session / "mic.recpart", 0.1f));
        test::write_bytes(session / "instructions.txt", {'#', '\n'});
    }
    StopResult result(bool created) const {
        StopResult r = mixed(parts, 1, 2);
        r.stems = true;
        r.output_dir = output;
        r.created = created;
        return r;
    }
};

TEST(FinishRecording, StemsMoveNeverOverwritesAndRemovesTheEmptiedFolders) {
    StemsSession s;
    const fs::path target = s.dir / "target";
    fs::create_directory(target);
    test::write_bytes(target / "mic.wav", {'o', 'l', 'd'});
    FakeView view;
    FakeDialogs dialogs;
    // folder_answer holds what the folder picker returns: a path here, an error in the picker case
    // below.
    dialogs.folder_answer = std::optional<fs::path>(target);
    finish_stopped(s.result(true), true, view, dialogs);

    EXPECT_TRUE(view.questions.empty());
    EXPECT_TRUE(view.messages.empty());
    // The existing mic.wav keeps its bytes, and the new stem takes the free name mic_1.wav.
    EXPECT_EQ(test::read_bytes(target / "mic.wav"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::exists(target / "mic_1.wav"));
    EXPECT_TRUE(fs::exists(target / "loopback.wav"));
    EXPECT_TRUE(fs::exists(target / "instructions.txt"));
    // The session folder, emptied by the move, is removed along with the output folder.
    EXPECT_FALSE(fs::exists(s.session));
    EXPECT_FALSE(fs::exists(s.output));  // created for this recording, now empty
    const std::string status = view.text(Control::Status);
    EXPECT_TRUE(status.starts_with("Saved 2 stems: " + path_display(target))) << status;
}

TEST(FinishRecording, StemsFolderChoicesThatMoveNothing) {
    {
        SCOPED_TRACE("the session folder itself");
        StemsSession s;
        FakeView view;
        FakeDialogs dialogs;
        dialogs.folder_answer = std::optional<fs::path>(s.session);
        finish_stopped(s.result(true), true, view, dialogs);
        // Choosing the session folder itself moves nothing; the status points at the first stem
        // where it already was.
        EXPECT_EQ(view.text(Control::Status),
                  "Saved 2 stems: " + path_display(s.session / "loopback.wav"));
        EXPECT_TRUE(fs::exists(s.session / "instructions.txt"));
    }
    {
        SCOPED_TRACE("picker error");
        StemsSession s;
        FakeView view;
        FakeDialogs dialogs;
        dialogs.folder_answer =
            fail(ErrorKind::Other, "the folder picker failed (error 0x80004005)");
        // result(false): the output folder was not made for this take. The message names the
        // session folder as where the files still are.
        finish_stopped(s.result(false), true, view, dialogs);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text,
                  "Save As error: the folder picker failed (error 0x80004005)\n\nAny files that "
                  "were not moved are still in:\n" +
                      path_display(s.session));
        EXPECT_EQ(view.messages[0].caption, "Save As error");
        EXPECT_EQ(view.text(Control::Status), "Save As error.");
    }
}

TEST(FinishRecording, MarkersFollowTheFilesThroughNormalizeAndSaveAs) {
    struct Case {
        const char* typed;
        const char* first;
        const char* second;
        const char* label;
        bool old_label_replaced;  // the user confirmed replacing take.wav
    };
    const Case cases[] = {
        {"take.wav", "take.wav", "take_part2.wav", "take.markers.txt", true},
        {"take", "take_1.wav", "take_1_part2.wav", "take_1.markers.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        test::TempDir dir;
        const fs::path out = dir / "out";
        const fs::path chosen = dir / "chosen";
        fs::create_directory(out);
        fs::create_directory(chosen);
        test::write_bytes(chosen / "take.wav", {'o', 'l', 'd'});
        test::write_bytes(chosen / "take.markers.txt", {'o', 'l', 'd'});
        // A quiet mix of 1,200 frames in parts of 800.
        const FileList parts =
            test::write_recorded_parts(out / "recording_x.recpart", FLOAT_MONO, 1200, 800);
        ASSERT_EQ(parts.size(), 2u);
        // Markers at frames 100, 800 and 1000 at 8000 Hz: with parts of 800 and 400 frames, the
        // first falls in part one and the other two in part two.
        test::write_marker_log(out / "recording_x.markers.txt", 8000,
                               {{100, "Marker 1"}, {800, "Paused"}, {1000, "Marker 2"}});
        const auto label_text = test::read_bytes(out / "recording_x.markers.txt");
        FakeView view;
        view.choices = {0};  // normalize to peak
        FakeDialogs dialogs;
        dialogs.save_as_answer = chosen / c.typed;
        StopResult result = mixed(parts, 1, 2);
        result.output_dir = out;
        result.created = true;

        finish_stopped(result, true, view, dialogs);

        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text, "Normalized 2 file(s).");
        EXPECT_TRUE(view.text(Control::Status)
                        .starts_with("Saved 2 parts: " + path_display(chosen / c.first)))
            << view.text(Control::Status);
        const std::optional<test::SndfileView> first = test::sndfile_view(chosen / c.first);
        const std::optional<test::SndfileView> second = test::sndfile_view(chosen / c.second);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->frames, 800);
        EXPECT_EQ(first->cues, (std::vector<CuePoint>{{100, "Marker 1"}}));
        // Cue positions count from the start of each part: 800 becomes 0 and 1000 becomes 200 in
        // the second file.
        EXPECT_EQ(second->cues, (std::vector<CuePoint>{{0, "Paused"}, {200, "Marker 2"}}));
        EXPECT_NEAR(*measure_peak(chosen / c.second), 1.0f, 1e-4);
        // The label file went with them, and the emptied folder is gone.
        EXPECT_EQ(test::read_bytes(chosen / c.label), label_text);
        // The old take.markers.txt is overwritten only in the case where replacing take.wav was
        // confirmed.
        EXPECT_EQ(test::read_bytes(chosen / "take.markers.txt") == label_text,
                  c.old_label_replaced);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(FinishRecording, StemsKeepTheirMarkersAndTheLabelFileTakesAFreeName) {
    test::TempDir dir;
    const fs::path session = dir / "out" / "recording_x";
    const fs::path target = dir / "target";
    fs::create_directories(session);
    fs::create_directory(target);
    test::write_bytes(target / "markers.txt", {'o', 'l', 'd'});
    // loopback has 500 frames and mic 300, each in a single part because both are under 800.
    FileList files = test::write_recorded_parts(session / "loopback.recpart", FLOAT_MONO, 500, 800);
    const FileList mic = test::write_recorded_parts(session / "mic.recpart", FLOAT_MONO, 300, 800);
    files.insert(files.end(), mic.begin(), mic.end());
    test::write_marker_log(session / "markers.txt", 8000, {{250, "Marker 1"}, {400, "Marker 2"}});
    FakeView view;
    FakeDialogs dialogs;
    dialogs.folder_answer = std::optional<fs::path>(target);
    StopResult result = mixed(files, 2, 2);
    result.stems = true;

    finish_stopped(result, true, view, dialogs);

    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(test::read_bytes(target / "markers.txt"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    // The label file takes markers_1.txt and leaves the old markers.txt as it was.
    EXPECT_TRUE(fs::exists(target / "markers_1.txt"));
    EXPECT_EQ(test::sndfile_view(target / "loopback.wav")->cues,
              (std::vector<CuePoint>{{250, "Marker 1"}, {400, "Marker 2"}}));
    // Marker 2 at frame 400 lies past mic's 300 frames, so it is left out of mic's cues.
    EXPECT_EQ(test::sndfile_view(target / "mic.wav")->cues,
              (std::vector<CuePoint>{{250, "Marker 1"}}));
}

TEST(FinishRecording, ALabelFileItCouldNotFullyReadIsNamedInTheStatus) {
    test::TempDir dir;
    const fs::path part = recpart_with_peak(dir / "r.recpart", 0.9f);
    const std::string label = "?\n0.01\t0.01\tMarker 1\n";
    test::write_bytes(dir / "r.markers.txt", std::vector<std::uint8_t>(label.begin(), label.end()));
    FakeView view;
    FakeDialogs dialogs;
    finish_stopped(mixed({part}), false, view, dialogs);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(view.text(Control::Status),
              "Saved: " + path_display(wav_of(part)) + " (Markers in " +
                  path_display(dir / "r.markers.txt") +
                  ": line 1 is not a marker (start, end and label separated by tabs), left out)");
    EXPECT_EQ(test::sndfile_view(wav_of(part))->cues, (std::vector<CuePoint>{{80, "Marker 1"}}));
}

TEST(FinishRecording, ATakeSavedAsTheProgramEndsOpensNoMessageBox) {
    // Nobody would close it, and it would hold up the end of the session.
    test::TempDir dir;
    test::write_bytes(dir / "bad.recpart", {'x'});
    struct Case {
        const char* name;
        FileList files;
        const char* status;
    };
    const Case cases[] = {
        {"a file that cannot be finished", {dir / "bad.recpart"}, "Save error."},
        {"no files at all", {}, "No audio recorded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeView view;
        FakeDialogs dialogs;
        FinishingTake take;
        take.result = mixed(c.files);
        // unattended and closing: the take is finished as the program ends, so the outcome must
        // show in the status alone, without a message box.
        take.unattended = true;
        take.closing = true;
        finish_files(take);
        EXPECT_FALSE(conclude_take(take, view, dialogs).has_value());
        EXPECT_TRUE(view.messages.empty());
        EXPECT_EQ(view.text(Control::Status), c.status);
    }
}

TEST(FinishRecording, TheStatusNamesLostAudioOnceBesideDevicesAwayAndClockJumps) {
    using namespace std::chrono_literals;
    const SourceSpec mic = SourceSpec::default_microphone();
    const SourceSpec system = SourceSpec::system_audio();
    struct Case {
        const char* name;
        std::vector<SourceSpec> gapped;
        std::vector<SourceLoss> losses;
        std::chrono::nanoseconds jumped;
        std::string note;
    };
    // In the first case 2549 ms shows as 2.5 s and 12.4 s as 0m 12s, and Microphone is named only
    // in the lost note, not among the devices away. In the second, three losses are listed and the
    // fourth is counted as 1 more.
    const Case cases[] = {
        {"a loss where a device was away is named once, with its length",
         {mic, system},
         {{mic, 12s + 400ms, 2549ms}},
         0s,
         " (silence where a device was away: System audio) (lost: 2.5 s of Microphone at 0m "
         "12s)"},
        {"many losses, and a clock jump",
         {},
         {{system, 5s, 300ms}, {mic, 5s, 300ms}, {system, 65s, 1s}, {mic, 65s, 1s}},
         15s,
         " (lost: 0.3 s of System audio at 0m 5s, 0.3 s of Microphone at 0m 5s, 1.0 s of System "
         "audio at 1m 5s, 1 more) (0m 15s left out while the computer slept or the program was "
         "stopped)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path part = recpart_with_peak(dir / "r.recpart", 0.9f);
        StopResult result = mixed({part});
        result.gapped = c.gapped;
        result.losses = c.losses;
        result.jumped = c.jumped;
        FakeView view;
        FakeDialogs dialogs;
        finish_stopped(result, false, view, dialogs);
        EXPECT_EQ(view.text(Control::Status), "Saved: " + path_display(wav_of(part)) + c.note);
    }
}

TEST(MoveFile, ReplaceOrRefuseAnExistingDestination) {
    test::TempDir dir;
    test::write_bytes(dir / "a", {'a'});
    test::write_bytes(dir / "b", {'b'});
    // With replace false an existing destination is refused with AlreadyExists and the source is
    // kept.
    const auto refused = move_file(dir / "a", dir / "b", false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(refused.error().text, path_display(dir / "b") + " already exists");
    EXPECT_TRUE(fs::exists(dir / "a"));

    ASSERT_TRUE(move_file(dir / "a", dir / "b", true).has_value());
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(test::read_bytes(dir / "b"), (std::vector<std::uint8_t>{'a'}));

    // A source that does not exist fails with NotFound.
    const auto missing = move_file(dir / "gone", dir / "c", false);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

    // Another name for the same file (a hard link here, letter case on
    // Windows) is the file itself: nothing moves, nothing is deleted.
    fs::create_hard_link(dir / "b", dir / "b_link");
    ASSERT_TRUE(move_file(dir / "b", dir / "b_link", true).has_value());
    EXPECT_EQ(test::read_bytes(dir / "b"), (std::vector<std::uint8_t>{'a'}));
    EXPECT_EQ(test::read_bytes(dir / "b_link"), (std::vector<std::uint8_t>{'a'}));
}

}  // namespace
}  // namespace kestrune
