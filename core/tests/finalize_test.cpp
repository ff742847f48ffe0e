/*
 * Tests finalize_recpart, which rewrites a .recpart's size fields from its real length and format,
 * then renames it to a free .wav name. It also tests repair_directory, which applies that to the
 * .recpart entries of a folder and its direct subfolders. Each test builds files with
 * crashed_recpart and checks the header fields by byte offset with le16 and le32. Failures must
 * leave the source file as it was, except that a failed rename keeps the repaired header. Files of
 * a recording that is still open are reported as in use and left alone. Permission tests run a
 * scoped unprivileged user and are skipped where permissions are not enforced.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/finalize.hpp"
#include "files/recpart_writer.hpp"
#include "support/bytes.hpp"
#include "support/recpart_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::crashed_recpart;
using test::le16;
using test::le32;
using test::read_bytes;
using test::write_bytes;

// Frames are 4, 3 and 8 bytes. The float header is 58 bytes, not 44, because it holds a fact chunk
// whose frame count sits at offset 46.
constexpr OutputFormat PCM16_STEREO{44100, 2, 16, false};
constexpr OutputFormat PCM24_MONO{48000, 1, 24, false};
constexpr OutputFormat FLOAT_STEREO{48000, 2, 32, true};

// Stores v little-endian at b[at..at+3], the byte order of the WAV size fields.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k)
        b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// The data size is the whole frames only, the RIFF size is that plus the rest of the header, and
// the file's length never changes.
TEST(FinalizeRecpart, RecomputesSizesFromLengthAndMovesToWav) {
    struct Case {
        const char* name;
        OutputFormat format;
        std::size_t data_bytes;
        std::uint32_t data_size;
        std::uint32_t riff_size;
        std::uint32_t fact_frames;  // float only
    };
    // Take 10002 bytes of 4-byte frames: that is 2500 whole frames, so the data size is 10000 and
    // the RIFF size is 10036. For float, 803 → 800, the RIFF size is 800 + 50 = 850, and the fact
    // chunk holds 100 frames.
    const Case cases[] = {
        // Cut off mid-frame: the data size counts whole frames only, and the
        // cut frame's bytes stay in the file.
        {"16-bit stereo, cut frame", PCM16_STEREO, 10'002, 10'000, 10'036, 0},
        {"24-bit mono, cut sample", PCM24_MONO, 3 * 1000 + 2, 3'000, 3'036, 0},
        {"float stereo, cut frame", FLOAT_STEREO, 803, 800, 850, 100},
        {"float stereo, whole frames", FLOAT_STEREO, 800, 800, 850, 100},
        {"float, header only", FLOAT_STEREO, 0, 0, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // crashed_recpart writes a header that still claims no audio, followed by data_bytes of
        // samples.
        const auto original = crashed_recpart(c.format, c.data_bytes);
        write_bytes(dir / "take.recpart", original);

        const Result<fs::path> wav = finalize_recpart(dir / "take.recpart");
        ASSERT_TRUE(wav.has_value()) << wav.error().text;
        EXPECT_EQ(*wav, dir / "take.wav");
        EXPECT_FALSE(fs::exists(dir / "take.recpart"));

        const auto b = read_bytes(dir / "take.wav");
        const std::size_t header = c.format.is_float ? 58 : 44;
        // The bytes of the cut frame stay in the file even though the data size leaves them out.
        ASSERT_EQ(b.size(), original.size());
        EXPECT_EQ(le32(b, 4), c.riff_size);
        EXPECT_EQ(le32(b, header - 4), c.data_size);
        if (c.format.is_float) {
            EXPECT_EQ(le32(b, 46), c.fact_frames);
        }
        // Everything but the size fields is as the writer left it.
        auto expected = original;
        put32(expected, 4, c.riff_size);
        put32(expected, header - 4, c.data_size);
        if (c.format.is_float)
            put32(expected, 46, c.fact_frames);
        EXPECT_EQ(b, expected);
    }
}

TEST(FinalizeRecpart, HeaderFieldsAreRebuiltNotCopied) {
    // A finished file whose stale fields disagree with its format: byte rate,
    // block align and fmt size come from rate, channels and bits alone.
    test::TempDir dir;
    auto bytes = crashed_recpart(PCM16_STEREO, 8);
    // The low bytes of the RIFF size, fmt size, byte rate, block align and data size are all
    // overwritten.
    for (std::size_t at : {4, 16, 28, 32, 40})
        bytes[at] = 0x5A;
    write_bytes(dir / "x.recpart", bytes);
    ASSERT_TRUE(finalize_recpart(dir / "x.recpart").has_value());
    const auto b = read_bytes(dir / "x.wav");
    // 8 data bytes + 36 = 44. The fmt size is back at 16, and the format tag is 1, the PCM code.
    EXPECT_EQ(le32(b, 4), 44u);
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u);
    // 44100 frames per second × 4 bytes per frame.
    EXPECT_EQ(le32(b, 28), 44100u * 4);
    EXPECT_EQ(le16(b, 32), 4u);
    EXPECT_EQ(le32(b, 40), 8u);

    // A float file is written with 32 bits: a damaged depth cannot make its
    // block size disagree with them.
    auto floats = crashed_recpart(FLOAT_STEREO, 16);
    // The bits-per-sample field claims 8 bits in a float file.
    floats[34] = 8;
    write_bytes(dir / "f.recpart", floats);
    ASSERT_TRUE(finalize_recpart(dir / "f.recpart").has_value());
    const auto f = read_bytes(dir / "f.wav");
    // Block align is 2 channels × 4 bytes = 8, and the fact chunk counts 16 / 8 = 2 frames.
    EXPECT_EQ(le16(f, 32), 8u);
    EXPECT_EQ(le16(f, 34), 32u);
    EXPECT_EQ(le32(f, 46), 2u);
}

// A 40-byte start is padded to a full 44-byte header with RIFF size 36 and no data.
TEST(FinalizeRecpart, ShortValidStartIsExtendedToAWholeHeader) {
    test::TempDir dir;
    auto bytes = crashed_recpart(PCM16_STEREO, 0);
    bytes.resize(40);
    write_bytes(dir / "x.recpart", bytes);
    ASSERT_TRUE(finalize_recpart(dir / "x.recpart").has_value());
    const auto b = read_bytes(dir / "x.wav");
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(le32(b, 4), 36u);
    EXPECT_EQ(le32(b, 40), 0u);
}

// When both sizes already match the 400 data bytes, the output equals the input byte for byte.
TEST(FinalizeRecpart, FinishedFileKeepsItsBytes) {
    test::TempDir dir;
    auto bytes = crashed_recpart(PCM16_STEREO, 400);
    bytes[4] = 0xB4;  // 436
    bytes[5] = 0x01;
    bytes[40] = 0x90;  // 400
    bytes[41] = 0x01;
    write_bytes(dir / "x.recpart", bytes);
    ASSERT_TRUE(finalize_recpart(dir / "x.recpart").has_value());
    EXPECT_EQ(read_bytes(dir / "x.wav"), bytes);
}

TEST(FinalizeRecpart, UnusableFilesFailAndStayAsTheyWere) {
    // Flipping bit 0x20 changes a letter's case; at offset 15 it turns the space in "fmt " into 0.
    auto garbage_at = [](std::size_t at) {
        auto b = crashed_recpart(PCM16_STEREO, 100);
        b[at] ^= 0x20;
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ErrorKind kind;
        const char* text;
    };
    // An empty file and a 35-byte file are too short to read, unlike the 40-byte start above.
    const Case cases[] = {
        {"empty", {}, ErrorKind::Other, "failed to fill whole buffer"},
        {"35 bytes",
         [] {
             auto b = crashed_recpart(PCM16_STEREO, 0);
             b.resize(35);
             return b;
         }(),
         ErrorKind::Other, "failed to fill whole buffer"},
        {"RIFF", garbage_at(0), ErrorKind::InvalidData, "not a recognised .recpart/.wav header"},
        {"WAVE", garbage_at(9), ErrorKind::InvalidData, "not a recognised .recpart/.wav header"},
        {"fmt ", garbage_at(15), ErrorKind::InvalidData, "not a recognised .recpart/.wav header"},
        {"text", std::vector<std::uint8_t>(300, 'x'), ErrorKind::InvalidData,
         "not a recognised .recpart/.wav header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        write_bytes(dir / "x.recpart", c.bytes);
        const Result<fs::path> r = finalize_recpart(dir / "x.recpart");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().text, c.text);
        // After a failure the source bytes are unchanged and no .wav is made.
        EXPECT_EQ(read_bytes(dir / "x.recpart"), c.bytes);
        EXPECT_FALSE(fs::exists(dir / "x.wav"));
    }
}

// Only the missing file's error kind is fixed. For a directory the test requires just some error
// text and the directory left in place.
TEST(FinalizeRecpart, MissingFileAndDirectoryFailWithTheSystemError) {
    test::TempDir dir;
    const Result<fs::path> missing = finalize_recpart(dir / "gone.recpart");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(dir / "gone.recpart"));

    fs::create_directory(dir / "x.recpart");
    const Result<fs::path> folder = finalize_recpart(dir / "x.recpart");
    ASSERT_FALSE(folder.has_value());
    EXPECT_FALSE(folder.error().text.empty());
    EXPECT_TRUE(fs::is_directory(dir / "x.recpart"));
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

TEST(FinalizeRecpart, TargetNameAvoidsExistingFiles) {
    struct Case {
        const char* source;
        std::vector<const char*> existing;
        const char* target;
    };
    // A name is taken by a file or a directory and is skipped for _1, _2 and so on. Only the final
    // extension is replaced, any case of .recpart counts, and a name that is only ".recpart" keeps
    // it and gains .wav.
    const Case cases[] = {
        {"x.recpart", {"x.wav", "x_1.wav"}, "x_2.wav"},
        {"x.recpart", {"x_1.wav"}, "x.wav"},
        {"x.recpart", {"x.wav/"}, "x_1.wav"},  // a directory takes the name too
        {"a.b.recpart", {}, "a.b.wav"},
        {"x.RECPART", {}, "x.wav"},
        {"noext", {}, "noext.wav"},
        {".recpart", {}, ".recpart.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        test::TempDir dir;
        for (const char* e : c.existing) {
            const std::string name = e;
            if (name.back() == '/') {
                fs::create_directory(dir / name.substr(0, name.size() - 1));
            } else {
                // The marker contents show later that an existing file was not overwritten.
                write_bytes(dir / name, {'k', 'e', 'e', 'p'});
            }
        }
        write_bytes(dir / c.source, crashed_recpart(PCM16_STEREO, 4));
        const Result<fs::path> r = finalize_recpart(dir / c.source);
        ASSERT_TRUE(r.has_value()) << r.error().text;
        EXPECT_EQ(*r, dir / c.target);
        // 44 header bytes + 4 data bytes.
        EXPECT_EQ(read_bytes(dir / c.target).size(), 48u);
        for (const char* e : c.existing) {
            const std::string name = e;
            if (name.back() != '/') {
                EXPECT_EQ(read_bytes(dir / name), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
            }
        }
    }
}

TEST(FinalizeRecpart, OversizedFileCapsTheDataSizeAndKeepsEveryByte) {
    // Sparse, so this costs no disk: a foreign file beyond the 32-bit fields.
    test::TempDir dir;
    write_bytes(dir / "big.recpart", crashed_recpart(PCM16_STEREO, 0));
    // The data is 2^32 + 6 bytes, more than a 32-bit size field can hold.
    const std::uint64_t length = 44 + (std::uint64_t{1} << 32) + 6;
    std::error_code ec;
    fs::resize_file(dir / "big.recpart", length, ec);
    if (ec)
        GTEST_SKIP() << "no sparse files here: " << ec.message();

    const Result<fs::path> r = finalize_recpart(dir / "big.recpart");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(fs::file_size(dir / "big.wav"), length);
    // Only the header is read, so the sparse file is never loaded.
    std::vector<std::uint8_t> head(44);
    {
        std::FILE* f = std::fopen((dir / "big.wav").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
        std::fclose(f);
    }
    // Both sizes are capped at the 32-bit maximum, and every byte is kept.
    EXPECT_EQ(le32(head, 40), 0xFFFFFFFFu);
    EXPECT_EQ(le32(head, 4), 0xFFFFFFFFu);
}

TEST(FinalizeRecpart, ReadOnlyFileFailsUntouched) {
    test::TempDir dir;
    const auto bytes = crashed_recpart(PCM16_STEREO, 10);
    write_bytes(dir / "x.recpart", bytes);
    fs::permissions(dir / "x.recpart",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Giving the file to the unprivileged user needs the test to run privileged; group 0 stays.
    ASSERT_EQ(::chown((dir / "x.recpart").c_str(), test::unprivileged_uid(), 0), 0);
    Result<fs::path> r = fs::path();
    {
        // Checks made inside this scope run as the unprivileged user, and the result is checked
        // after the scope ends.
        test::Unprivileged as_user;
        if (!as_user.enforced())
            GTEST_SKIP() << "file permissions are not enforced";
        r = finalize_recpart(dir / "x.recpart");
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(read_bytes(dir / "x.recpart"), bytes);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

TEST(FinalizeRecpart, FailedRenameLeavesARepairedRecpart) {
    // The file may be written but its directory may not: the header is fixed,
    // the name stays.
    test::TempDir dir;
    write_bytes(dir / "x.recpart", crashed_recpart(PCM16_STEREO, 6));
    ASSERT_EQ(::chown((dir / "x.recpart").c_str(), test::unprivileged_uid(), 0), 0);
    // The unprivileged user owns the file but is only "others" for the directory. It can read and
    // enter the directory but cannot rename entries in it.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Result<fs::path> r = fs::path();
    {
        test::Unprivileged as_user;
        if (!as_user.enforced())
            GTEST_SKIP() << "file permissions are not enforced";
        r = finalize_recpart(dir / "x.recpart");
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::PermissionDenied);
    const auto b = read_bytes(dir / "x.recpart");
    // 44 + 6 bytes remain. The header now says 4 data bytes, one whole frame, even though the
    // rename failed.
    ASSERT_EQ(b.size(), 50u);
    EXPECT_EQ(le32(b, 40), 4u);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Only lowercase-.recpart names with a stem are taken, at the top level and one folder down. A
// directory with that name is taken and fails. Uppercase names, a bare ".recpart", other suffixes
// and deeper folders are skipped.
TEST(RepairDirectory, TakesExactlyTheRecpartEntriesAndGoesOnAfterFailures) {
    test::TempDir dir;
    write_bytes(dir / "a.recpart", crashed_recpart(PCM16_STEREO, 10));
    write_bytes(dir / "b.recpart", {});
    write_bytes(dir / "c.recpart", crashed_recpart(FLOAT_STEREO, 16));
    write_bytes(dir / "d.RECPART", crashed_recpart(PCM16_STEREO, 4));
    write_bytes(dir / ".recpart", crashed_recpart(PCM16_STEREO, 4));
    write_bytes(dir / "e.recpart.bak", crashed_recpart(PCM16_STEREO, 4));
    write_bytes(dir / "notes.txt", {'h', 'i'});
    fs::create_directory(dir / "folder.recpart");
    fs::create_directory(dir / "sub");
    write_bytes(dir / "sub" / "f.recpart", crashed_recpart(PCM16_STEREO, 4));

    fs::create_directories(dir / "sub" / "deeper");
    write_bytes(dir / "sub" / "deeper" / "g.recpart", crashed_recpart(PCM16_STEREO, 4));

    const std::vector<RepairResult> results = repair_directory(dir.path());

    std::set<std::string> repaired, failed;
    for (const RepairResult& r : results) {
        EXPECT_FALSE(r.in_use);
        // Names relative to the folder, with forward slashes, let sub/f.recpart be matched on any
        // platform.
        const std::string name = fs::relative(r.path, dir.path()).generic_string();
        if (r.outcome) {
            EXPECT_EQ(*r.outcome, r.path.parent_path() / (r.path.stem().string() + ".wav"));
            repaired.insert(name);
        } else {
            failed.insert(name + ": " + r.outcome.error().text);
        }
    }
    // The five results are a, b, c, folder.recpart and sub/f.recpart.
    EXPECT_EQ(results.size(), 5u);
    // A stem recording's session folder is repaired too, one level down only.
    EXPECT_EQ(repaired, (std::set<std::string>{"a.recpart", "c.recpart", "sub/f.recpart"}));
    ASSERT_EQ(failed.size(), 2u);
    // The set is ordered, so b's empty-file error comes before folder.recpart's.
    EXPECT_EQ(*failed.begin(), "b.recpart: failed to fill whole buffer");
    EXPECT_EQ(failed.rbegin()->rfind("folder.recpart: ", 0), 0u);

    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"a.wav", "b.recpart", "c.wav", "d.RECPART", ".recpart",
                                     "e.recpart.bak", "notes.txt", "folder.recpart", "sub"}));
    EXPECT_EQ(names_in(dir / "sub"), (std::set<std::string>{"f.wav", "deeper"}));
    EXPECT_TRUE(fs::exists(dir / "sub" / "deeper" / "g.recpart"));
    // The float file's data size sits at 54, after the fact chunk: 16 bytes.
    EXPECT_EQ(le32(read_bytes(dir / "c.wav"), 54), 16u);
}

TEST(RepairDirectory, LeavesTheFilesOfARunningRecordingAlone) {
    test::TempDir dir;
    const fs::path session = dir / "recording_1";
    fs::create_directory(session);
    write_bytes(dir / "old.recpart", crashed_recpart(PCM16_STEREO, 8));
    WriterConfig config;
    // A small part_limit makes the two short blocks below roll the recording over into a second
    // part.
    config.part_limit = 16;
    auto live = RecpartWriter::create(session / "live.recpart", PCM16_STEREO, config);
    ASSERT_TRUE(live.has_value()) << live.error().text;
    FileList files;
    // Four samples make two stereo frames.
    const std::vector<float> two_frames(4, 0.5f);
    // Rolls over: the first part is finished, but still the recording's.
    ASSERT_TRUE(live->write_block(two_frames, session / "live_part2.recpart", files).has_value());
    ASSERT_TRUE(live->write_block(two_frames, session / "live_part2.recpart", files).has_value());
    ASSERT_TRUE(live->flush().has_value());
    const auto first = read_bytes(session / "live.recpart");
    const auto second = read_bytes(session / "live_part2.recpart");

    const std::vector<RepairResult> results = repair_directory(dir.path());

    // The three results are old.recpart and both parts of the open recording.
    ASSERT_EQ(results.size(), 3u);
    for (const RepairResult& r : results) {
        SCOPED_TRACE(r.path.string());
        // Only the files in the live session are marked in use, and those get no outcome at all.
        EXPECT_EQ(r.in_use, r.path.parent_path() == session);
        EXPECT_EQ(r.outcome.has_value(), !r.in_use);
    }
    EXPECT_EQ(read_bytes(session / "live.recpart"), first);
    EXPECT_EQ(read_bytes(session / "live_part2.recpart"), second);
    EXPECT_TRUE(fs::exists(dir / "old.wav"));

    // The recording goes on and still saves every file.
    ASSERT_TRUE(live->write_block(two_frames, session / "live_part3.recpart", files).has_value());
    ASSERT_TRUE(live->finish().has_value());
    live->close();
    EXPECT_EQ(finalize_recpart(session / "live.recpart"), session / "live.wav");
    EXPECT_EQ(finalize_recpart(session / "live_part2.recpart"), session / "live_part2.wav");
}

TEST(RepairDirectory, UnlistableDirectoriesHaveNothingToRepair) {
    test::TempDir dir;
    write_bytes(dir / "file.recpart", crashed_recpart(PCM16_STEREO, 4));
    // A missing folder, a regular file and an empty path all yield no results, and the file is
    // left in place.
    EXPECT_TRUE(repair_directory(dir / "missing").empty());
    EXPECT_TRUE(repair_directory(dir / "file.recpart").empty());
    EXPECT_TRUE(repair_directory(fs::path()).empty());
    EXPECT_TRUE(fs::exists(dir / "file.recpart"));
}

TEST(RepairDirectory, UnreadableDirectoryHasNothingToRepair) {
    test::TempDir dir;
    fs::create_directory(dir / "locked");
    write_bytes(dir / "locked" / "x.recpart", crashed_recpart(PCM16_STEREO, 4));
    // With only the owner's execute bit, the unprivileged user can neither list nor enter the
    // folder.
    fs::permissions(dir / "locked", fs::perms::owner_exec);
    std::vector<RepairResult> results;
    {
        test::Unprivileged as_user;
        if (!as_user.enforced())
            GTEST_SKIP() << "file permissions are not enforced";
        results = repair_directory(dir / "locked");
    }
    EXPECT_TRUE(results.empty());
    // Permissions are restored before checking that the file is still in the folder.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(dir / "locked" / "x.recpart"));
}

}  // namespace
}  // namespace kestrune
