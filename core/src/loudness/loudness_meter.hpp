#pragma once
// BS.1770 loudness of interleaved float frames as they come, through
// libebur128. Adding frames allocates nothing unless integrated loudness or
// loudness range is measured (they keep every block), so a level meter can
// feed it short-term from its own blocks.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "error.hpp"

namespace kestrune {

enum class LoudnessMeasure : unsigned {
    ShortTerm = 1,   // the last 3 s
    Integrated = 2,  // gated, over everything added
    Range = 4,       // loudness range (LRA)
};

[[nodiscard]] constexpr LoudnessMeasure operator|(LoudnessMeasure a, LoudnessMeasure b) {
    return static_cast<LoudnessMeasure>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
[[nodiscard]] constexpr bool has(LoudnessMeasure set, LoudnessMeasure m) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(m)) != 0;
}

class LoudnessMeter {
public:
    // One or two channels are left and right; five are L, R, C, Ls, Rs; six
    // and more follow the WAVE order (L, R, C, LFE, Ls, Rs), the LFE left out.
    [[nodiscard]] static Result<LoudnessMeter> create(std::uint16_t channels,
                                                      std::uint32_t sample_rate,
                                                      LoudnessMeasure measures);

    LoudnessMeter(LoudnessMeter&&) noexcept;
    LoudnessMeter& operator=(LoudnessMeter&&) noexcept;
    ~LoudnessMeter();

    // Whole frames of samples relative to full scale.
    void add(std::span<const float> interleaved);

    // LUFS; absent while nothing is above the absolute gate (−70 LUFS), or for
    // short-term before 3 s came in.
    [[nodiscard]] std::optional<double> short_term() const;
    [[nodiscard]] std::optional<double> integrated() const;
    // LU; 0 for audio too short or too even to have a range.
    [[nodiscard]] double range() const;

private:
    struct State;
    LoudnessMeter(std::unique_ptr<State> state, std::uint16_t channels, std::uint32_t rate);
    std::unique_ptr<State> state_;
    std::uint16_t channels_ = 0;
    std::uint32_t rate_ = 0;
    std::uint64_t frames_ = 0;
};

}  // namespace kestrune
