#pragma once
// What a .recpart file holds, from the trusted fields of its header and its
// length: where the audio ends and what follows it. While a header says "no
// audio" (a crash), every whole frame after it is audio. Once it states a size
// the writer finished the file there, so chunks after the audio (cue points
// written before a crash stopped the rename) are never taken for audio.

#include <cstdint>

#include "error.hpp"
#include "io/file.hpp"
#include "output_format.hpp"

namespace kestrune {

enum class RecpartTail {
    None,      // the audio runs to the end of the file
    CutFrame,  // less than a frame follows: cut by a crash, not audio
    Chunks,    // whole chunks follow (cue points)
    Torn,      // chunks follow, the last of them cut by a crash
};

struct RecpartContents {
    OutputFormat format;
    std::uint64_t audio_offset = 0;  // the header's length
    std::uint64_t data_bytes = 0;    // whole frames, however many the 32-bit fields can say
    std::uint64_t length = 0;
    RecpartTail tail = RecpartTail::None;

    [[nodiscard]] std::uint64_t data_end() const { return audio_offset + data_bytes; }
    // The bytes of one frame; 0 when the format states none.
    [[nodiscard]] std::uint64_t frame_bytes() const;
    [[nodiscard]] std::uint64_t frames() const;
};

// InvalidData "not a recognised .recpart/.wav header" when the first 36 bytes
// are not one of ours.
[[nodiscard]] Result<RecpartContents> read_recpart_contents(File& file);

}  // namespace kestrune
