/*
 * Exercises the Windows side of turning crashed .recpart files into WAV files: replace_file's
 * one-step replacement, finalize_recpart's choice of a free name, and repair_directory passing
 * over a recording a RecpartWriter still holds open. Other cases check that non-ASCII folder and
 * file names survive into the console report, that markers logged during a recording become cue
 * points once it is closed and repaired, and that a directory ending in .recpart fails with
 * nothing changed. Each test builds its files in a TempDir from crashed_recpart fixtures or a live
 * writer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/console_repair.hpp"
#include "files/finalize.hpp"
#include "files/recpart_writer.hpp"
#include "files/wav_reader.hpp"
#include "io/file.hpp"
#include "session/marker_log.hpp"
#include "support/bytes.hpp"
#include "support/recpart_fixture.hpp"
#include "support/temp_dir.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::crashed_recpart;
using test::le32;
using test::read_bytes;
using test::write_bytes;

constexpr OutputFormat PCM16_STEREO{44100, 2, 16, false};

// Collects what run_console_repair writes to each stream so whole outputs can be compared.
class RecordingConsole final : public ConsoleOutput {
public:
    std::string out, err;
    void write_out(std::string_view text) override { out += text; }
    void write_err(std::string_view text) override { err += text; }
};

TEST(WinReplaceFile, ReplacesAnExistingTargetInOneStep) {
    test::TempDir dir;
    write_bytes(dir / "x.recpart", {'n', 'e', 'w'});
    write_bytes(dir / "x.wav", {'o', 'l', 'd', '!'});
    // The .recpart replaces the existing x.wav and is gone afterwards.
    const Result<void> r = replace_file(dir / "x.recpart", dir / "x.wav");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(read_bytes(dir / "x.wav"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(fs::exists(dir / "x.recpart"));
}

TEST(WinFinalize, CrashedRecpartBecomesAWav) {
    test::TempDir dir;
    write_bytes(dir / "x.recpart", crashed_recpart(PCM16_STEREO, 10'002));
    write_bytes(dir / "x.wav", {'k'});
    // x.wav already exists, so the result goes to x_1.wav and the old file keeps its single byte.
    const Result<fs::path> r = finalize_recpart(dir / "x.recpart");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, dir / "x_1.wav");
    const auto b = read_bytes(*r);
    ASSERT_EQ(b.size(), 10'046u);
    // The RIFF size is 36 more than the data size of 10'000 at offset 40, as a 44-byte header
    // gives; the file's 10'046 bytes are 2 more than 44 + 10'000.
    EXPECT_EQ(le32(b, 4), 10'036u);
    EXPECT_EQ(le32(b, 40), 10'000u);
    EXPECT_EQ(read_bytes(dir / "x.wav"), (std::vector<std::uint8_t>{'k'}));
}

TEST(WinRepair, FileStillBeingRecordedIsLeftAlone) {
    test::TempDir dir;
    write_bytes(dir / "old.recpart", crashed_recpart(PCM16_STEREO, 8));
    FileList files;
    auto writer = RecpartWriter::create(dir / "live.recpart", PCM16_STEREO);
    ASSERT_TRUE(writer.has_value()) << writer.error().text;
    // 6000 samples at 2 bytes each give the 12'000 data bytes checked after flush.
    const std::vector<float> block(6000, 0.25f);  // more than the buffer holds
    ASSERT_TRUE(writer->write_block(block, dir / "live_part2.recpart", files).has_value());
    ASSERT_TRUE(writer->flush().has_value());
    const auto before = read_bytes(dir / "live.recpart");
    ASSERT_EQ(before.size(), 44u + 12'000u);

    // Runs while writer still holds live.recpart open.
    const std::vector<RepairResult> results = repair_directory(dir.path());

    ASSERT_EQ(results.size(), 2u);
    for (const RepairResult& r : results) {
        if (r.path.filename() == "live.recpart") {
            // Passed by, not failed: the sharing rules tell a live file.
            EXPECT_TRUE(r.in_use);
            EXPECT_FALSE(r.outcome.has_value());
        } else {
            ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().text;
            EXPECT_EQ(*r.outcome, dir / "old.wav");
        }
    }
    // The live file's bytes are unchanged and no WAV was made for it.
    EXPECT_EQ(read_bytes(dir / "live.recpart"), before);
    EXPECT_FALSE(fs::exists(dir / "live.wav"));

    // The writer carries on as if nothing had happened.
    ASSERT_TRUE(writer->write_block(block, dir / "live_part2.recpart", files).has_value());
    ASSERT_TRUE(writer->finish().has_value());
    writer->close();
    // Two blocks of 6000 samples give 24'000 data bytes once finish writes the header.
    EXPECT_EQ(le32(read_bytes(dir / "live.recpart"), 40), 24'000u);
}

TEST(WinRepair, NonAsciiNamesRoundTrip) {
    test::TempDir dir;
    // Folder "Aufnahmen ü 日本", file "Take ☕ 😀.recpart".
    const std::string folder_utf8 = "Aufnahmen \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC";
    const std::string stem_utf8 = "Take \xE2\x98\x95 \xF0\x9F\x98\x80";
    const fs::path folder = dir / path_from_utf8(folder_utf8);
    ASSERT_TRUE(fs::create_directory(folder));
    write_bytes(folder / path_from_utf8(stem_utf8 + ".recpart"), crashed_recpart(PCM16_STEREO, 4));

    RecordingConsole console;
    run_console_repair(folder, console);

    // The report shows the path with backslash separators and the UTF-8 names unchanged.
    const std::string shown = path_display(dir.path()) + "\\" + folder_utf8 + "\\" + stem_utf8;
    EXPECT_EQ(console.out, "Repaired: " + shown + ".recpart -> " + shown + ".wav\n");
    EXPECT_EQ(console.err, "");
    // A 44-byte header plus the 4 data bytes of the fixture.
    EXPECT_EQ(read_bytes(folder / path_from_utf8(stem_utf8 + ".wav")).size(), 48u);
}

TEST(WinRepair, MarkersOfARunningRecordingReachItsFileOnceItEnds) {
    test::TempDir dir;
    const fs::path first = dir / path_from_utf8("Take \xE2\x98\x95.recpart");
    // The label file sits beside the first .recpart and is named after its stem.
    const fs::path labels = marker_log_path(RecordingMode::SingleFile, first);
    EXPECT_EQ(path_display(labels.filename()), "Take \xE2\x98\x95.markers.txt");
    auto writer = RecpartWriter::create(first, PCM16_STEREO);
    ASSERT_TRUE(writer.has_value()) << writer.error().text;
    Result<MarkerLog> log = MarkerLog::create(labels, 44100);
    ASSERT_TRUE(log.has_value()) << log.error().text;
    FileList files;
    const std::vector<float> block(6000, 0.25f);
    ASSERT_TRUE(writer->write_block(block, dir / "unused.recpart", files).has_value());
    ASSERT_TRUE(log->append({100, "Marker 1"}).has_value());
    ASSERT_TRUE(writer->flush().has_value());

    // While both are open the label file can be read, and the recording is
    // passed by.
    EXPECT_EQ(read_marker_log(labels, 44100), (std::vector<Marker>{{100, "Marker 1"}}));
    // With both files open, the only .recpart is reported in use and is not repaired.
    const std::vector<RepairResult> live = repair_directory(dir.path());
    ASSERT_EQ(live.size(), 1u);
    EXPECT_TRUE(live[0].in_use);

    // A marker added after the in-use pass must still reach the WAV.
    ASSERT_TRUE(log->append({3000, "Paused"}).has_value());
    ASSERT_TRUE(writer->finish().has_value());
    writer->close();
    log->close();
    const std::vector<RepairResult> done = repair_directory(dir.path());
    ASSERT_EQ(done.size(), 1u);
    ASSERT_TRUE(done[0].outcome.has_value()) << done[0].outcome.error().text;
    Result<WavReader> reader = WavReader::open(*done[0].outcome);
    ASSERT_TRUE(reader.has_value()) << reader.error().text;
    // 6000 samples over 2 channels give 3000 frames; the second marker sits at that final
    // position.
    EXPECT_EQ(reader->frames(), 3000u);
    EXPECT_EQ(reader->cue_points(), (std::vector<CuePoint>{{100, "Marker 1"}, {3000, "Paused"}}));
}

// (The read-only attribute is not tested here: wine run as root ignores it.)
TEST(WinRepair, DirectoryNamedRecpartFailsUntouched) {
    test::TempDir dir;
    ASSERT_TRUE(fs::create_directory(dir / "folder.recpart"));
    write_bytes(dir / "folder.recpart" / "inner.recpart", crashed_recpart(PCM16_STEREO, 4));

    // A directory cannot be finalized as a .recpart; the failure is reported as PermissionDenied.
    const std::vector<RepairResult> results = repair_directory(dir.path());

    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].outcome.has_value());
    EXPECT_EQ(results[0].outcome.error().kind, ErrorKind::PermissionDenied)
        << results[0].outcome.error().text;
    // The folder and its inner file stay in place and no folder.wav is written.
    EXPECT_TRUE(fs::is_directory(dir / "folder.recpart"));
    EXPECT_TRUE(fs::exists(dir / "folder.recpart" / "inner.recpart"));
    EXPECT_FALSE(fs::exists(dir / "folder.wav"));
}

}  // namespace
}  // namespace kestrune
