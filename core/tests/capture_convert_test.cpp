/*
 * Exercises the capture conversion path piece by piece: parsing WAVEFORMATEX and
 * WAVEFORMATEXTENSIBLE blobs into a device format and a stream encoding, turning raw samples of
 * each encoding into floats, cutting device packets into chunks with PacketChunker, and
 * SampleBuffer's handling of overflow. The wave_format helper builds format blobs byte by byte so
 * the parsers can be fed any tag and depth, and bytes_of turns typed samples into the raw bytes
 * append_converted and the chunker read. The chunker tests drain the shared SampleBuffer with
 * take_all after each step, so each expectation sees only the chunks pushed since the previous
 * drain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "capture/packet_chunker.hpp"
#include "capture/sample_convert.hpp"
#include "capture/wave_format.hpp"

namespace kestrune {
namespace {

// A WAVEFORMATEX (18 bytes) or, with a sub-format tag, a WAVEFORMATEXTENSIBLE (40).
std::vector<std::uint8_t> wave_format(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                      std::uint16_t bits, std::uint16_t valid_bits = 0,
                                      std::uint32_t sub_tag = 0) {
    std::vector<std::uint8_t> b;
    // Each field is written low byte first, so the blob is little-endian; u32 is two u16 writes,
    // low half first.
    auto u16 = [&](std::uint32_t v) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // The block alignment is one container per channel, e.g. 2 channels of 16 bits give 4 bytes,
    // and the average byte rate written next is rate times that: 44100 × 4 = 176400.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    u16(tag);
    u16(channels);
    u32(rate);
    u32(rate * align);
    u16(align);
    u16(bits);
    // A zero extension size ends a plain header at 18 bytes.
    if (tag != WAVE_TAG_EXTENSIBLE) {
        u16(0);
        return b;
    }
    // 22 extension bytes: valid bits (2), channel mask (4) and a 16-byte sub-format whose first 4
    // bytes are sub_tag and whose other 12 are the fixed bytes pushed below, for 18 + 22 = 40 in
    // all.
    u16(22);
    u16(valid_bits);
    u32(3);  // channel mask
    u32(sub_tag);
    for (std::uint8_t v : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        b.push_back(v);
    return b;
}

TEST(WaveFormat, DeviceFormatFromBlob) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> blob;
        std::optional<OutputFormat> expected;
    };
    // Cut to 39 bytes, one short of a full extensible header, so neither the 24 valid bits nor the
    // PCM sub-format can be read.
    auto ext_pcm_short = wave_format(WAVE_TAG_EXTENSIBLE, 2, 48000, 32, 24, WAVE_TAG_PCM);
    ext_pcm_short.resize(39);
    const std::vector<Case> cases = {
        {"extensible float",
         wave_format(WAVE_TAG_EXTENSIBLE, 2, 48000, 32, 32, WAVE_TAG_IEEE_FLOAT),
         OutputFormat{48000, 2, 32, true}},
        {"extensible 24 in 32 takes the valid bits",
         wave_format(WAVE_TAG_EXTENSIBLE, 2, 96000, 32, 24, WAVE_TAG_PCM),
         OutputFormat{96000, 2, 24, false}},
        {"plain float", wave_format(WAVE_TAG_IEEE_FLOAT, 1, 44100, 32),
         OutputFormat{44100, 1, 32, true}},
        {"plain pcm", wave_format(WAVE_TAG_PCM, 2, 44100, 16), OutputFormat{44100, 2, 16, false}},
        // Too short for the extensible header: its container bits, not float.
        {"truncated extensible", ext_pcm_short, OutputFormat{48000, 2, 32, false}},
        {"shorter than WAVEFORMATEX", std::vector<std::uint8_t>(17, 0), std::nullopt},
    };
    // Whole optionals are compared, so the 17-byte blob, one byte below the plain header, must
    // give no format at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(device_format_from_blob(c.blob), c.expected);
    }
}

TEST(WaveFormat, StreamEncodingOfEveryMixFormat) {
    struct Case {
        std::vector<std::uint8_t> format;
        std::expected<SampleEncoding, std::string> expected;
    };
    // The encoding follows the tag and the container size: a 32-bit container with 24 valid bits
    // reads as I32, a packed 24-bit container as I24, and 64-bit or unknown tags fail with text
    // naming what was found.
    const std::vector<Case> cases = {
        {wave_format(WAVE_TAG_EXTENSIBLE, 2, 48000, 32, 32, WAVE_TAG_IEEE_FLOAT),
         SampleEncoding::F32},
        {wave_format(WAVE_TAG_IEEE_FLOAT, 2, 48000, 32), SampleEncoding::F32},
        {wave_format(WAVE_TAG_PCM, 2, 44100, 16), SampleEncoding::I16},
        {wave_format(WAVE_TAG_EXTENSIBLE, 2, 44100, 16, 16, WAVE_TAG_PCM), SampleEncoding::I16},
        {wave_format(WAVE_TAG_EXTENSIBLE, 2, 96000, 32, 24, WAVE_TAG_PCM), SampleEncoding::I32},
        {wave_format(WAVE_TAG_EXTENSIBLE, 2, 96000, 24, 24, WAVE_TAG_PCM), SampleEncoding::I24},
        {wave_format(WAVE_TAG_PCM, 1, 8000, 32), SampleEncoding::I32},
        {wave_format(WAVE_TAG_PCM, 1, 8000, 8), SampleEncoding::U8},
        {wave_format(WAVE_TAG_IEEE_FLOAT, 2, 48000, 64), std::unexpected(std::string("F64"))},
        {wave_format(WAVE_TAG_EXTENSIBLE, 2, 48000, 64, 64, WAVE_TAG_IEEE_FLOAT),
         std::unexpected(std::string("F64"))},
        {wave_format(WAVE_TAG_PCM, 2, 48000, 64), std::unexpected(std::string("I64"))},
        {wave_format(0x0002, 2, 48000, 4), std::unexpected(std::string("format tag 2"))},
    };
    // Every blob here parses; any failure expected comes from stream_encoding alone.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto info = parse_wave_format(cases[i].format);
        ASSERT_TRUE(info);
        EXPECT_EQ(stream_encoding(*info), cases[i].expected);
    }
    // A block alignment that is not one container per channel cannot be read.
    auto odd = wave_format(WAVE_TAG_PCM, 2, 44100, 16);
    // Byte 12 is the low byte of the block alignment (after tag, channels, rate and byte rate);
    // 16-bit stereo needs 4, so 6 matches no container size.
    odd[12] = 6;
    EXPECT_FALSE(stream_encoding(*parse_wave_format(odd)));

    // The speaker positions come from a full extensible header only.
    EXPECT_EQ(
        parse_wave_format(wave_format(WAVE_TAG_EXTENSIBLE, 2, 48000, 32, 32, WAVE_TAG_IEEE_FLOAT))
            ->channel_mask,
        3u);
    // A plain float header has no mask field, so the parsed mask is 0.
    EXPECT_EQ(parse_wave_format(wave_format(WAVE_TAG_IEEE_FLOAT, 2, 48000, 32))->channel_mask, 0u);
}

// Copies the values' object representation, so the bytes are in host order.
template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
    std::vector<std::uint8_t> b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

TEST(SampleConvert, EveryEncodingWithItsLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        SampleEncoding encoding;
        std::vector<std::uint8_t> data;
        std::vector<float> expected;
        std::size_t non_finite = 0;
    };
    // Expected values show the scaling: I16 divides by 32767, so -32768 lands just below -1; I32
    // divides by 2^31, so 0x7FFFFF00 = 8388607 × 256 gives 8388607/8388608; packed I24 is three
    // little-endian bytes, so 00 00 80 is -8388608 → -1; U8 centres on 128 and divides by 127.5,
    // so 0 gives about -1.004. F32 alone is clamped to [-1, 1].
    const std::vector<Case> cases = {
        {"F32 clamps",
         SampleEncoding::F32,
         bytes_of<float>({0.25f, 1.25f, -3.0f, 1.0f, -1.0f, -0.0f, 1e-40f}),
         {0.25f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 1e-40f}},
        {"F32 NaN and infinities become silence, counted",
         SampleEncoding::F32,
         bytes_of<float>({0.5f, nan, -nan, inf, -inf, -0.5f}),
         {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f},
         4},
        {"I16",
         SampleEncoding::I16,
         bytes_of<std::int16_t>({-32768, 32767, 0, 16384}),
         {-32768.0f / 32767.0f, 1.0f, 0.0f, 16384.0f / 32767.0f}},
        {"I32 and 24 in 32",
         SampleEncoding::I32,
         bytes_of<std::int32_t>({INT32_MIN, INT32_MAX, 0x40000000, 0x7FFFFF00, -256}),
         {-1.0f, 1.0f, 0.5f, 8388607.0f / 8388608.0f, -256.0f / 2147483648.0f}},
        {"I24 packed",
         SampleEncoding::I24,
         {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF},
         {-1.0f, 8388607.0f / 8388608.0f, 0.5f, -1.0f / 8388608.0f}},
        {"U8", SampleEncoding::U8, {0, 128, 255}, {-128.0f / 127.5f, 0.0f, 127.0f / 127.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> out = {7.0f};  // appended after what is there
        // The count passed is in samples, and the return value is how many non-finite samples were
        // replaced by silence.
        EXPECT_EQ(append_converted(c.encoding, c.data.data(), c.expected.size(), out),
                  c.non_finite);
        ASSERT_EQ(out.size(), c.expected.size() + 1);
        EXPECT_EQ(out[0], 7.0f);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(out[i + 1], c.expected[i]) << i;
    }
}

// Drains the buffer and lists each chunk's size in samples, so the next check starts from an empty
// buffer.
std::vector<std::size_t> chunk_sizes(SampleBuffer& buffer) {
    std::vector<std::size_t> sizes;
    for (const SampleChunk& c : buffer.take_all())
        sizes.push_back(c.size());
    return sizes;
}

TEST(PacketChunker, InputDevicesGatherAboutFiveMilliseconds) {
    // About 5 ms in samples, rounded down in frames: 44100 × 0.005 = 220.5 → 220 frames × 2
    // channels = 440; at 199 Hz under one frame fits, giving 0.
    EXPECT_EQ(input_chunk_size(2, 44100), 440u);
    EXPECT_EQ(input_chunk_size(1, 48000), 240u);
    EXPECT_EQ(input_chunk_size(2, 199), 0u);

    const std::vector<std::uint8_t> silence(4000, 0);
    auto buffer = std::make_shared<SampleBuffer>();
    {
        // 44.1 kHz stereo blocks of 100 samples: the fifth completes a chunk of 500.
        PacketChunker chunker(ChunkRule::Gather, SampleEncoding::I16, 2, 44100, buffer);
        for (int i = 0; i < 4; ++i)
            chunker.on_packet(silence.data(), 50, false);
        EXPECT_TRUE(chunk_sizes(*buffer).empty());
        chunker.on_packet(silence.data(), 50, false);
        EXPECT_EQ(chunk_sizes(*buffer), std::vector<std::size_t>{500});
        // A block as large as a chunk on its own goes whole.
        chunker.on_packet(silence.data(), 500, false);
        EXPECT_EQ(chunk_sizes(*buffer), std::vector<std::size_t>{1000});
        // What is left at the end is pushed, however short.
        chunker.on_packet(silence.data(), 150, true);
        chunker.finish();
        EXPECT_EQ(chunk_sizes(*buffer), std::vector<std::size_t>{300});
        chunker.finish();
        EXPECT_TRUE(chunk_sizes(*buffer).empty());
    }
    {
        // Below 200 Hz the chunk size is 0: every block goes at once.
        PacketChunker chunker(ChunkRule::Gather, SampleEncoding::I16, 1, 100, buffer);
        chunker.on_packet(silence.data(), 3, false);
        chunker.on_packet(silence.data(), 7, false);
        EXPECT_EQ(chunk_sizes(*buffer), (std::vector<std::size_t>{3, 7}));
    }
    {
        // While the flag is false packets are ignored: the first 1000 frames and the last 1000
        // never reach the buffer, only the 100 frames (200 samples) passed while it was true.
        std::atomic<bool> running{false};
        PacketChunker chunker(ChunkRule::Gather, SampleEncoding::I16, 2, 44100, buffer, &running);
        chunker.on_packet(silence.data(), 1000, false);
        chunker.finish();
        EXPECT_TRUE(chunk_sizes(*buffer).empty());
        running = true;
        chunker.on_packet(silence.data(), 100, false);
        running = false;
        chunker.on_packet(silence.data(), 1000, false);
        // Gathered before the flag fell: still delivered at the end.
        chunker.finish();
        EXPECT_EQ(chunk_sizes(*buffer), std::vector<std::size_t>{200});
    }
}

TEST(PacketChunker, ChunksCarryTheirFirstPacketsTimeAndBreakAtADiscontinuity) {
    // Each chunk has the stamp of its first packet and the read time of its
    // last: when it had all arrived.
    using std::chrono::milliseconds;
    const std::vector<std::uint8_t> silence(4000, 0);
    auto buffer = std::make_shared<SampleBuffer>();
    PacketChunker chunker(ChunkRule::Gather, SampleEncoding::I16, 2, 44100, buffer);
    // The trailing triple is the packet's stamp, whether audio was lost before it, and when it was
    // read.
    chunker.on_packet(silence.data(), 100, false, {milliseconds(10), false, milliseconds(15)});
    chunker.on_packet(silence.data(), 100, false, {milliseconds(12), false, milliseconds(17)});
    // Lost audio before this one: the 200 frames so far go out on their own.
    chunker.on_packet(silence.data(), 100, false, {milliseconds(40), true, milliseconds(41)});
    // A silent packet needs no data, so nullptr is passed; its 150 frames plus the 100 before make
    // 500 samples, past 440, closing the second chunk.
    chunker.on_packet(nullptr, 150, true, {milliseconds(42), false, milliseconds(47)});
    const auto chunks = buffer->take_all();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 400u);
    EXPECT_EQ(chunks[0].time, milliseconds(10));
    EXPECT_EQ(chunks[0].read, milliseconds(17));
    EXPECT_EQ(chunks[1].read, milliseconds(47));
    EXPECT_FALSE(chunks[0].discontinuity);
    EXPECT_EQ(chunks[1].size(), 500u);
    EXPECT_EQ(chunks[1].time, milliseconds(40));
    EXPECT_TRUE(chunks[1].discontinuity);
    EXPECT_EQ(chunks[1].rate, 44100u);
    EXPECT_EQ(chunks[1].channels, 2u);
}

TEST(PacketChunker, LoopbackPushesEveryPacketConverted) {
    auto buffer = std::make_shared<SampleBuffer>();
    // PerPacket pushes each packet as its own chunk regardless of size, including the empty one of
    // 0 frames below.
    PacketChunker chunker(ChunkRule::PerPacket, SampleEncoding::F32, 2, 48000, buffer);
    chunker.set_channel_mask(0x3);
    chunker.follow_gap();  // a stream reopened after its device was away
    const std::vector<float> noise(960, 0.75f);
    const auto data = bytes_of(noise);
    // Marked silent, so the 0.75 noise becomes 960 zeros.
    chunker.on_packet(data.data(), 480, true);
    const auto samples = bytes_of<float>({1.25f, -3.0f, 0.5f, -0.5f});
    chunker.on_packet(samples.data(), 2, false);
    chunker.on_packet(nullptr, 0, false);
    chunker.finish();
    const auto chunks = buffer->take_all();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].samples, std::vector<float>(960, 0.0f));
    EXPECT_EQ(chunks[1].samples, (std::vector<float>{1.0f, -1.0f, 0.5f, -0.5f}));
    EXPECT_TRUE(chunks[2].empty());
    for (const SampleChunk& c : chunks) {
        EXPECT_EQ(c.rate, 48000u);
        EXPECT_EQ(c.channels, 2u);
        EXPECT_EQ(c.channel_mask, 0x3u);
    }
    // Only its first chunk marks the gap.
    EXPECT_TRUE(chunks[0].discontinuity);
    EXPECT_FALSE(chunks[1].discontinuity);
}

TEST(SampleBuffer, AFullBufferCountsWhatItDropsAndMarksTheChunkAfterTheHole) {
    SampleBuffer buffer;
    const auto chunk = [](float value) {
        SampleChunk c;
        c.samples = {value};
        return c;
    };
    // Three pushes past the limit: the buffer keeps the oldest MAX_QUEUED_CHUNKS and drops the
    // last three, as kept.back() holding MAX_QUEUED_CHUNKS - 1 shows.
    for (std::size_t i = 0; i < MAX_QUEUED_CHUNKS + 3; ++i)
        buffer.push(chunk(static_cast<float>(i)));
    EXPECT_EQ(buffer.dropped_chunks(), 3u);
    const std::vector<SampleChunk> kept = buffer.take_all();
    ASSERT_EQ(kept.size(), MAX_QUEUED_CHUNKS);
    EXPECT_EQ(kept.back().samples, std::vector<float>{MAX_QUEUED_CHUNKS - 1.0f});
    EXPECT_FALSE(kept.back().discontinuity);

    // The first chunk pushed after the drop carries the discontinuity; the dropped count stays 3
    // after take_all, so it is not reset by draining.
    buffer.push(chunk(1.0f));
    buffer.push(chunk(2.0f));
    const std::vector<SampleChunk> after = buffer.take_all();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0].discontinuity);
    EXPECT_FALSE(after[1].discontinuity);
    EXPECT_EQ(buffer.dropped_chunks(), 3u);
}

}  // namespace
}  // namespace kestrune
