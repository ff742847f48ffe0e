/*
 * Checks how a recording session is laid out on disk. Minute-precision UTC timestamps and
 * sanitized device labels make the names. setup_session tries the requested directory and then
 * fallback locations in turn, and creates either a main file or per-stem files inside a new,
 * numbered session folder. A name is numbered until both the .recpart and the files derived from
 * it are free. In instructed stem mode only enabled sources get files, and a directory a failed
 * attempt created is removed again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/instructions_writer.hpp"
#include "session/session.hpp"
#include "session/session_names.hpp"
#include "support/bytes.hpp"
#include "support/fake_backend.hpp"
#include "support/temp_dir.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
constexpr OutputFormat FORMAT{48000, 2, 24, false};

TEST(SessionNames, Timestamps) {
    // Seconds since the Unix epoch are shown in UTC with the seconds dropped: 86399 s after the
    // 2000 leap day's midnight shows as 23-59.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1970-01-01_00-00"},
        {1'700'000'000, "2023-11-14_22-13"},
        {951'782'400 + 86'399, "2000-02-29_23-59"},
        {253'402'300'799, "9999-12-31_23-59"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(session_timestamp(seconds), text);
}

TEST(SessionNames, Labels) {
    // ':', '/', '*' and ill-formed UTF-8 become underscores, runs of underscores collapse, and
    // underscores and spaces at the edges are trimmed, so "***" leaves nothing; Cyrillic, CJK and
    // the circled digit pass through while the registered sign is replaced.
    const std::pair<const char*, const char*> cases[] = {
        {"Line In: 2/3 (USB)", "Line In_ 2_3 (USB)"},
        {"Mic: Array*", "Mic_ Array"},
        {"[Loopback] Speakers", "[Loopback] Speakers"},
        {"Mikrofon (Realtek\u00ae Audio)", "Mikrofon (Realtek_ Audio)"},
        {"\u041c\u0438\u043a\u0440\u043e\u0444\u043e\u043d 2",
         "\u041c\u0438\u043a\u0440\u043e\u0444\u043e\u043d 2"},
        {"\u30de\u30a4\u30af\u2460", "\u30de\u30a4\u30af\u2460"},  // CJK and a circled digit
        {"__a__b__", "a_b"},
        {"  spaced  ", "spaced"},
        {"a\xff"
         "b",
         "a_b"},  // ill-formed UTF-8
        {"***", ""},
    };
    for (const auto& [name, label] : cases)
        EXPECT_EQ(sanitize_label(name), label) << name;
    // The two default sources get fixed labels; a named loopback device keeps its name, sanitized.
    EXPECT_EQ(stem_label(SourceSpec::system_audio()), "loopback");
    EXPECT_EQ(stem_label(SourceSpec::default_microphone()), "mic");
    EXPECT_EQ(stem_label(SourceSpec::loopback_device("[Loopback] Head/phones")),
              "[Loopback] Head_phones");
}

// Each test gets a fresh temporary directory and fake well-known locations that setup_session
// consults for fallbacks.
struct SessionTest : ::testing::Test {
    test::TempDir dir;
    test::FakeLocations locations;

    // Builds a request for dir/out with a fixed timestamp and the same 24-bit 48 kHz stereo format
    // for every label; labels and enabled flags are matched by index.
    SessionRequest request(RecordingMode mode, std::vector<std::string> labels,
                           std::vector<bool> enabled) const {
        SessionRequest r;
        r.requested_dir = dir / "out";
        r.mode = mode;
        r.timestamp = "2023-11-14_22-13";
        r.labels = std::move(labels);
        r.formats.assign(r.labels.size(), FORMAT);
        r.enabled = std::move(enabled);
        return r;
    }
};

TEST_F(SessionTest, SingleFileAndItsCollisionName) {
    fs::create_directory(dir / "out");
    // What the file becomes must be free too: a second take in the same
    // minute must not add its markers to the first one's label file.
    for (const char* taken :
         {"recording_2023-11-14_22-13.wav", "recording_2023-11-14_22-13.markers.txt"}) {
        SCOPED_TRACE(taken);
        test::write_bytes(dir / "out" / taken, {1});
        // Either name being taken pushes the base to _1, because the session's names are checked
        // for both the .wav and the markers file.
        Result<Session> s = setup_session(
            request(RecordingMode::SingleFile, {"loopback", "mic"}, {true, false}), locations);
        ASSERT_TRUE(s.has_value()) << s.error().text;
        EXPECT_EQ(s->main_file, dir / "out" / "recording_2023-11-14_22-13_1.recpart");
        // Clearing outputs drops the open writer before its file is removed, so the next pass
        // starts from the same directory contents.
        s->outputs.clear();
        fs::remove(s->main_file);
        fs::remove(dir / "out" / taken);
    }
    test::write_bytes(dir / "out" / "recording_2023-11-14_22-13.recpart", {1});
    test::write_bytes(dir / "out" / "recording_2023-11-14_22-13_1.markers.txt", {1});
    Result<Session> s = setup_session(
        request(RecordingMode::SingleFile, {"loopback", "mic"}, {true, false}), locations);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    // _1 is ruled out by its markers file, so numbering goes on to _2.
    EXPECT_EQ(s->main_file, dir / "out" / "recording_2023-11-14_22-13_2.recpart");
    EXPECT_EQ(s->files, FileList{s->main_file});
    // Single-file mode gives one output however many labels the request has.
    ASSERT_EQ(s->outputs.size(), 1u);
    EXPECT_TRUE(s->outputs[0].writer.has_value());
    EXPECT_TRUE(s->outputs[0].has_segment);
    EXPECT_FALSE(s->warning);
    // dir/out already existed, so nothing was created and no warning is raised.
    EXPECT_FALSE(s->created);
    EXPECT_TRUE(fs::exists(s->main_file));
}

TEST_F(SessionTest, StemFoldersFilesAndInstructionsHeader) {
    fs::create_directories(dir / "out" / "recording_2023-11-14_22-13");
    // The unnumbered session folder already exists, so the stems go into the _1 folder.
    Result<Session> s =
        setup_session(request(RecordingMode::StemsInstructed, {"loopback", "USB", "USB", "", "mic"},
                              {true, true, true, true, false}),
                      locations);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    const fs::path folder = dir / "out" / "recording_2023-11-14_22-13_1";
    // An empty label gives a file named just .recpart, and the disabled mic gets none.
    EXPECT_EQ(s->files, (FileList{folder / "loopback.recpart", folder / "USB.recpart",
                                  folder / "USB_1.recpart", folder / ".recpart"}));
    // Colliding labels: each slot's later files are named after its own first.
    EXPECT_EQ(s->outputs[1].base_path, folder / "USB.recpart");
    EXPECT_EQ(s->outputs[2].base_path, folder / "USB_1.recpart");
    // A disabled stem in instructed mode gets neither a writer nor a segment.
    EXPECT_FALSE(s->outputs[4].writer.has_value());
    EXPECT_FALSE(s->outputs[4].has_segment);
    EXPECT_FALSE(fs::exists(folder / "mic.recpart"));
    EXPECT_EQ(s->warning, std::nullopt);

    // On disk while the session is open: a crash keeps it.
    const auto bytes = test::read_bytes(folder / "instructions.txt");
    // The header states the sample rate shared by all stems and ends with the column heading for
    // the offset lines.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "# Kestrune session instructions\n"
              "# Sample rate: 48000\n"
              "#\n"
              "# All stems in this session share the above sample rate.\n"
              "# Offsets below are sample-accurate at that rate.\n"
              "#\n"
              "# To mix this session in an audio editor:\n"
              "#   1. Repair any .recpart files to .wav using kestrune --repair\n"
              "#   2. Create a new project at the sample rate listed above\n"
              "#   3. For each line below, import the named file and place it\n"
              "#      at the given sample offset on the timeline\n"
              "#   4. Files play until their data ends; no trimming is needed\n"
              "#\n"
              "# sample_offset file\n");
}

TEST_F(SessionTest, SilencedStemsCreateEveryFileAndInstructedNone) {
    // Silence mode creates a file for every source even when none is enabled.
    Result<Session> silence = setup_session(
        request(RecordingMode::StemsSilence, {"loopback", "mic"}, {false, false}), locations);
    ASSERT_TRUE(silence.has_value());
    EXPECT_EQ(silence->files.size(), 2u);
    EXPECT_TRUE(silence->created);
    // dir/out did not exist, so it was created and the warning says so.
    EXPECT_EQ(silence->warning, "Created output directory " + (dir / "out").string());

    Result<Session> none = setup_session(
        request(RecordingMode::StemsInstructed, {"loopback", "mic"}, {false, false}), locations);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->files.empty());
    const fs::path folder = none->outputs[0].base_path.parent_path();
    // With nothing enabled the session folder holds a single entry and no stem file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(SessionTest, FailedAttemptsCleanUpAndFallBack) {
    // A label naming a missing subfolder makes the stem files fail after the
    // candidate and the session folder were created.
    locations.working = dir / "wd";
    SessionRequest r = request(RecordingMode::StemsSilence, {"missing/x"}, {true});
    Result<Session> failed = setup_session(r, locations);
    ASSERT_FALSE(failed.has_value());
    // Both candidates were created by the attempt and both are removed once their stem files fail.
    EXPECT_FALSE(fs::exists(dir / "out")) << "a candidate it created is removed again";
    EXPECT_FALSE(fs::exists(dir / "wd"));
    ASSERT_TRUE(failed.error().no_writable_dir);
    // Two directories were tried: the requested one and the working directory.
    EXPECT_EQ(failed.error().no_writable_dir->tried.size(), 2u);

    // A file where the directory should be: tried, left alone, fallen back from.
    test::write_bytes(dir / "out", {42});
    // wd exists beforehand, so this attempt can use it.
    fs::create_directory(dir / "wd");
    r.labels = {"mic"};
    Result<Session> s = setup_session(r, locations);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->output_dir, dir / "wd");
    EXPECT_EQ(test::read_bytes(dir / "out"), std::vector<std::uint8_t>{42});
    ASSERT_TRUE(s->warning);
    // rfind from position 0 only matches at the start, so this checks that the warning begins with
    // the fallback sentence; the reason after it is not compared.
    EXPECT_EQ(s->warning->rfind("Could not write to " + (dir / "out").string() + "; recording in " +
                                    (dir / "wd").string() + " instead: ",
                                0),
              0u);
}

TEST_F(SessionTest, CandidatesInOrderWithoutDuplicates) {
    test::write_bytes(dir / "f", {1});
    // The working directory equals the requested one, so it is tried only once.
    locations.working = dir / "f" / "out";  // same as the requested one
    locations.program = dir / "f" / "bin" / "kestrune.exe";
    locations.documents = dir / "f" / "docs";
    SessionRequest r = request(RecordingMode::SingleFile, {"loopback"}, {true});
    r.requested_dir = dir / "f" / "out";
    Result<Session> s = setup_session(r, locations);
    ASSERT_FALSE(s.has_value());
    std::vector<fs::path> tried;
    for (const TriedDirectory& t : s.error().no_writable_dir->tried)
        tried.push_back(t.directory);
    // Order: the requested directory, a kestrune folder beside the program, the program's own
    // folder, then a kestrune folder in documents; each fails because f is a regular file.
    EXPECT_EQ(tried, (std::vector<fs::path>{dir / "f" / "out", dir / "f" / "bin" / "kestrune",
                                            dir / "f" / "bin", dir / "f" / "docs" / "kestrune"}));
    // The error text lists each tried directory with its reason, after a blank line and a Tried:
    // heading.
    EXPECT_NE(s.error().text.find("\n\nTried:\n" + (dir / "f" / "out").string() + ": "),
              std::string::npos);
}

}  // namespace
}  // namespace kestrune
