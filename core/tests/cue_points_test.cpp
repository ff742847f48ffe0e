/*
 * Checks the cue and label chunks written for markers, byte by byte, and then in the files that
 * carry them. Cue points are appended to WAV files of several formats and read back by both the
 * sample library and WavReader, which must agree and account for every byte. Rewriting with other
 * cue sets must never shrink the file. Chunks built by hand in another writer's layout must still
 * be read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/cue_points.hpp"
#include "files/wav_header.hpp"
#include "files/wav_reader.hpp"
#include "io/file.hpp"
#include "support/bytes.hpp"
#include "support/marker_fixture.hpp"
#include "support/sndfile_cues.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_fixture.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::le32;

// Converts the std::byte vector that cue_chunks returns into the unsigned form that le32 and
// text_at index.
std::vector<std::uint8_t> bytes_of(const std::vector<std::byte>& b) {
    std::vector<std::uint8_t> out;
    for (std::byte x : b)
        out.push_back(std::to_integer<std::uint8_t>(x));
    return out;
}

std::string text_at(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(CuePoints, ChunkBytesAreNulTerminatedAndEvenlyPadded) {
    const std::vector<CuePoint> cues = {{0, "Marker 1"}, {44100, "Paused"}};
    const std::vector<std::uint8_t> b = bytes_of(cue_chunks(cues));

    // 12 bytes of cue header (tag, size, count), then 24 per point, then 12 of LIST header with
    // its adtl tag. Each labl follows: an 8-byte header, a 4-byte id and the text with its NUL
    // padded to even (9 to 10, 7 to 8). That is 114 bytes in all.
    ASSERT_EQ(b.size(), 12u + 2 * 24 + 12 + (8 + 4 + 10) + (8 + 4 + 8));
    EXPECT_EQ(text_at(b, 0, 4), "cue ");
    // The cue size counts the 4-byte count field and the points, but not the chunk's own 8-byte
    // header.
    EXPECT_EQ(le32(b, 4), 4u + 2 * 24);
    EXPECT_EQ(le32(b, 8), 2u);
    for (std::size_t i = 0; i < cues.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t p = 12 + 24 * i;
        EXPECT_EQ(le32(b, p), i + 1);               // id
        EXPECT_EQ(le32(b, p + 4), cues[i].frame);   // position
        EXPECT_EQ(text_at(b, p + 8, 4), "data");    // chunk
        EXPECT_EQ(le32(b, p + 12), 0u);             // chunk start
        EXPECT_EQ(le32(b, p + 16), 0u);             // block start
        EXPECT_EQ(le32(b, p + 20), cues[i].frame);  // sample offset
    }
    const std::size_t list = 12 + 48;
    EXPECT_EQ(text_at(b, list, 4), "LIST");
    // The LIST size covers everything after its own 8-byte header, to the end of the bytes.
    EXPECT_EQ(le32(b, list + 4), b.size() - list - 8);
    EXPECT_EQ(text_at(b, list + 8, 4), "adtl");
    // "Marker 1" and its NUL are 9 bytes: one pad byte follows.
    EXPECT_EQ(text_at(b, list + 12, 4), "labl");
    // The recorded labl size is the unpadded 13 (id plus text with NUL); the pad byte lies outside
    // it.
    EXPECT_EQ(le32(b, list + 16), 4u + 9);
    EXPECT_EQ(le32(b, list + 20), 1u);
    EXPECT_EQ(text_at(b, list + 24, 10), std::string("Marker 1\0\0", 10));
    // "Paused" and its NUL are 7.
    EXPECT_EQ(text_at(b, list + 34, 4), "labl");
    EXPECT_EQ(le32(b, list + 38), 4u + 7);
    EXPECT_EQ(le32(b, list + 42), 2u);
    EXPECT_EQ(text_at(b, list + 46, 8), std::string("Paused\0\0", 8));

    // No cue points produce no bytes at all, not an empty cue chunk.
    EXPECT_TRUE(cue_chunks({}).empty());
}

TEST(CuePoints, TheSampleLibraryReadsThemAfterTheAudioOfEveryFormat) {
    struct Case {
        const char* name;
        test::WavSpec spec;
        std::size_t frames;
    };
    test::WavSpec mono24;
    mono24.bits_per_sample = 24;
    test::WavSpec stereo16;
    stereo16.channels = 2;
    test::WavSpec float_stereo;
    float_stereo.channels = 2;
    float_stereo.is_float = true;
    float_stereo.bits_per_sample = 32;
    const Case cases[] = {
        // 3 × 101 data bytes: a pad byte must come between data and cues.
        {"24-bit mono, odd data size", mono24, 101},
        {"16-bit stereo", stereo16, 100},
        {"float stereo", float_stereo, 100},
    };
    // 250 ASCII bytes plus four two-byte UTF-8 letters make 258 bytes, past the 255-byte cut
    // checked below.
    const std::string long_label = std::string(250, 'a') + "ääää";  // 258 bytes
    // Two cues share frame 50, and the last sits at frame 100, the frame count of the two
    // 100-frame files. Duplicates and an end position must both come back in order.
    const std::vector<CuePoint> cues = {
        {0, "Marker 1"}, {50, "Pausé"}, {50, "Marker 2"}, {99, long_label}, {100, "end"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path path = dir / "x.wav";
        if (c.spec.is_float) {
            test::write_float_wav(path, c.spec, std::vector<double>(c.frames * 2, 0.25));
        } else {
            test::write_int_wav(path, c.spec,
                                std::vector<std::int32_t>(c.frames * c.spec.channels, 1000));
        }
        const auto before = test::read_bytes(path);
        test::add_cue_points(path, cues);

        const auto after = test::read_bytes(path);
        // Only the RIFF size changed in what was there.
        ASSERT_GT(after.size(), before.size());
        // Everything from byte 8 on is unchanged, so the chunks are appended after the existing
        // audio rather than inserted into it.
        EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));
        // The RIFF size, the only rewritten field, counts the whole file less its 8-byte header.
        EXPECT_EQ(le32(after, 4), after.size() - 8);
        EXPECT_EQ(after.size() % 2, 0u);

        const std::optional<test::SndfileView> view = test::sndfile_view(path);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->frames, static_cast<std::int64_t>(c.frames));
        // Cut at 255 bytes, which would split an "ä": back to its start.
        const std::string cut = std::string(250, 'a') + "ää";
        EXPECT_EQ(view->cues,
                  (std::vector<CuePoint>{
                      {0, "Marker 1"}, {50, "Pausé"}, {50, "Marker 2"}, {99, cut}, {100, "end"}}));
        // Our reader agrees, and sees every byte accounted for.
        Result<WavReader> reader = WavReader::open(path);
        ASSERT_TRUE(reader.has_value()) << reader.error().text;
        EXPECT_EQ(reader->cue_points(), view->cues);
        // WavReader finds no unaccounted bytes, so the appended chunks and their pad bytes fit the
        // structure it parses.
        EXPECT_EQ(reader->unaccounted_bytes(), 0u);
        EXPECT_EQ(reader->frames(), c.frames);
    }
}

TEST(CuePoints, RewritingCoversWhatWasThereAndNeverShortensTheFile) {
    test::TempDir dir;
    const fs::path path = dir / "x.wav";
    test::write_int_wav(path, {}, std::vector<std::int32_t>(64, 5));
    const std::vector<CuePoint> many = {{1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}};
    test::add_cue_points(path, many);
    // The size with four labelled cues is the floor that every later rewrite must meet.
    const std::uintmax_t with_many = fs::file_size(path);

    struct Case {
        const char* name;
        std::vector<CuePoint> cues;
    };
    const Case cases[] = {
        {"the same again", many},
        {"fewer", {{7, "seven"}}},
        {"none", {}},
        // Leaves a gap of less than a chunk header: the JUNK chunk grows the file.
        {"nearly as many", {{1, "one"}, {2, "two"}, {3, "three"}, {4, "fou"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers return exactly c.cues afterwards, so each rewrite replaces the previous set
        // rather than adding a second one.
        test::add_cue_points(path, c.cues);
        EXPECT_GE(fs::file_size(path), with_many);
        const std::optional<test::SndfileView> view = test::sndfile_view(path);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->frames, 64);
        EXPECT_EQ(view->cues, c.cues);
        Result<WavReader> reader = WavReader::open(path);
        ASSERT_TRUE(reader.has_value());
        EXPECT_EQ(reader->unaccounted_bytes(), 0u);
        EXPECT_EQ(reader->cue_points(), c.cues);
    }
}

TEST(CuePoints, ReadFromOtherWritersWhereverTheyPutThem) {
    // A cue chunk before the data chunk, an adtl list with an ltxt entry
    // (last: the sample library stops at one), a cue without a label and a
    // label without a cue.
    std::vector<std::uint8_t> b = test::int_wav_bytes({}, std::vector<std::int32_t>(10, 0));
    const auto tag = [](std::vector<std::uint8_t>& v, const char* t) {
        v.insert(v.end(), t, t + 4);
    };
    // Appends x little-endian, lowest byte first.
    const auto u32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int k = 0; k < 4; ++k)
            v.push_back(static_cast<std::uint8_t>(x >> (8 * k)));
    };
    std::vector<std::uint8_t> extra;
    tag(extra, "cue ");
    // 52 bytes: the count field plus two 24-byte points.
    u32(extra, 4 + 2 * 24);
    u32(extra, 2);
    // Each point uses its id as both position and sample offset, so the id is also the expected
    // frame.
    for (const std::uint32_t id : {7u, 9u}) {
        u32(extra, id);
        u32(extra, id);
        tag(extra, "data");
        u32(extra, 0);
        u32(extra, 0);
        u32(extra, id);
    }
    std::vector<std::uint8_t> list;
    tag(list, "adtl");
    tag(list, "labl");
    // Label 7 is "hi" plus NUL, 3 bytes, padded to 4 by the tag call; label 8 is "x" plus NUL, 2
    // bytes, padded likewise.
    u32(list, 4 + 3);
    u32(list, 7);
    tag(list, "hi\0\0");
    tag(list, "labl");
    u32(list, 4 + 2);
    u32(list, 8);
    tag(list, "x\0\0\0");
    // The ltxt entry for id 7 has size 20: its id followed by 16 zero bytes.
    tag(list, "ltxt");
    u32(list, 20);
    u32(list, 7);
    list.resize(list.size() + 16, 0);
    tag(extra, "LIST");
    u32(extra, static_cast<std::uint32_t>(list.size()));
    extra.insert(extra.end(), list.begin(), list.end());
    // Past the 12-byte RIFF header and the fmt chunk (8-byte header plus the size read at offset
    // 16). In this fixture that is where the data chunk begins, so the cue chunk lands before it.
    const std::size_t data_at = 12 + 8 + le32(b, 16);
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(data_at), extra.begin(), extra.end());
    // The insertion grew the file, so the RIFF size is patched, little-endian.
    const std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
    for (int k = 0; k < 4; ++k)
        b[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));

    test::TempDir dir;
    test::write_bytes(dir / "x.wav", b);
    Result<WavReader> reader = WavReader::open(dir / "x.wav");
    ASSERT_TRUE(reader.has_value()) << reader.error().text;
    // Label 8 has no cue and is dropped; cue 9 has no label and comes back with an empty one.
    EXPECT_EQ(reader->cue_points(), (std::vector<CuePoint>{{7, "hi"}, {9, ""}}));
    // The sample library must read the same list from this layout.
    EXPECT_EQ(test::sndfile_view(dir / "x.wav")->cues, reader->cue_points());
}

}  // namespace
}  // namespace kestrune
