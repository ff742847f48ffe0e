#pragma once
// What a source's timeline drives: the conversion of its stream to the target
// format, stretched by a ratio near 1 so that its device's clock keeps to the
// recording's. The converter implements it; tests use plain numbers.

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

class Stretcher {
public:
    virtual ~Stretcher() = default;
    // Appends the converted input, at `ratio` output frames per input frame
    // (beyond the rates' own ratio). Errors carry the converter's own text.
    [[nodiscard]] virtual std::expected<void, std::string> convert(std::span<const float> samples,
                                                                   double ratio,
                                                                   std::vector<float>& out) = 0;
    // End of a stretch: what the filters still hold comes out.
    [[nodiscard]] virtual std::expected<void, std::string> flush(std::vector<float>& out) = 0;
    // Forgets what has not come out; the next input is output frame 0.
    virtual void drop_pending() = 0;
    // Where the next input frame lands, in output frames since the stretch began.
    [[nodiscard]] virtual double next_output_position() const = 0;
};

}  // namespace kestrune
