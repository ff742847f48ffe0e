/*
 * Drives the repair and normalize commands against a fake view and fake dialogs, checking the
 * message box, status line and files each one leaves behind. Repair reads its folder from the
 * Output field and reports its counts in a single box. Normalize asks for a file through the
 * dialogs, then for a target through the view, and copies its result into the status. The repair
 * test runs its blocks in order on one folder, so each block sees what the earlier ones repaired
 * or left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "controller/commands.hpp"
#include "files/recpart_writer.hpp"
#include "support/bytes.hpp"
#include "support/fake_view.hpp"
#include "support/recpart_fixture.hpp"
#include "support/temp_dir.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::FakeDialogs;
using test::FakeView;

// Format given to every crashed recording the repair test writes.
constexpr OutputFormat PCM16_STEREO{44100, 2, 16, false};

TEST(RepairCommand, CountsWhatItFoundInTheTypedFolder) {
    test::TempDir dir;
    const std::string typed = path_display(dir.path());
    {
        SCOPED_TRACE("nothing to repair");
        FakeView view;
        view.set_text(Control::Output, typed);
        // An empty folder still gets one information box, with the folder appended after the text.
        run_repair_command(view);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text,
                  "No incomplete recordings found.\n\nDirectory checked:\n" + typed);
        EXPECT_EQ(view.messages[0].caption, "Repair Results");
        EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
    }
    {
        SCOPED_TRACE("three files, one beyond repair");
        // Two crashed recordings and a file of four junk bytes give three found, two repaired and
        // one failed.
        test::write_crashed_recpart(dir / "a.recpart", PCM16_STEREO, 400);
        test::write_crashed_recpart(dir / "b.recpart", PCM16_STEREO, 40);
        test::write_bytes(dir / "c.recpart", {'j', 'u', 'n', 'k'});
        FakeView view;
        view.set_text(Control::Output, typed);
        run_repair_command(view);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text,
                  "3 incomplete recording(s) found.\n2 repaired successfully.\n1 failed to "
                  "repair.\n\nDirectory checked:\n" +
                      typed);
        EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
        EXPECT_TRUE(view.statuses.empty());  // the status label is left alone
    }
    {
        SCOPED_TRACE("a running stem recording in a session folder");
        // Subfolders are searched too. The a and b files became WAVs in the previous block, so
        // only the junk file and mic.recpart are counted here. loopback.recpart is held open by a
        // live writer, so it is counted apart and not repaired.
        fs::create_directory(dir / "recording_1");
        test::write_crashed_recpart(dir / "recording_1" / "mic.recpart", PCM16_STEREO, 40);
        auto live = RecpartWriter::create(dir / "recording_1" / "loopback.recpart", PCM16_STEREO);
        ASSERT_TRUE(live.has_value());
        FakeView view;
        view.set_text(Control::Output, typed);
        run_repair_command(view);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text,
                  "2 incomplete recording(s) found.\n1 repaired successfully.\n1 failed to "
                  "repair.\n1 file(s) still being recorded, left alone.\n\nDirectory checked:\n" +
                      typed);
        EXPECT_TRUE(fs::exists(dir / "recording_1" / "mic.wav"));
        EXPECT_TRUE(fs::exists(dir / "recording_1" / "loopback.recpart"));
    }
    {
        SCOPED_TRACE("a label file that is not one, named under the counts");
        // The live file of the last run is closed now and repaired too.
        test::write_crashed_recpart(dir / "d.recpart", PCM16_STEREO, 40);
        // The junk c.recpart still counts as failed, so the three found are it, d.recpart and the
        // loopback file. The markers file has a single line that is not tab separated. It is
        // reported by path beneath the counts, while d.recpart is still repaired.
        test::write_bytes(dir / "d.markers.txt", {'?', '\n'});
        FakeView view;
        view.set_text(Control::Output, typed);
        run_repair_command(view);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text,
                  "3 incomplete recording(s) found.\n2 repaired successfully.\n1 failed to "
                  "repair.\nMarkers in " +
                      path_display(dir / "d.markers.txt") +
                      ": line 1 is not a marker (start, end and label separated by tabs), left "
                      "out\n\nDirectory checked:\n" +
                      typed);
        EXPECT_TRUE(fs::exists(dir / "d.wav"));
    }
    {
        SCOPED_TRACE("empty field");
        FakeView view;
        // With nothing typed into the Output field the box still appears, and its folder line is
        // empty.
        run_repair_command(view);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text, "No incomplete recordings found.\n\nDirectory checked:\n");
    }
}

// Writes a finished 8000 Hz mono float file of 400 equal samples at the given path, so normalize
// reads a known peak.
void write_wav(const fs::path& path, float value) {
    auto writer = RecpartWriter::create(path, OutputFormat{8000, 1, 32, true});
    ASSERT_TRUE(writer.has_value());
    FileList unused;
    const std::vector<float> samples(400, value);
    ASSERT_TRUE(writer->write_block(samples, path.string() + ".next", unused).has_value());
    ASSERT_TRUE(writer->finish().has_value());
}

TEST(NormalizeCommand, ReportsEachOutcomeInABoxAndThenTheStatus) {
    test::TempDir dir;
    write_wav(dir / "quiet.wav", 0.25f);
    write_wav(dir / "full.wav", 1.0f);
    write_wav(dir / "silent.wav", 0.0f);
    test::write_bytes(dir / "broken.wav", {'x'});
    struct Case {
        fs::path file;
        std::string prefix;
        std::string caption;
        MessageIcon icon;
    };
    // Quiet audio at 0.25 is raised. A file already at full scale and a silent one are both
    // skipped with the same text. One byte of data fails.
    const Case cases[] = {
        {dir / "quiet.wav", "Normalized: ", "Normalize complete", MessageIcon::Information},
        {dir / "full.wav", "Already at peak, no change: ", "Normalize skipped",
         MessageIcon::Information},
        {dir / "silent.wav", "Already at peak, no change: ", "Normalize skipped",
         MessageIcon::Information},
        {dir / "broken.wav", "Normalize failed: ", "Normalize error", MessageIcon::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        FakeView view;
        view.choices = {0};  // peak
        FakeDialogs dialogs;
        dialogs.open_answer = c.file;
        run_normalize_command(view, dialogs);
        ASSERT_EQ(view.messages.size(), 1u);
        const std::string& text = view.messages[0].text;
        EXPECT_TRUE(text.starts_with(c.prefix)) << text;
        // An error text carries details after its prefix that the test does not pin, so only the
        // other outcomes are compared whole.
        if (c.icon != MessageIcon::Error) {
            EXPECT_EQ(text, c.prefix + path_display(c.file));
        }
        EXPECT_EQ(view.messages[0].caption, c.caption);
        EXPECT_EQ(view.messages[0].icon, c.icon);
        // The status line repeats the box text exactly.
        EXPECT_EQ(view.text(Control::Status), text);
    }
}

TEST(NormalizeCommand, ALoudnessTargetSaysWhereTheFileEndedUp) {
    test::TempDir dir;
    // Two seconds of a 1 kHz sine at -20 dBFS, mono: -23 LUFS.
    auto writer = RecpartWriter::create(dir / "voice.wav", OutputFormat{48000, 1, 32, true});
    ASSERT_TRUE(writer.has_value());
    // 96000 samples at 48 kHz make the two seconds.
    std::vector<float> samples(96000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.1f * static_cast<float>(std::sin(2 * 3.14159265358979 * 1000 *
                                                        static_cast<double>(i) / 48000));
    FileList unused;
    ASSERT_TRUE(writer->write_block(samples, "unused", unused).has_value());
    ASSERT_TRUE(writer->finish().has_value());
    writer->close();

    FakeView view;
    view.choices = {1};  // -14 LUFS
    FakeDialogs dialogs;
    dialogs.open_answer = dir / "voice.wav";
    run_normalize_command(view, dialogs);
    ASSERT_EQ(view.questions.size(), 1u);
    // The question names only the file, not its folder.
    EXPECT_EQ(view.questions[0].text, "Normalize voice.wav to:");
    EXPECT_EQ(view.questions[0].caption, "Normalize WAV file");
    ASSERT_EQ(view.messages.size(), 1u);
    // Going from -23 to -14 LUFS is a 9 dB gain, which lifts the -20 dBFS peaks to -11 dBTP; both
    // figures are reported to one decimal.
    EXPECT_EQ(view.messages[0].text,
              "Normalized: " + path_display(dir / "voice.wav") + ": -14.0 LUFS, -11.0 dBTP");
    EXPECT_EQ(view.messages[0].caption, "Normalize complete");
    EXPECT_EQ(view.text(Control::Status), view.messages[0].text);
}

TEST(NormalizeCommand, CancelChangesNothing) {
    test::TempDir dir;
    write_wav(dir / "quiet.wav", 0.25f);
    const auto before = test::read_bytes(dir / "quiet.wav");
    // There are two ways to back out: cancel the file dialog, or pick a file but script no target
    // choice. Neither may touch the file or the status.
    for (const bool file_chosen : {false, true}) {
        SCOPED_TRACE(file_chosen ? "target declined" : "no file chosen");
        FakeView view;
        view.set_status("Ready.");
        FakeDialogs dialogs;
        if (file_chosen)
            dialogs.open_answer = dir / "quiet.wav";
        run_normalize_command(view, dialogs);
        EXPECT_EQ(dialogs.open_calls, 1);
        // The target list is offered only once a file is chosen, and the file dialog opens exactly
        // once either way.
        EXPECT_EQ(view.offered.size(), file_chosen ? 1u : 0u);
        if (file_chosen) {
            EXPECT_EQ(view.offered[0],
                      (std::vector<std::string>{"Peak (loudest sample to full scale)",
                                                "-14 LUFS (streaming)", "-16 LUFS (podcast)",
                                                "-23 LUFS (broadcast)", "Cancel"}));
        }
        EXPECT_TRUE(view.messages.empty());
        // The only status recorded is the one the test set, so the command wrote none.
        EXPECT_EQ(view.statuses, std::vector<std::string>{"Ready."});
        EXPECT_EQ(test::read_bytes(dir / "quiet.wav"), before);
    }
}

}  // namespace
}  // namespace kestrune
