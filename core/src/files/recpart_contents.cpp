#include "files/recpart_contents.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "files/cue_points.hpp"
#include "files/le_bytes.hpp"
#include "files/recpart_writer.hpp"
#include "files/wav_header.hpp"

namespace kestrune {
namespace {

// Only the fields up to the bits per sample are trusted; everything else in
// the header is recomputed.
constexpr std::size_t TRUSTED_HEADER_BYTES = 36;
constexpr std::uint16_t FORMAT_TAG_IEEE_FLOAT = 3;

// The data size a finished header states, if the header is whole and the
// file holds that much audio after it.
Result<std::optional<std::uint64_t>> stated_size(File& file, const RecpartContents& c) {
    std::array<std::byte, FLOAT_HEADER_BYTES> h{};
    const auto want = static_cast<std::size_t>(c.audio_offset);
    Result<std::size_t> got = read_at(file, 0, std::span(h).first(want));
    if (!got)
        return std::unexpected(std::move(got.error()));
    if (*got < want || !has_id(&h[want - 8], "data"))
        return std::nullopt;
    const std::uint64_t size = get_le32(&h[want - 4]);
    const std::uint64_t frame = c.frame_bytes();
    if (size == 0 || c.audio_offset + size > c.length || (frame > 0 && size % frame != 0))
        return std::nullopt;
    return size;
}

// What follows a stated size: nothing, or chunks of ours (written whole or
// cut short). Anything else means the size is not to be believed.
Result<std::optional<RecpartTail>> tail_after(File& file, std::uint64_t data_end,
                                              std::uint64_t length) {
    const std::uint64_t chunks = data_end + (data_end & 1u);
    if (chunks >= length)
        return RecpartTail::None;
    if (length - chunks > MAX_CHUNK_TAIL_BYTES)
        return std::nullopt;
    std::array<std::byte, 4> id{};
    Result<std::size_t> got = read_at(file, chunks, id);
    if (!got)
        return std::unexpected(std::move(got.error()));
    if (*got < id.size() ||
        !(has_id(id.data(), "cue ") || has_id(id.data(), "LIST") || has_id(id.data(), "JUNK")))
        return std::nullopt;
    Result<bool> whole = whole_chunks_to_end(file, chunks, length);
    if (!whole)
        return std::unexpected(std::move(whole.error()));
    return *whole ? RecpartTail::Chunks : RecpartTail::Torn;
}

}  // namespace

std::uint64_t RecpartContents::frame_bytes() const {
    return static_cast<std::uint64_t>(format.bits_per_sample / 8u) * format.channels;
}

std::uint64_t RecpartContents::frames() const {
    const std::uint64_t frame = frame_bytes();
    return frame == 0 ? 0 : data_bytes / frame;
}

Result<RecpartContents> read_recpart_contents(File& file) {
    std::array<std::byte, TRUSTED_HEADER_BYTES> h{};
    if (Result<void> r = file.seek(0); !r)
        return std::unexpected(std::move(r.error()));
    if (Result<void> r = read_exact(file, h); !r)
        return std::unexpected(std::move(r.error()));
    if (!has_id(&h[0], "RIFF") || !has_id(&h[8], "WAVE") || !has_id(&h[12], "fmt "))
        return fail(ErrorKind::InvalidData, "not a recognised .recpart/.wav header");
    RecpartContents c;
    c.format.is_float = get_le16(&h[20]) == FORMAT_TAG_IEEE_FLOAT;
    c.format.channels = get_le16(&h[22]);
    c.format.sample_rate = get_le32(&h[24]);
    // Float files are written with 32 bits only; another value is damage,
    // and the rebuilt header must agree with itself.
    c.format.bits_per_sample = c.format.is_float ? 32 : get_le16(&h[34]);
    c.audio_offset = c.format.is_float ? FLOAT_HEADER_BYTES : INTEGER_HEADER_BYTES;
    Result<std::uint64_t> length = file.length();
    if (!length)
        return std::unexpected(std::move(length.error()));
    c.length = *length;

    Result<std::optional<std::uint64_t>> stated = stated_size(file, c);
    if (!stated)
        return std::unexpected(std::move(stated.error()));
    if (*stated) {
        Result<std::optional<RecpartTail>> tail =
            tail_after(file, c.audio_offset + **stated, c.length);
        if (!tail)
            return std::unexpected(std::move(tail.error()));
        if (*tail) {
            c.data_bytes = **stated;
            c.tail = **tail;
            return c;
        }
    }
    // A crash: every whole frame after the header is audio.
    std::uint64_t data = c.length > c.audio_offset ? c.length - c.audio_offset : 0;
    if (const std::uint64_t frame = c.frame_bytes(); frame > 0)
        data -= data % frame;
    c.data_bytes = data;
    c.tail = c.data_end() < c.length ? RecpartTail::CutFrame : RecpartTail::None;
    return c;
}

}  // namespace kestrune
