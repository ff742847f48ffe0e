/*
 * Each sample is multiplied by the reciprocal of full scale, computed once per call: with fs
 * 32768, the sample −16384 becomes −0.5. The loops run over in.size(), so out must hold at least
 * that many samples.
 */
#include "loudness/sample_floats.hpp"

namespace kestrune {

void to_floats(std::span<const std::int16_t> in, float fs, std::span<float> out) {
    const float k = 1.0f / fs;
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<float>(in[i]) * k;
}

void to_floats(std::span<const std::int32_t> in, float fs, std::span<float> out) {
    const float k = 1.0f / fs;
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<float>(in[i]) * k;
}

}  // namespace kestrune
