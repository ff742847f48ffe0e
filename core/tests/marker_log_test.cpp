/*
 * Checks the marker log, where MarkerLog::create opens or continues a text file and each append
 * writes one label-track line of start seconds, end seconds and label. read_marker_log and
 * read_marker_lines turn such lines back into frame positions at a given sample rate. The strict
 * reader fails on the first line that is not a marker, while the lenient one returns the markers
 * plus the numbers of the other lines. The tests cover the exact text written, frame round trips
 * at many rates, continuing a file cut by a crash, write failures, lines other editors produce,
 * and where marker_log_path puts the log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "session/marker_log.hpp"
#include "support/bytes.hpp"
#include "support/faulty_file.hpp"
#include "support/temp_dir.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes and copies them into a string, so the file's text can be compared
// with EXPECT_EQ.
std::string text_of(const fs::path& path) {
    const std::vector<std::uint8_t> b = test::read_bytes(path);
    return std::string(b.begin(), b.end());
}

// Writes the text byte for byte, with no line-ending or encoding change, so each case controls
// exactly what the reader sees.
void write_text(const fs::path& path, const std::string& text) {
    test::write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(MarkerLog, WritesLabelTrackLinesThatAnEditorAndTheReaderAgreeOn) {
    test::TempDir dir;
    const fs::path path = dir / "take.markers.txt";
    {
        Result<MarkerLog> log = MarkerLog::create(path, 44100);
        ASSERT_TRUE(log.has_value()) << log.error().text;
        // At 44100 Hz, frame 66150 is 66150 / 44100 = 1.5 s, so the line reads 1.500000 twice
        // because start and end are equal for a point marker.
        ASSERT_TRUE(log->append({66150, "Marker 1"}).has_value());
        // Frame 0 gives 0.000000, so the very start of the recording is a valid marker position.
        ASSERT_TRUE(log->append({0, "Paused"}).has_value());
        // Half a microsecond and more rounds up.
        ASSERT_TRUE(log->append({44100 * 3600 + 1, "Ünïcødé"}).has_value());
        // A tab or a line break would end the field or the line early.
        ASSERT_TRUE(log->append({7, "a\tb\nc\rd"}).has_value());
        // Each line is in the file as soon as append returns.
        EXPECT_EQ(text_of(path),
                  "1.500000\t1.500000\tMarker 1\n"
                  "0.000000\t0.000000\tPaused\n"
                  "3600.000023\t3600.000023\tÜnïcødé\n"
                  "0.000159\t0.000159\ta b c d\n");
    }
    // Reading converts seconds back to frames. 3600.000023 × 44100 = 158760001.01 returns the
    // written frame, and 0.000159 × 44100 = 7.01 gives 7 again. The label with control characters
    // comes back with spaces in place of the tab and line breaks.
    const Result<std::vector<Marker>> read = read_marker_log(path, 44100);
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(
        *read,
        (std::vector<Marker>{
            {66150, "Marker 1"}, {0, "Paused"}, {44100 * 3600 + 1, "Ünïcødé"}, {7, "a b c d"}}));
}

TEST(MarkerLog, EveryFrameSurvivesTheRoundTripAtEveryRate) {
    // Microsecond steps in the text are finer than one frame at every listed rate (at 192000 Hz a
    // frame is about 5.2 µs), so each frame can come back exactly. Frame 2 at 44100 Hz is written
    // as 0.000045 s, which is 1.98 frames, so the reader must round to the nearest frame rather
    // than truncate.
    const std::uint32_t rates[] = {8000, 22050, 44100, 48000, 88200, 96000, 176400, 192000};
    for (const std::uint32_t rate : rates) {
        SCOPED_TRACE(rate);
        test::TempDir dir;
        std::vector<Marker> written;
        // The first frames, the edges of the first seconds, and a day in.
        for (std::int64_t f = 0; f < 2000; ++f)
            written.push_back({f, ""});
        // s * rate + d covers three frames on either side of each whole second from 1 to 4, where
        // the fractional digits carry into the integer part.
        for (std::int64_t s = 1; s < 5; ++s) {
            for (std::int64_t d = -3; d <= 3; ++d)
                written.push_back({s * rate + d, ""});
        }
        // Converting rate to int64 keeps rate * 86400 from wrapping in 32 bits (192000 × 86400 =
        // 16,588,800,000). Frames that far in check that the text keeps full precision at large
        // times.
        const std::int64_t day = std::int64_t{rate} * 86400;
        for (std::int64_t f = day - 1000; f < day + 1000; ++f)
            written.push_back({f, ""});
        std::string text;
        for (const Marker& m : written)
            text += marker_line(m, rate);
        write_text(dir / "m.txt", text);
        const Result<std::vector<Marker>> read = read_marker_log(dir / "m.txt", rate);
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(*read, written);
    }
}

TEST(MarkerLog, AnExistingFileIsContinuedOnALineOfItsOwn) {
    test::TempDir dir;
    const fs::path path = dir / "markers.txt";
    // Cut inside its second line by a crash.
    write_text(path, "1.000000\t1.000000\tMarker 1\n2.0000");
    // The existing file ends without a line break, and one is added before Marker 3's line, so the
    // fragment stays on a line of its own instead of being glued to the new marker.
    Result<MarkerLog> log = MarkerLog::create(path, 1000);
    ASSERT_TRUE(log.has_value()) << log.error().text;
    ASSERT_TRUE(log->append({3000, "Marker 3"}).has_value());
    EXPECT_EQ(text_of(path),
              "1.000000\t1.000000\tMarker 1\n2.0000\n3.000000\t3.000000\tMarker 3\n");
    // The cut line is now a whole line that is not a marker: the strict
    // reader names it, the lenient one keeps both markers around it.
    const Result<std::vector<Marker>> strict = read_marker_log(path, 1000);
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error().text,
              "line 2 is not a marker (start, end and label separated by tabs)");
    // read_marker_lines does not fail on the fragment, and other_lines holds its 1-based line
    // number, 2.
    const Result<MarkerLines> lines = read_marker_lines(path, 1000);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->markers, (std::vector<Marker>{{1000, "Marker 1"}, {3000, "Marker 3"}}));
    EXPECT_EQ(lines->other_lines, (std::vector<std::size_t>{2}));
}

TEST(MarkerLog, AFailedWriteIsAnErrorAndEarlierMarkersStay) {
    test::TempDir dir;
    const fs::path path = dir / "markers.txt";
    const std::string first = "0.500000\t0.500000\tMarker 1\n";
    // The opener lets first.size() + 10 bytes through: the whole first line, then the 10 bytes
    // 1.000000, tab and 1 of the second line, after which the write fails.
    Result<MarkerLog> log = MarkerLog::create(
        path, 48000, test::faulty_opener({.fail_after_bytes = first.size() + 10}));
    ASSERT_TRUE(log.has_value()) << log.error().text;
    ASSERT_TRUE(log->append({24000, "Marker 1"}).has_value());
    const Result<void> failed = log->append({48000, "Marker 2"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "injected write failure");
    // After one failed write, later appends also fail and add nothing, as the file text below
    // shows.
    EXPECT_FALSE(log->append({96000, "Marker 3"}).has_value());
    log->close();
    // What the failure left is a cut last line: not a marker, not an error.
    EXPECT_EQ(text_of(path), first + "1.000000\t1");
    // The cut, unterminated last line is dropped without an error, so the marker written before
    // the failure is still read.
    EXPECT_EQ(read_marker_log(path, 48000), (std::vector<Marker>{{24000, "Marker 1"}}));

    // A missing parent folder is not created, so create reports NotFound, and a sample rate of 0
    // is refused with InvalidInput.
    EXPECT_EQ(MarkerLog::create(dir / "missing" / "m.txt", 48000).error().kind,
              ErrorKind::NotFound);
    EXPECT_EQ(MarkerLog::create(dir / "m.txt", 0).error().kind, ErrorKind::InvalidInput);
}

TEST(MarkerLog, ReadsWhatEditorsWriteAndNamesTheLineItCannot) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Marker> markers;
        const char* error;  // empty: read
    };
    // Every case reads at 1000 Hz, so seconds × 1000 is the expected frame, e.g. 0.5 gives 500.
    // Region lines keep only their start (0.5 to 2.25 gives 500), and a line without a label field
    // reads as an empty label. Lines starting with a backslash and a tab are skipped, and invalid
    // UTF-8 becomes U+FFFD. Trailing NULs and an unterminated cut line are ignored. Passing 18 to
    // std::string keeps the four NUL bytes, where the literal alone would stop at the first one.
    const Case cases[] = {
        {"empty", "", {}, ""},
        {"regions, CRLF, blank lines and a byte order mark",
         "\xEF\xBB\xBF"
         "0.5\t2.25\tverse\r\n\r\n1.000000\t1.000000\r\n",
         {{500, "verse"}, {1000, ""}},
         ""},
        {"frequency lines of a spectral label",
         "0.1\t0.2\tlow\n\\\t100.0\t2000.0\n",
         {{100, "low"}},
         ""},
        {"label with tabs", "0.002\t0.002\tone\ttwo\n", {{2, "one\ttwo"}}, ""},
        {"invalid UTF-8 in a label", "0.003\t0.003\tab\xFF\n", {{3, "ab\xEF\xBF\xBD"}}, ""},
        {"NULs a power cut left at the end",
         std::string("0.004\t0.004\tx\n\0\0\0\0", 18),
         {{4, "x"}},
         ""},
        {"cut last line", "0.005\t0.005\tx\n0.0", {{5, "x"}}, ""},
        {"unterminated last line that is whole",
         "0.005\t0.005\tx\n0.006\t0.006\ty",
         {{5, "x"}, {6, "y"}},
         ""},
        {"garbage",
         "0.001\t0.001\ta\nhello\n0.002\t0.002\tb\n",
         {},
         "line 2 is not a marker (start, end and label separated by tabs)"},
        {"negative time",
         "-1.0\t-1.0\tx\n",
         {},
         "line 1 is not a marker (start, end and label separated by tabs)"},
        {"comma decimal",
         "0,5\t0,5\tx\n",
         {},
         "line 1 is not a marker (start, end and label separated by tabs)"},
        {"not a number",
         "nan\tnan\tx\n",
         {},
         "line 1 is not a marker (start, end and label separated by tabs)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        write_text(dir / "m.txt", c.text);
        const Result<std::vector<Marker>> read = read_marker_log(dir / "m.txt", 1000);
        // A case that names an error must fail with InvalidData and exactly that text, and any
        // other case must read exactly the listed markers.
        if (*c.error) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind, ErrorKind::InvalidData);
            EXPECT_EQ(read.error().text, c.error);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error().text;
            EXPECT_EQ(*read, c.markers);
        }
    }
    test::TempDir dir;
    // A missing file is NotFound, kept apart from the InvalidData that bad content gives.
    EXPECT_EQ(read_marker_log(dir / "missing.txt", 1000).error().kind, ErrorKind::NotFound);
}

TEST(MarkerLog, LivesBesideTheSingleFileOrInTheSessionFolder) {
    const fs::path dir = fs::path("out");
    // In SingleFile mode the recording's extension, whatever it is, is replaced by .markers.txt in
    // the same folder. In both stem modes the given path is a folder, and the log is markers.txt
    // inside it.
    EXPECT_EQ(
        marker_log_path(RecordingMode::SingleFile, dir / "recording_2023-11-14_22-13.recpart"),
        dir / "recording_2023-11-14_22-13.markers.txt");
    EXPECT_EQ(marker_log_path(RecordingMode::SingleFile, dir / "take.wav"),
              dir / "take.markers.txt");
    EXPECT_EQ(marker_log_path(RecordingMode::StemsSilence, dir / "recording_x"),
              dir / "recording_x" / "markers.txt");
    EXPECT_EQ(marker_log_path(RecordingMode::StemsInstructed, dir / "recording_x"),
              dir / "recording_x" / "markers.txt");
}

}  // namespace
}  // namespace kestrune
