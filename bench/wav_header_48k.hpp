#pragma once
// The header of a 48 kHz 16-bit stereo WAV file, for the benchmarks that
// write gigabyte sources of their own.

#include <cstdint>
#include <ostream>
#include <vector>

namespace kestrune::bench {

inline void write_wav_header(std::ostream& out, std::uint32_t data_bytes) {
    std::vector<char> header;
    const auto put_le = [&header](std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i)
            header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put_le(36 + data_bytes, 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(16, 4);
    put_le(1, 2);
    put_le(2, 2);
    put_le(48000, 4);
    put_le(48000 * 4, 4);
    put_le(4, 2);
    put_le(16, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put_le(data_bytes, 4);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
}

}  // namespace kestrune::bench
