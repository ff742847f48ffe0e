/*
 * Checks that finishing and repairing recordings carries the marker log into each resulting .wav
 * as cue points, placed at frames counted from that file's own start. Each test builds .recpart
 * parts and a label file with the recpart and marker fixtures. It then runs finalize_recordings or
 * repair_directory and reads the results back through the sample library. Parts split a
 * recording's timeline, while stems each cover the whole timeline, or the stretch an instructions
 * file gives them. Damaged label files or cue chunks may lose markers but must never fail or alter
 * the audio.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/finalize.hpp"
#include "session/instructions_writer.hpp"
#include "support/bytes.hpp"
#include "support/marker_fixture.hpp"
#include "support/recpart_fixture.hpp"
#include "support/sndfile_cues.hpp"
#include "support/temp_dir.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::frames_of;
using test::read_bytes;
using test::write_bytes;

// A stereo 16-bit frame is 4 bytes, and a mono 24-bit frame is 3 bytes, so the crashed_recpart
// byte counts below are written as frame size times frame count.
constexpr OutputFormat PCM16_STEREO{48000, 2, 16, false};
constexpr OutputFormat PCM24_MONO{48000, 1, 24, false};

// Every path finished, each with the frames and cue frames the sample
// library reads from it.
std::map<std::string, std::pair<std::int64_t, std::vector<std::uint32_t>>> read_back(
    const std::vector<RepairResult>& results) {
    // The map is keyed by file name alone, so each test keeps its result names unique across
    // folders.
    std::map<std::string, std::pair<std::int64_t, std::vector<std::uint32_t>>> seen;
    for (const RepairResult& r : results) {
        // gtest streams the message only when the check fails, so error() is read only when there
        // is no outcome; the same holds for *markers_problem on the next line.
        EXPECT_TRUE(r.outcome.has_value())
            << path_display(r.path) << ": " << r.outcome.error().text;
        EXPECT_FALSE(r.markers_problem) << *r.markers_problem;
        // A failed result adds no entry, so the map comparison in the calling test fails as well.
        if (!r.outcome)
            continue;
        const std::optional<test::SndfileView> view = test::sndfile_view(*r.outcome);
        EXPECT_TRUE(view.has_value()) << path_display(*r.outcome);
        if (view)
            seen[r.outcome->filename().string()] = {view->frames, frames_of(view->cues)};
    }
    return seen;
}

using Seen = std::map<std::string, std::pair<std::int64_t, std::vector<std::uint32_t>>>;

// A marker on a part boundary goes to the later part at frame 0. A marker at the recording's very
// end stays at the last part's end frame, and one past the end is dropped.
TEST(FinalizeRecordings, EachPartGetsTheMarkersItHoldsAtItsOwnFrames) {
    test::TempDir dir;
    // 250 frames in parts of 100: 100, 100, 50.
    const FileList parts = test::write_recorded_parts(dir / "rec.recpart", PCM16_STEREO, 250, 100);
    ASSERT_EQ(parts.size(), 3u);
    // Cue positions are in frames at 48000 Hz; the label file is kept beside the first part under
    // the recording's name.
    test::write_marker_log(dir / "rec.markers.txt", 48000,
                           {{0, "Marker 1"},
                            {99, "Marker 2"},
                            {100, "Paused"},  // where part 2 begins
                            {150, "Marker 3"},
                            {249, "Marker 4"},
                            {250, "Paused"},  // the very end
                            {251, "beyond"}});

    // false is the single-recording call; the stems test passes true with a session-wide
    // markers.txt.
    const std::vector<RepairResult> results = finalize_recordings(parts, false);

    // One result per input part, in the order given.
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(results[i].path, parts[i]);
    // Part 2 spans frames 100..199, so 100→0 and 150→50. Part 3 spans 200..249, so 249→49 and the
    // end marker 250→50, while 251 is dropped.
    EXPECT_EQ(read_back(results), (Seen{{"rec.wav", {100, {0, 99}}},
                                        {"rec_part2.wav", {100, {0, 50}}},
                                        {"rec_part3.wav", {50, {49, 50}}}}));
    // The labels travel with the frames: part 2 gets "Paused" at 0 and "Marker 3" at 50.
    const std::optional<test::SndfileView> second = test::sndfile_view(dir / "rec_part2.wav");
    EXPECT_EQ(second->cues, (std::vector<CuePoint>{{0, "Paused"}, {50, "Marker 3"}}));
    // The label file stays beside the recording, for an editor to import.
    EXPECT_TRUE(fs::exists(dir / "rec.markers.txt"));
}

// Without instructions every stem starts at frame 0 and keeps the markers inside its own length.
// With instructions a stem covers only its stated stretch, and its end frame can take a cue.
TEST(FinalizeRecordings, StemsSpanTheRecordingAndInstructedSegmentsTheirStretch) {
    const std::vector<Marker> markers = {{0, "Marker 1"},   {60, "Marker 2"},  {150, "Paused"},
                                         {300, "Marker 3"}, {450, "Marker 4"}, {599, "Marker 5"}};
    struct Case {
        const char* name;
        bool instructed;
        Seen expected;
    };
    // Uninstructed, mic's 100 frames keep 0 and 60 but not 150. Instructed, mic starts at 50, so
    // 60→10 and 150→100. mic_2 starts at 400, so only 450→50 falls inside it.
    const Case cases[] = {
        {"silence-padded stems",
         false,
         {{"loopback.wav", {300, {0, 60, 150}}},
          {"loopback_part2.wav", {300, {0, 150, 299}}},
          // Stems of the same timeline from frame 0, shorter ones too.
          {"mic.wav", {100, {0, 60}}},
          {"mic_2.wav", {100, {0, 60}}}}},
        {"instructed stems",
         true,
         {{"loopback.wav", {300, {0, 60, 150}}},
          {"loopback_part2.wav", {300, {0, 150, 299}}},
          // mic runs from 50 to 150: its end is a place too.
          {"mic.wav", {100, {10, 100}}},
          // mic_2 from 400 to 500.
          {"mic_2.wav", {100, {50}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path session = dir / "recording_1";
        fs::create_directory(session);
        FileList files =
            test::write_recorded_parts(session / "loopback.recpart", PCM24_MONO, 600, 300);
        ASSERT_EQ(files.size(), 3u);  // the roll-over after the last frame made an empty part
        // Dropping the empty part from both the list and the disk leaves two 300-frame loopback
        // parts: 150 stays 150 in the first, and 450→150 and 599→299 in the second.
        files.pop_back();
        fs::remove(session / "loopback_part3.recpart");
        // A part size of 1000 frames keeps each 100-frame stem in a single part.
        for (const char* stem : {"mic", "mic_2"}) {
            const FileList mic = test::write_recorded_parts(
                session / (std::string(stem) + ".recpart"), PCM16_STEREO, 100, 1000);
            files.insert(files.end(), mic.begin(), mic.end());
        }
        // Each line after the header gives a stem's starting frame on the shared timeline.
        if (c.instructed) {
            Result<InstructionsWriter> iw =
                InstructionsWriter::create(session / "instructions.txt");
            ASSERT_TRUE(iw.has_value());
            ASSERT_TRUE(iw->write(instructions_header(48000) + "0 loopback\n50 mic\n400 mic_2\n")
                            .has_value());
        }
        test::write_marker_log(session / "markers.txt", 48000, markers);

        // Each stem gets the same session-wide markers, placed on its own frames.
        EXPECT_EQ(read_back(finalize_recordings(files, true)), c.expected);
    }
}

TEST(RepairDirectory, RestoresMarkersAfterAKill) {
    test::TempDir dir;
    // A single recording killed mid-way: the header still says "no audio".
    write_bytes(dir / "recording_1.recpart", test::crashed_recpart(PCM16_STEREO, 4 * 1000 + 3));
    test::write_marker_log(dir / "recording_1.markers.txt", 48000,
                           {{10, "Marker 1"}, {500, "Paused"}, {1000, "Marker 2"}});
    // A stems session killed the same way, in its folder.
    fs::create_directory(dir / "recording_2");
    // 21 bytes are 7 mono 24-bit frames, and 36 bytes are 9 stereo 16-bit frames. The session's
    // one marker at 3 lands in both stems.
    write_bytes(dir / "recording_2" / "mic.recpart", test::crashed_recpart(PCM24_MONO, 3 * 7));
    write_bytes(dir / "recording_2" / "loopback.recpart",
                test::crashed_recpart(PCM16_STEREO, 4 * 9));
    test::write_marker_log(dir / "recording_2" / "markers.txt", 48000, {{3, "Marker 1"}});
    // One without markers.
    write_bytes(dir / "other.recpart", test::crashed_recpart(PCM16_STEREO, 8));

    const std::vector<RepairResult> results = repair_directory(dir.path());

    EXPECT_EQ(read_back(results), (Seen{{"recording_1.wav", {1000, {10, 500, 1000}}},
                                        {"other.wav", {2, {}}},
                                        {"mic.wav", {7, {3}}},
                                        {"loopback.wav", {9, {3}}}}));
    // Every sample that reached the disk is still there, unchanged.
    const auto crashed = test::crashed_recpart(PCM16_STEREO, 4 * 1000 + 3);
    const auto repaired = read_bytes(dir / "recording_1.wav");
    // The audio bytes from the header end up to the cut frame match the crashed file exactly.
    EXPECT_TRUE(std::equal(crashed.begin() + 44, crashed.end() - 3, repaired.begin() + 44));
    // The data size counts whole frames only: 1000 × 4 = 4000.
    EXPECT_EQ(test::le32(repaired, 40), 4000u);
}

// The header's data size, not the file's length, decides where the audio ends, so trailing cue
// chunks never count as frames. Markers come from the label file when present, or else from intact
// chunks in the file.
TEST(RepairDirectory, ChunksAfterTheAudioAreNeverTakenForAudio) {
    // Finished with its cue points, then a crash before the rename: the file
    // is still a .recpart, and its header states the audio's size.
    const auto finished_recpart = [](const fs::path& dir) {
        const FileList parts =
            test::write_recorded_parts(dir / "rec.recpart", PCM24_MONO, 301, 1000);
        test::write_marker_log(dir / "rec.markers.txt", 48000, {{5, "Marker 1"}, {301, "Paused"}});
        const std::vector<RepairResult> done = finalize_recordings(parts, false);
        EXPECT_TRUE(done.at(0).outcome.has_value());
        fs::rename(dir / "rec.wav", dir / "rec.recpart");
        return read_bytes(dir / "rec.recpart");
    };
    struct Case {
        const char* name;
        std::size_t cut;  // bytes taken off the end (a cut cue write)
        bool keep_label;  // the label file is still there
        std::vector<std::uint32_t> cues;
    };
    // Cutting 30 bytes damages the trailing chunks. The label file still restores both cues, but
    // with no label file nothing is left to restore, and the audio is still repaired.
    const Case cases[] = {
        {"whole", 0, true, {5, 301}},
        {"cue chunks cut short", 30, true, {5, 301}},
        {"label file gone: the cue points in the file are all that is left", 0, false, {5, 301}},
        {"cut short and no label file", 30, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::vector<std::uint8_t> bytes = finished_recpart(dir.path());
        // 44 header bytes plus 301 mono 24-bit frames of 3 bytes: 947.
        const std::size_t audio_end = 44 + 3 * 301;
        bytes.resize(bytes.size() - c.cut);
        write_bytes(dir / "rec.recpart", bytes);
        if (!c.keep_label)
            fs::remove(dir / "rec.markers.txt");

        const std::vector<RepairResult> results = repair_directory(dir.path());

        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(read_back(results), (Seen{{"rec.wav", {301, c.cues}}}));
        const auto repaired = read_bytes(dir / "rec.wav");
        // 903 is the stated data size, which excludes the chunk bytes that follow the audio.
        EXPECT_EQ(test::le32(repaired, 40), 3u * 301);
        // The check starts at byte 8 because the RIFF size at 4..7 may be rewritten; everything
        // from there to the end of the audio is kept.
        EXPECT_TRUE(std::equal(bytes.begin() + 8, bytes.begin() + audio_end, repaired.begin() + 8));
        // Fresh cue chunks are written after the audio, so the file never shrinks.
        EXPECT_GE(repaired.size(), bytes.size());
    }
}

TEST(RepairDirectory, PartsFinishedBeforeACrashStillPlaceTheRest) {
    test::TempDir dir;
    const FileList parts = test::write_recorded_parts(dir / "rec.recpart", PCM16_STEREO, 250, 100);
    test::write_marker_log(dir / "rec.markers.txt", 48000, {{120, "Marker 1"}, {230, "Marker 2"}});
    // The first part became rec.wav before the machine went down.
    ASSERT_TRUE(finalize_recordings(FileList{parts[0]}, false).at(0).outcome.has_value());

    EXPECT_EQ(read_back(repair_directory(dir.path())),
              (Seen{{"rec_part2.wav", {100, {20}}}, {"rec_part3.wav", {50, {30}}}}));
}

// A bad line is dropped and reported, and the rest of the label file is still used. When the label
// file cannot be read at all, no markers are restored, but the audio still becomes rec.wav.
TEST(RepairDirectory, ADamagedLabelFileNeverFailsTheAudio) {
    struct Case {
        const char* name;
        const char* label;  // nullptr: a folder stands where the label file should be
        std::vector<std::uint32_t> cues;
        std::string problem;  // after "Markers in <label file>"
    };
    // The label times are in seconds: 0.001 s at 48000 Hz is frame 48, and 0.002 s is frame 96.
    const Case cases[] = {
        {"a damaged line",
         "0.001\t0.001\tMarker 1\n#?!\n0.002\t0.002\tMarker 2\n",
         {48, 96},
         ": line 2 is not a marker (start, end and label separated by tabs), left out"},
        {"several",
         "x\ny\n0.001\t0.001\tMarker 1\n",
         {48},
         ": line 1 is not a marker (start, end and label separated by tabs) (and 1 more), left "
         "out"},
        {"not a file", nullptr, {}, " not restored: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // 800 bytes are 200 stereo 16-bit frames.
        write_bytes(dir / "rec.recpart", test::crashed_recpart(PCM16_STEREO, 4 * 200));
        if (c.label) {
            const std::string text = c.label;
            write_bytes(dir / "rec.markers.txt",
                        std::vector<std::uint8_t>(text.begin(), text.end()));
        } else {
            fs::create_directory(dir / "rec.markers.txt");
        }

        const std::vector<RepairResult> results = repair_directory(dir.path());

        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0].outcome.has_value()) << results[0].outcome.error().text;
        ASSERT_TRUE(results[0].markers_problem.has_value());
        // The report starts with "Markers in", then the label file's path, then the case's text.
        const std::string head = "Markers in " + path_display(dir / "rec.markers.txt") + c.problem;
        EXPECT_TRUE(results[0].markers_problem->starts_with(head)) << *results[0].markers_problem;
        const std::optional<test::SndfileView> view = test::sndfile_view(dir / "rec.wav");
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->frames, 200);
        EXPECT_EQ(frames_of(view->cues), c.cues);
    }
}

}  // namespace
}  // namespace kestrune
