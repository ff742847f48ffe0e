/*
 * Writes and reads WAV cue points as RIFF chunks. cue_chunks builds a "cue " chunk that gives each
 * point an id from 1 and its frame, then a LIST/adtl chunk of labl entries under the same ids.
 * read_cue_points collects labels from every adtl list and joins them to the cue entries by id.
 * write_cue_points replaces what follows the audio with these chunks, covers leftovers with JUNK
 * and fixes the RIFF size.
 */
#include "files/cue_points.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "files/le_bytes.hpp"
#include "text/utf.hpp"

namespace kestrune {
namespace {

// Each cue entry holds six 32-bit fields: id, position, chunk id, chunk start, block start and
// sample offset.
constexpr std::size_t CUE_POINT_BYTES = 24;
// Larger chunks are not ours and not worth reading for their labels.
constexpr std::uint32_t MAX_CUE_CHUNK_BYTES = 4u << 20;
constexpr std::uint32_t MAX_ADTL_CHUNK_BYTES = 4u << 20;

// Cuts at the first NUL, then steps back from the limit over UTF-8 continuation bytes: when a
// three-byte character fills bytes 254 to 256, label[255] is a continuation byte, n falls to 254
// and the whole character is dropped.
std::string_view cut_label(std::string_view label) {
    label = label.substr(0, label.find('\0'));
    if (label.size() <= MAX_CUE_LABEL_BYTES)
        return label;
    std::size_t n = MAX_CUE_LABEL_BYTES;
    // Back to the first byte of the character the cut would split.
    while (n > 0 && (static_cast<unsigned char>(label[n]) & 0xC0) == 0x80)
        --n;
    return label.substr(0, n);
}

void pad_to_even(std::vector<std::byte>& out) {
    if (out.size() & 1u)
        out.push_back(std::byte{0});
}

bool id_is(const RiffChunk& c, const char (&id)[5]) {
    return std::equal(c.id.begin(), c.id.end(), id);
}

// The chunk's body, or as much of it as the file holds.
Result<std::vector<std::byte>> read_body(File& file, const RiffChunk& c, std::uint32_t limit) {
    std::vector<std::byte> body(std::min(c.size, limit));
    if (Result<void> r = file.seek(c.offset); !r)
        return std::unexpected(std::move(r.error()));
    std::size_t got = 0;
    while (got < body.size()) {
        Result<std::size_t> n = file.read_some(std::span(body).subspan(got));
        if (!n)
            return std::unexpected(std::move(n.error()));
        if (*n == 0)
            break;
        got += *n;
    }
    body.resize(got);
    return body;
}

// Labels by cue id from the labl entries of an adtl list's body (after the
// list type).
void read_labels(std::span<const std::byte> list, std::map<std::uint32_t, std::string>& labels) {
    std::size_t at = 0;
    // Each entry is an 8-byte id-and-size header then its body; a size running past the list ends
    // the walk, keeping the labels already read.
    while (at + 8 <= list.size()) {
        const std::uint32_t size = get_le32(&list[at + 4]);
        const std::size_t body = at + 8;
        if (size > list.size() - body)
            return;
        // A labl body starts with the 4-byte cue id and the rest is text; try_emplace keeps the
        // first label seen for an id, across all adtl lists.
        if (has_id(&list[at], "labl") && size >= 4) {
            const auto* text = reinterpret_cast<const char*>(&list[body + 4]);
            const std::uint32_t id = get_le32(&list[body]);
            labels.try_emplace(id, sanitize_utf8(cut_label(std::string_view(text, size - 4))));
        }
        // Skips the pad byte after an odd body: a 9-byte labl ("Mark" with its NUL) moves at on by
        // 18.
        at = body + size + (size & 1u);
    }
}

}  // namespace

std::vector<std::byte> cue_chunks(std::span<const CuePoint> cues) {
    std::vector<std::byte> out;
    if (cues.empty())
        return out;
    append_id(out, "cue ");
    // The body is the 4-byte count plus 24 bytes a point, so two points give 52; it is always
    // even, so the LIST that follows needs no pad.
    append_le32(out, static_cast<std::uint32_t>(4 + CUE_POINT_BYTES * cues.size()));
    append_le32(out, static_cast<std::uint32_t>(cues.size()));
    std::uint32_t id = 1;
    for (const CuePoint& cue : cues) {
        append_le32(out, id++);
        append_le32(out, cue.frame);  // its place in play order
        append_id(out, "data");
        append_le32(out, 0);  // no wave list: the data chunk and its first block
        append_le32(out, 0);
        append_le32(out, cue.frame);
    }

    const std::size_t list_at = out.size();
    append_id(out, "LIST");
    append_le32(out, 0);  // set below
    append_id(out, "adtl");
    id = 1;
    for (const CuePoint& cue : cues) {
        const std::string_view text = cut_label(cue.label);
        append_id(out, "labl");
        // The size counts the cue id, the text and its NUL, so "Mark" gives 9 and one pad byte
        // follows.
        append_le32(out, static_cast<std::uint32_t>(4 + text.size() + 1));
        append_le32(out, id++);
        const auto* p = reinterpret_cast<const std::byte*>(text.data());
        out.insert(out.end(), p, p + text.size());
        out.push_back(std::byte{0});
        pad_to_even(out);
    }
    // The list's size is known only after the labels, so it is patched here: everything after the
    // 8-byte LIST header.
    put_le32(&out[list_at + 4], static_cast<std::uint32_t>(out.size() - list_at - 8));
    return out;
}

Result<std::vector<CuePoint>> read_cue_points(File& file, const WavHeader& header) {
    std::vector<CuePoint> cues;
    const auto cue_chunk = std::find_if(header.chunks.begin(), header.chunks.end(),
                                        [](const RiffChunk& c) { return id_is(c, "cue "); });
    if (cue_chunk == header.chunks.end() || cue_chunk->size < 4)
        return cues;
    std::map<std::uint32_t, std::string> labels;
    for (const RiffChunk& c : header.chunks) {
        if (!id_is(c, "LIST") || c.size < 4 || c.size > MAX_ADTL_CHUNK_BYTES)
            continue;
        // Other lists (INFO) may be large: their type says enough.
        Result<std::vector<std::byte>> type = read_body(file, c, 4);
        if (!type)
            return std::unexpected(std::move(type.error()));
        if (type->size() < 4 || !has_id(type->data(), "adtl"))
            continue;
        Result<std::vector<std::byte>> body = read_body(file, c, c.size);
        if (!body)
            return std::unexpected(std::move(body.error()));
        if (body->size() >= 4)
            read_labels(std::span(*body).subspan(4), labels);
    }
    Result<std::vector<std::byte>> body = read_body(file, *cue_chunk, MAX_CUE_CHUNK_BYTES);
    if (!body)
        return std::unexpected(std::move(body.error()));
    if (body->size() < 4)
        return cues;
    // The declared count is used only as far as the body holds whole entries: a count of 10 in a
    // 52-byte body gives 2 points.
    const std::size_t held = (body->size() - 4) / CUE_POINT_BYTES;
    const std::size_t count = std::min<std::size_t>(get_le32(body->data()), held);
    for (std::size_t i = 0; i < count; ++i) {
        const std::byte* p = body->data() + 4 + i * CUE_POINT_BYTES;
        CuePoint cue;
        cue.frame = get_le32(p + 20);  // the sample offset within the data chunk
        if (auto it = labels.find(get_le32(p)); it != labels.end())
            cue.label = it->second;
        cues.push_back(std::move(cue));
    }
    return cues;
}

Result<void> write_cue_points(File& file, std::uint64_t data_end, std::span<const CuePoint> cues) {
    Result<std::uint64_t> length = file.length();
    if (!length)
        return std::unexpected(std::move(length.error()));
    std::vector<std::byte> out;
    // An odd-sized data chunk is followed by a pad byte.
    if (data_end & 1u)
        out.push_back(std::byte{0});
    const std::vector<std::byte> chunks = cue_chunks(cues);
    out.insert(out.end(), chunks.begin(), chunks.end());
    const std::uint64_t end = data_end + out.size();
    // Leftover bytes get a JUNK chunk whose body is the remainder less its 8-byte header, rounded
    // up to even: 13 stale bytes give a 6-byte body and a 14-byte chunk; fewer than 8 give an
    // empty JUNK that lengthens the file a little.
    if (*length > end) {
        const std::uint64_t stale = *length - end;
        if (stale > MAX_CHUNK_TAIL_BYTES)
            return fail(ErrorKind::InvalidData,
                        std::to_string(stale) + " bytes that are not audio follow the audio");
        std::uint64_t junk = stale >= 8 ? stale - 8 : 0;
        junk += junk & 1u;
        append_id(out, "JUNK");
        append_le32(out, static_cast<std::uint32_t>(junk));
        out.resize(out.size() + static_cast<std::size_t>(junk));
    }
    if (Result<void> r = file.seek(data_end); !r)
        return r;
    if (Result<void> r = write_all(file, out); !r)
        return r;
    // The RIFF size counts everything after its 8-byte header up to the new end, capped at the
    // 32-bit maximum.
    const std::uint64_t riff = std::min<std::uint64_t>(data_end + out.size() - 8,
                                                       std::numeric_limits<std::uint32_t>::max());
    std::array<std::byte, 4> size{};
    put_le32(size.data(), static_cast<std::uint32_t>(riff));
    if (Result<void> r = file.seek(4); !r)
        return r;
    return write_all(file, size);
}

}  // namespace kestrune
