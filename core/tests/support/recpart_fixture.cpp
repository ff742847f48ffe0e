/*
 * Builds .recpart files as raw bytes. crashed_recpart puts the sample pattern after
 * zero_size_header, whose sizes all read zero. finished_recpart patches that result to the sizes a
 * finished file carries. write_crashed_recpart puts the crashed form on disk.
 */
#include "support/recpart_fixture.hpp"

#include <string_view>

#include "support/bytes.hpp"

namespace kestrune::test {
namespace {

void tag(std::vector<std::uint8_t>& b, std::string_view t) {
    b.insert(b.end(), t.begin(), t.end());
}

void u16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::vector<std::uint8_t> zero_size_header(const OutputFormat& f) {
    const unsigned bytes = f.bits_per_sample / 8u;
    std::vector<std::uint8_t> b;
    tag(b, "RIFF");
    // The RIFF size is the header length less the 8-byte RIFF preamble: 44 - 8 = 36 for PCM, and
    // 58 - 8 = 50 for float, whose fmt carries a 2-byte extension size and which adds a fact
    // chunk.
    u32(b, f.is_float ? 50 : 36);
    tag(b, "WAVE");
    tag(b, "fmt ");
    u32(b, f.is_float ? 18 : 16);
    u16(b, f.is_float ? 3 : 1);
    u16(b, f.channels);
    u32(b, f.sample_rate);
    u32(b, f.sample_rate * bytes * f.channels);
    u16(b, bytes * f.channels);
    u16(b, f.bits_per_sample);
    if (f.is_float) {
        u16(b, 0);
        tag(b, "fact");
        u32(b, 4);
        u32(b, 0);
    }
    tag(b, "data");
    u32(b, 0);
    return b;
}

std::vector<std::uint8_t> sample_bytes(std::size_t count) {
    std::vector<std::uint8_t> b(count);
    for (std::size_t i = 0; i < count; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

std::vector<std::uint8_t> crashed_recpart(const OutputFormat& format, std::size_t data_bytes) {
    std::vector<std::uint8_t> b = zero_size_header(format);
    const std::vector<std::uint8_t> samples = sample_bytes(data_bytes);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

std::vector<std::uint8_t> finished_recpart(const OutputFormat& format, std::size_t data_bytes) {
    std::vector<std::uint8_t> b = crashed_recpart(format, data_bytes);
    const auto put = [&b](std::size_t at, std::uint32_t v) {
        for (std::size_t k = 0; k < 4; ++k)
            b.at(at + k) = static_cast<std::uint8_t>(v >> (8 * k));
    };
    const std::size_t header = format.is_float ? 58 : 44;
    const auto size = static_cast<std::uint32_t>(data_bytes);
    // RIFF size = header - 8 + data: for 16-bit stereo PCM with 400 data bytes that is 36 + 400 =
    // 436, and 400 lands in the data size at offset 40.
    put(4, static_cast<std::uint32_t>(header - 8) + size);
    put(header - 4, size);
    if (format.is_float) {
        const unsigned frame = format.bits_per_sample / 8u * format.channels;
        // The fact chunk's count at offset 46 holds frames, not bytes; a zero frame size writes 0
        // instead of dividing by it.
        put(46, frame == 0 ? 0 : size / frame);
    }
    return b;
}

void write_crashed_recpart(const std::filesystem::path& path, const OutputFormat& format,
                           std::size_t data_bytes) {
    write_bytes(path, crashed_recpart(format, data_bytes));
}

}  // namespace kestrune::test
