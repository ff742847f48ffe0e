/*
 * Drives run_entry through a host that records console text, console preparation and the GUI
 * startup instead of acting on them. Help and argument errors go to the console with the usage
 * text. --repair recovers .recpart files in a folder and reports each one. Anything else starts
 * the window, and --duration turns that start into a timed recording whose deadline comes from the
 * host clock. The last test pins saturating_deadline at the clock's limits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/entry_flow.hpp"
#include "cli/usage.hpp"
#include "support/bytes.hpp"
#include "support/recpart_fixture.hpp"
#include "support/temp_dir.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

// 44.1 kHz, 2 channels, 16-bit integer samples, used for the fixture recordings.
constexpr OutputFormat PCM16_STEREO{44100, 2, 16, false};
// A fixed now, 1000 hours after the clock's epoch, so deadlines are exact and max - NOW is a known
// finite span.
const Clock::time_point NOW = Clock::time_point(std::chrono::hours(1000));

// Records what run_entry asks of the host. write_out and write_err require prepare_console to have
// been called exactly once before any text.
class FakeHost final : public EntryHost {
public:
    std::string out, err;
    int console_prepared = 0;
    std::optional<GuiStartup> gui;
    // Returned by run_gui. It differs from 0 and 1, so a test can tell the GUI's exit code from
    // run_entry's own.
    int gui_exit_code = 7;

    Clock::time_point now() override { return NOW; }
    void prepare_console() override { ++console_prepared; }
    void write_out(std::string_view text) override {
        EXPECT_EQ(console_prepared, 1) << "console output before the console was prepared";
        out += text;
    }
    void write_err(std::string_view text) override {
        EXPECT_EQ(console_prepared, 1) << "console output before the console was prepared";
        err += text;
    }
    int run_gui(const GuiStartup& startup) override {
        gui = startup;
        return gui_exit_code;
    }
};

// Runs a test body with the working directory moved to a fresh folder.
class RunEntryInTempDir : public ::testing::Test {
protected:
    // The default output folder is kestrune under the working directory, so these tests move into
    // a fresh directory to see where it lands.
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    // Restores the previous directory before dir_ is destroyed, so the temporary folder is not the
    // working directory when it is removed.
    void TearDown() override { fs::current_path(previous_); }

    test::TempDir dir_;
    fs::path previous_;
};

// Brackets each argument so the trace shows empty arguments and spaces exactly.
std::string join(const Args& args) {
    std::string s;
    for (const auto& a : args)
        s += "[" + a + "]";
    return s;
}

TEST(RunEntry, HelpAndArgumentErrorsEndOnTheConsole) {
    const std::string usage = usage_text();
    struct Case {
        Args args;
        int exit_code;
        std::string err;
    };
    // Help wins only if it comes before the first bad argument: --help then --bogus exits 0, while
    // --bogus then --help exits 1 with the error and the usage. The preset name is matched
    // case-sensitively. A missing or bad value names the option in its long form even when it was
    // given as -o.
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage},
        {{"-d", "5", "--mic", "-h"}, 0, usage},
        {{"--help", "--bogus"}, 0, usage},
        {{"--format", "CD"},
         1,
         "Unknown format preset 'CD'. Valid options: auto, cd, studio, hires, hires-float\n" +
             usage},
        {{"--bogus", "--help"}, 1, "Unknown argument: --bogus\n" + usage},
        {{"--repair", "-o"}, 1, "--output requires a path\n" + usage},
        {{"--duration", "soon"}, 1, "--duration requires a number\n" + usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        FakeHost host;
        EXPECT_EQ(run_entry(c.args, host), c.exit_code);
        EXPECT_EQ(host.err, c.err);
        EXPECT_EQ(host.out, "");
        // Even error paths prepare the console exactly once and never start the GUI.
        EXPECT_EQ(host.console_prepared, 1);
        EXPECT_FALSE(host.gui.has_value());
    }
}

TEST(RunEntry, RepairReportsEveryFileAndIgnoresOtherOptions) {
    test::TempDir dir;
    test::write_crashed_recpart(dir / "good.recpart", PCM16_STEREO, 10);
    test::write_bytes(dir / "empty.recpart", {});
    FakeHost host;
    // --duration, --stems and --format are accepted but play no part once --repair is present.
    const Args args = {"--duration", "5", "--repair", "--stems", "-o", path_display(dir.path()),
                       "--format",   "cd"};
    // The exit code is 0 although empty.recpart failed; that failure goes to err with the read
    // error's text.
    EXPECT_EQ(run_entry(args, host), 0);
    EXPECT_FALSE(host.gui.has_value());
    EXPECT_EQ(host.out, "Repaired: " + path_display(dir / "good.recpart") + " -> " +
                            path_display(dir / "good.wav") + "\n");
    EXPECT_EQ(host.err,
              "Failed " + path_display(dir / "empty.recpart") + ": failed to fill whole buffer\n");
    EXPECT_TRUE(fs::exists(dir / "good.wav"));
}

TEST(RunEntry, RepairNamesALabelFileItCouldNotFullyRead) {
    test::TempDir dir;
    test::write_crashed_recpart(dir / "take.recpart", PCM16_STEREO, 10);
    // A line without tabs is not a marker. Repair still succeeds, and the warning names the label
    // file and the line number.
    test::write_bytes(dir / "take.markers.txt", {'?', '\n'});
    FakeHost host;
    EXPECT_EQ(run_entry({"--repair", "-o", path_display(dir.path())}, host), 0);
    EXPECT_EQ(host.out, "Repaired: " + path_display(dir / "take.recpart") + " -> " +
                            path_display(dir / "take.wav") + "\n");
    EXPECT_EQ(host.err, "Markers in " + path_display(dir / "take.markers.txt") +
                            ": line 1 is not a marker (start, end and label separated by tabs), "
                            "left out\n");
}

TEST(RunEntry, RepairWithNothingToDoSaysSo) {
    test::TempDir dir;
    test::write_bytes(dir / "take.wav", {});
    // A folder holding only a finished .wav and a path that does not exist both count as nothing
    // to do: exit code 0 and no error.
    for (const fs::path& target : {dir.path(), dir / "missing"}) {
        SCOPED_TRACE(target.string());
        FakeHost host;
        EXPECT_EQ(run_entry({"--repair", "--output", path_display(target)}, host), 0);
        EXPECT_EQ(host.out, "No incomplete recordings found in " + path_display(target) + "\n");
        EXPECT_EQ(host.err, "");
    }
}

TEST_F(RunEntryInTempDir, RepairWithoutOutputUsesTheDefaultFolder) {
    fs::create_directory(dir_ / "kestrune");
    test::write_crashed_recpart(dir_ / "kestrune" / "a.recpart", PCM16_STEREO, 4);
    test::write_crashed_recpart(dir_ / "b.recpart", PCM16_STEREO, 4);
    FakeHost host;
    EXPECT_EQ(run_entry({"--repair"}, host), 0);
    // Without -o, repair looks only in kestrune under the working directory, so b.recpart beside
    // that folder is left untouched.
    const fs::path folder = fs::current_path() / "kestrune";
    EXPECT_EQ(host.out, "Repaired: " + path_display(folder / "a.recpart") + " -> " +
                            path_display(folder / "a.wav") + "\n");
    EXPECT_TRUE(fs::exists(dir_ / "b.recpart"));
}

TEST_F(RunEntryInTempDir, WindowWithoutDurationOpensWithDefaults) {
    const std::string default_folder = path_display(fs::current_path() / "kestrune");
    // Without --duration, every option, even -o and --format, is left out of the window
    // configuration. The window opens with the default folder, no devices or format, loopback on
    // and the microphone off.
    for (const Args& args : {Args{}, Args{"--mic"}, Args{"--stems", "-o", "x", "--format", "cd"}}) {
        SCOPED_TRACE(join(args));
        FakeHost host;
        // 7 is FakeHost's gui_exit_code, so run_entry returns the GUI's result and never prepares
        // the console.
        EXPECT_EQ(run_entry(args, host), 7);
        EXPECT_EQ(host.console_prepared, 0);
        ASSERT_TRUE(host.gui.has_value());
        const WindowConfig& c = host.gui->config;
        EXPECT_EQ(c.output_folder, default_folder);
        EXPECT_TRUE(c.devices.empty());
        EXPECT_FALSE(c.format.has_value());
        EXPECT_TRUE(c.loopback);
        EXPECT_FALSE(c.mic);
        EXPECT_EQ(c.mode, RecordingMode::SingleFile);
        EXPECT_FALSE(host.gui->auto_start.has_value());
        EXPECT_FALSE(host.gui->deadline.has_value());
    }
}

TEST_F(RunEntryInTempDir, DurationStartsATimedRecording) {
    FakeHost host;
    host.gui_exit_code = 0;
    // The folder name contains non-ASCII UTF-8 bytes, which must come through path_display
    // unchanged in both auto_start and the window configuration.
    EXPECT_EQ(run_entry({"--mic", "-d", "5", "--stems-silence", "--format", "hires-float", "-o",
                         "Aufnahmen \xC3\xBC"},
                        host),
              0);
    EXPECT_EQ(host.console_prepared, 0);
    ASSERT_TRUE(host.gui.has_value());
    ASSERT_TRUE(host.gui->auto_start.has_value());
    const AutoStart& a = *host.gui->auto_start;
    EXPECT_EQ(a.duration_secs, 5u);
    EXPECT_EQ(path_display(a.options.output_dir), "Aufnahmen \xC3\xBC");
    EXPECT_TRUE(a.options.devices.empty());
    // hires-float means 96 kHz, 2 channels, 32-bit float.
    EXPECT_EQ(a.options.format, (OutputFormat{96000, 2, 32, true}));
    EXPECT_TRUE(a.options.loopback);
    EXPECT_TRUE(a.options.mic);
    EXPECT_EQ(a.options.mode, RecordingMode::StemsSilence);
    // The window shows the same choices that the timed recording uses.
    const WindowConfig& c = host.gui->config;
    EXPECT_EQ(c.output_folder, "Aufnahmen \xC3\xBC");
    EXPECT_EQ(c.format, a.options.format);
    EXPECT_TRUE(c.mic);
    EXPECT_EQ(c.mode, RecordingMode::StemsSilence);
    EXPECT_EQ(host.gui->deadline, NOW + std::chrono::seconds(5));

    FakeHost defaults;
    // -d 0 still auto-starts, with the default folder and a deadline equal to now, and returns the
    // GUI's 7.
    EXPECT_EQ(run_entry({"-d", "0"}, defaults), 7);
    ASSERT_TRUE(defaults.gui && defaults.gui->auto_start);
    EXPECT_EQ(defaults.gui->auto_start->options.output_dir, fs::current_path() / "kestrune");
    EXPECT_EQ(defaults.gui->config.output_folder, path_display(fs::current_path() / "kestrune"));
    EXPECT_FALSE(defaults.gui->auto_start->options.mic);
    EXPECT_EQ(defaults.gui->deadline, NOW);
}

TEST(SaturatingDeadline, AddsWholeSecondsAndSaturatesAtTheClocksEnd) {
    using std::chrono::seconds;
    const Clock::time_point max = Clock::time_point::max();
    // Whole seconds from NOW to the clock's maximum, truncated, so NOW + max_secs fits and one
    // more second does not.
    const auto max_secs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(max - NOW).count());
    struct Case {
        const char* name;
        Clock::time_point now;
        std::uint64_t secs;
        Clock::time_point expected;
    };
    // Counts too large for the clock clamp to max, including INT64_MAX seconds, which is far
    // beyond what the duration type holds in ticks. A start at max stays there even for 0 seconds,
    // and a start at min still adds normally.
    const Case cases[] = {
        {"zero", NOW, 0, NOW},
        {"an hour", NOW, 3600, NOW + std::chrono::hours(1)},
        {"the last whole second that fits", NOW, max_secs, NOW + seconds(max_secs)},
        {"one more", NOW, max_secs + 1, max},
        {"largest duration", NOW, UINT64_MAX, max},
        {"beyond the duration type", NOW, static_cast<std::uint64_t>(INT64_MAX), max},
        {"at the end already", max, 1, max},
        {"at the end, zero", max, 0, max},
        {"before the epoch", Clock::time_point::min(), 10, Clock::time_point::min() + seconds(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(saturating_deadline(c.now, c.secs), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
