/*
 * Reads and writes the little-endian 16- and 32-bit fields and four-character ids of RIFF chunks
 * one byte at a time, so the bytes come out the same whatever the host's byte order.
 */
#pragma once
// Little-endian fields of RIFF files, read from and written to bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrune {

[[nodiscard]] inline std::uint16_t get_le16(const std::byte* p) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                      (std::to_integer<unsigned>(p[1]) << 8));
}

// The low half comes first: the bytes 01 02 03 04 read as 0x04030201.
[[nodiscard]] inline std::uint32_t get_le32(const std::byte* p) {
    return static_cast<std::uint32_t>(get_le16(p)) |
           (static_cast<std::uint32_t>(get_le16(p + 2)) << 16);
}

inline void put_le32(std::byte* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<std::byte>((v >> (8 * k)) & 0xFF);
}

inline void append_le32(std::vector<std::byte>& out, std::uint32_t v) {
    out.resize(out.size() + 4);
    put_le32(out.data() + out.size() - 4, v);
}

// The id is a four-character literal, and only its four characters are appended, never its
// terminating null.
inline void append_id(std::vector<std::byte>& out, const char (&id)[5]) {
    const auto* p = reinterpret_cast<const std::byte*>(id);
    out.insert(out.end(), p, p + 4);
}

// p must have four readable bytes; the terminating null of id is not compared.
[[nodiscard]] inline bool has_id(const std::byte* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

}  // namespace kestrune
