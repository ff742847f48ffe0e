#pragma once
// Integer samples at their own depth as floats relative to full scale, the
// form the loudness meter takes.

#include <cstdint>
#include <span>

namespace kestrune {

// out holds at least in.size() samples; fs as full_scale gives it.
void to_floats(std::span<const std::int16_t> in, float fs, std::span<float> out);
void to_floats(std::span<const std::int32_t> in, float fs, std::span<float> out);

}  // namespace kestrune
