#pragma once
// Cue points: named places in a WAV file, kept in a "cue " chunk and labelled
// by the "labl" entries of a "LIST" chunk of type "adtl", where audio editors
// and the sample library look for them. Ours follow the data chunk, so the
// header and the audio stay where a .recpart put them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "files/wav_header.hpp"
#include "io/file.hpp"

namespace kestrune {

struct CuePoint {
    std::uint32_t frame = 0;  // counted from the file's first frame
    std::string label;        // UTF-8

    friend bool operator==(const CuePoint&, const CuePoint&) = default;
};

// Readers copy a label into 256 bytes with its NUL; longer ones are cut at a
// character boundary.
inline constexpr std::size_t MAX_CUE_LABEL_BYTES = 255;

// What follows our audio is a few hundred bytes of our own chunks; far more is
// not ours to cover.
inline constexpr std::uint64_t MAX_CHUNK_TAIL_BYTES = 16u << 20;

// The "cue " chunk and its "LIST"/"adtl" labels, with ids 1, 2, ... in the
// order given; each label NUL-terminated, each chunk padded to an even size.
// Empty without cue points.
[[nodiscard]] std::vector<std::byte> cue_chunks(std::span<const CuePoint> cues);

// The cue points of the file whose chunks header lists, in the order of its
// cue chunk, labelled where an adtl list names them. None without a cue chunk;
// an error only when the file cannot be read.
[[nodiscard]] Result<std::vector<CuePoint>> read_cue_points(File& file, const WavHeader& header);

// Puts cue chunks for cues (possibly none) after the audio that ends at
// data_end, in place of whatever followed it, and sets the RIFF size to the
// file's new length. The file never gets shorter: bytes left over from before
// are covered by a "JUNK" chunk. Writes nothing when more than
// MAX_CHUNK_TAIL_BYTES follow the audio.
[[nodiscard]] Result<void> write_cue_points(File& file, std::uint64_t data_end,
                                            std::span<const CuePoint> cues);

}  // namespace kestrune
