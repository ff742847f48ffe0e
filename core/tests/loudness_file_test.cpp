/*
 * Tests file loudness measurement, loudness normalization and the console loudness command, all
 * against WAV files written during each test. tone builds interleaved sine samples, and write_tone
 * either quantizes them to integers or writes them as float, as the WavSpec says. The three specs
 * vary bit depth, rate and channel count. Each test writes into a TempDir, runs
 * measure_file_loudness, normalize_loudness or run_console_loudness, then checks the result and
 * the bytes left on disk. RecordingConsole gathers the console's out and err text for comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "cli/console_loudness.hpp"
#include "files/normalize_loudness.hpp"
#include "loudness/file_loudness.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_fixture.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::WavSpec;

// A 1 kHz sine at dbfs in every channel, with an optional burst at burst_dbfs
// (10 ms, half-way) that lifts the true peak but hardly the loudness.
std::vector<double> tone(const WavSpec& spec, double seconds, double dbfs,
                         std::optional<double> burst_dbfs = std::nullopt) {
    // Frames are truncated toward zero, so 0.3 s at 44.1 kHz gives 13230 and 0 s gives none.
    const auto frames = static_cast<std::size_t>(seconds * spec.sample_rate);
    const std::size_t burst_at = frames / 2;
    // The burst lasts sample_rate / 100 frames, 10 ms, for example 480 frames at 48 kHz.
    const std::size_t burst_end = burst_at + spec.sample_rate / 100;
    std::vector<double> out;
    for (std::size_t f = 0; f < frames; ++f) {
        // The burst level applies only when one is given and f falls inside the burst.
        const double db = burst_dbfs && f >= burst_at && f < burst_end ? *burst_dbfs : dbfs;
        // dBFS becomes amplitude as 10^(db/20), so -20 gives 0.1.
        const double s =
            std::pow(10.0, db / 20) *
            std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(f) / spec.sample_rate);
        // The same sample goes into every channel, interleaved frame by frame.
        out.insert(out.end(), spec.channels, s);
    }
    return out;
}

fs::path write_tone(const fs::path& path, const WavSpec& spec, double seconds, double dbfs,
                    std::optional<double> burst_dbfs = std::nullopt) {
    const std::vector<double> samples = tone(spec, seconds, dbfs, burst_dbfs);
    if (spec.is_float)
        return test::write_float_wav(path, spec, samples);
    std::vector<std::int32_t> ints;
    // Full scale is 2^(bits-1) - 1, which is 32767 for 16 bits and 8388607 for 24 bits.
    const double fs = std::ldexp(1.0, spec.bits_per_sample - 1) - 1;
    for (double s : samples)
        ints.push_back(static_cast<std::int32_t>(std::lround(s * fs)));
    return test::write_int_wav(path, spec, ints);
}

const WavSpec MONO16_22K{.channels = 1, .sample_rate = 22050, .bits_per_sample = 16};
const WavSpec STEREO24_44K{.channels = 2, .sample_rate = 44100, .bits_per_sample = 24};
const WavSpec FLOAT_48K{
    .channels = 2, .sample_rate = 48000, .bits_per_sample = 32, .is_float = true};

class RecordingConsole final : public ConsoleOutput {
public:
    std::string out, err;
    void write_out(std::string_view text) override { out += text; }
    void write_err(std::string_view text) override { err += text; }
};

// A sine's loudness is its level, -3 dB for one channel; its true peak is its crest.
TEST(FileLoudness, ASineReadsAlikeAtEveryDepthAndRate) {
    test::TempDir dir;
    struct Case {
        const char* name;
        WavSpec spec;
        double lufs;
    };
    // A stereo sine's loudness equals its level; the mono file reads 3 dB lower. Its true peak is
    // its crest, -20, in every case, and a steady tone has a range of 0.
    const Case cases[] = {
        {"16-bit mono 22.05 kHz", MONO16_22K, -23.0},
        {"24-bit stereo 44.1 kHz", STEREO24_44K, -20.0},
        {"32-bit float stereo 48 kHz", FLOAT_48K, -20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = write_tone(dir / "tone.wav", c.spec, 3, -20);
        Result<FileLoudness> l = measure_file_loudness(file);
        ASSERT_TRUE(l.has_value()) << l.error().text;
        EXPECT_NEAR(l->integrated_lufs, c.lufs, 0.1);
        EXPECT_NEAR(l->true_peak_dbtp, -20.0, 0.1);
        EXPECT_NEAR(l->range_lu, 0.0, 0.1);
    }
}

TEST(FileLoudness, SaysWhyAFileHasNoLoudness) {
    test::TempDir dir;
    const fs::path text = dir / "notes.wav";
    test::write_bytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    // At -80 dBFS the tone stays under the -70 LUFS gate.
    const fs::path silent = write_tone(dir / "silent.wav", MONO16_22K, 2, -80);
    // 0.3 s is under the 0.4 s minimum, and the 0 s file has no frames at all.
    const fs::path short_tone = write_tone(dir / "short.wav", STEREO24_44K, 0.3, -20);
    const fs::path empty = write_tone(dir / "empty.wav", FLOAT_48K, 0, -20);
    struct Case {
        fs::path file;
        std::string error;
    };
    const Case cases[] = {
        {silent, "silent, nothing louder than -70 LUFS"},
        {short_tone, "too short to measure its loudness, less than 0.4 seconds"},
        {empty, "too short to measure its loudness, less than 0.4 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        Result<FileLoudness> l = measure_file_loudness(c.file);
        ASSERT_FALSE(l.has_value());
        EXPECT_EQ(l.error().text, c.error);
    }
    // Only failure is checked for these two, not their message text.
    EXPECT_FALSE(measure_file_loudness(text).has_value());
    EXPECT_FALSE(measure_file_loudness(dir / "missing.wav").has_value());
}

TEST(NormalizeLoudness, ReachesTheTargetUnlessTheCeilingStopsIt) {
    test::TempDir dir;
    struct Case {
        const char* name;
        WavSpec spec;
        double dbfs;
        std::optional<double> burst_dbfs;
        double target;
        double lufs_after;
        double dbtp_after;
        bool held;
    };
    // Worked cases: -26 lifted 10 dB reaches -16 with its peak at -16. Mono -6 dBFS reads -9 LUFS,
    // and lowering it 14 dB gives -23 with the peak at -20. The burst raises loudness to about -23
    // with a true peak of -4, so the gain stops at +3 on reaching the -1 dBTP ceiling, giving -20.
    // A -0.5 dBTP crest already lies over the ceiling, so the file is left at -3.5 LUFS.
    const Case cases[] = {
        {"quiet voice lifted to a podcast's -16", STEREO24_44K, -26, {}, -16, -16.0, -16.0, false},
        {"loud mono lowered to broadcast's -23", MONO16_22K, -6, {}, -23, -23.0, -20.0, false},
        {"a burst stops the lift at -1 dBTP", FLOAT_48K, -24, -4.0, -14, -20.0, -1.0, true},
        {"a peak over the ceiling already is not lifted",
         MONO16_22K,
         -0.5,
         {},
         0,
         -3.5,
         -0.5,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = write_tone(dir / "take.wav", c.spec, 4, c.dbfs, c.burst_dbfs);
        Result<LoudnessNormalized> done = normalize_loudness(file, c.target);
        ASSERT_TRUE(done.has_value()) << done.error().text;
        EXPECT_EQ(done->held_by_ceiling, c.held);
        EXPECT_NEAR(done->after.integrated_lufs, c.lufs_after, 0.15);
        EXPECT_NEAR(done->after.true_peak_dbtp, c.dbtp_after, 0.1);
        // The file on disk says the same as the report.
        Result<FileLoudness> now = measure_file_loudness(file);
        ASSERT_TRUE(now.has_value());
        EXPECT_NEAR(now->integrated_lufs, done->after.integrated_lufs, 0.02);
        EXPECT_NEAR(now->true_peak_dbtp, done->after.true_peak_dbtp, 0.02);
        if (!c.held) {
            EXPECT_NEAR(now->integrated_lufs, c.target, 0.1);
        }
        // Normalizing keeps the channel count, rate and bit depth.
        const auto format = test::read_wav(file);
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(format->channels, c.spec.channels);
        EXPECT_EQ(format->sample_rate, c.spec.sample_rate);
        EXPECT_EQ(format->valid_bits, c.spec.bits_per_sample);
    }
}

TEST(NormalizeLoudness, FailuresLeaveTheFileByteForByte) {
    test::TempDir dir;
    const fs::path text = dir / "notes.wav";
    test::write_bytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    const fs::path silent = write_tone(dir / "silent.wav", MONO16_22K, 2, -90);
    const fs::path short_tone = write_tone(dir / "short.wav", FLOAT_48K, 0.2, -20);
    const fs::path good = write_tone(dir / "good.wav", STEREO24_44K, 2, -30);
    // A replace step that always fails, so the last case fails only at the moment the file would
    // be swapped in.
    FileOps refusing;
    refusing.replace = [](const fs::path&, const fs::path&) -> Result<void> {
        return fail(ErrorKind::PermissionDenied, "Access is denied.");
    };
    struct Case {
        fs::path file;
        FileOps ops;
    };
    // The text, silent and short files use default FileOps; only the good file gets the refusing
    // replace.
    const Case cases[] = {{text, {}}, {silent, {}}, {short_tone, {}}, {good, refusing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const std::vector<std::uint8_t> before = test::read_bytes(c.file);
        EXPECT_FALSE(normalize_loudness(c.file, -16, c.ops).has_value());
        EXPECT_EQ(test::read_bytes(c.file), before);
        fs::path temp = c.file;
        // After a failure no good.wav.tmp or similar temporary file may be left beside the input.
        EXPECT_FALSE(fs::exists(temp.replace_extension("wav.tmp")));
    }
}

TEST(ConsoleLoudness, OneLinePerFileAndAFailureDoesNotStopTheRest) {
    test::TempDir dir;
    const fs::path a = write_tone(dir / "a.wav", STEREO24_44K, 2, -26);
    const fs::path b = write_tone(dir / "b.wav", FLOAT_48K, 2, -24, -4.0);
    const fs::path text = dir / "notes.txt";
    test::write_bytes(text, {'h', 'i', '\n'});
    const fs::path silent = write_tone(dir / "silent.wav", MONO16_22K, 1, -90);
    const std::vector<std::string> files = {path_display(a), path_display(text), path_display(b),
                                            path_display(silent)};

    RecordingConsole measured;
    // The exit code is 1 when any file fails, but every file is still reported.
    EXPECT_EQ(run_console_loudness(files, std::nullopt, measured), 1);
    // Measured lines go to out in input order; failures go only to err.
    EXPECT_EQ(measured.out,
              path_display(a) +
                  ": -26.0 LUFS integrated, -26.0 dBTP true peak, 0.0 LU loudness range\n" +
                  path_display(b) +
                  ": -22.0 LUFS integrated, -4.0 dBTP true peak, 0.0 LU loudness range\n");
    EXPECT_TRUE(measured.err.starts_with(path_display(text) + ": ")) << measured.err;
    EXPECT_TRUE(measured.err.ends_with("\n" + path_display(silent) +
                                       ": silent, nothing louder than -70 LUFS\n"))
        << measured.err;
    // Two error lines, one for the text file and one for the silent file.
    EXPECT_EQ(std::count(measured.err.begin(), measured.err.end(), '\n'), 2);

    const std::vector<std::uint8_t> text_before = test::read_bytes(text);
    RecordingConsole normalized;
    // Normalizing rewrites a.wav and b.wav on disk, so later reads see their new levels.
    EXPECT_EQ(run_console_loudness(files, -16.0, normalized), 1);
    EXPECT_EQ(normalized.out, "Normalized: " + path_display(a) + ": -16.0 LUFS, -16.0 dBTP\n" +
                                  "Normalized: " + path_display(b) +
                                  ": -19.0 LUFS, -1.0 dBTP (held back by the -1 dBTP ceiling)\n");
    EXPECT_EQ(std::count(normalized.err.begin(), normalized.err.end(), '\n'), 2);
    // The file that failed is left byte for byte.
    EXPECT_EQ(test::read_bytes(text), text_before);

    RecordingConsole all_good;
    // a.wav now reads -16 because the normalizing run above rewrote it, and with no failures the
    // exit code is 0.
    EXPECT_EQ(run_console_loudness({path_display(a)}, std::nullopt, all_good), 0);
    EXPECT_EQ(
        all_good.out,
        path_display(a) + ": -16.0 LUFS integrated, -16.0 dBTP true peak, 0.0 LU loudness range\n");
    EXPECT_EQ(all_good.err, "");
}

}  // namespace
}  // namespace kestrune
