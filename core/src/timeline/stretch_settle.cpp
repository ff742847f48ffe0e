#include "timeline/stretch_settle.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr int SETTLE_CHUNKS = 16;
constexpr double SETTLE_SPAN_SECONDS = 0.15;
constexpr std::size_t PERCENTILE_DIVISOR = 10;

}  // namespace

double low_percentile(double* values, std::size_t count) {
    double* k = values + count / PERCENTILE_DIVISOR;
    std::nth_element(values, k, values + count);
    return *k;
}

void StretchSettle::begin(double length_frames) {
    says_[0] = 0;
    count_ = 1;
    chunks_ = 1;
    last_span_ = 0;
    last_length_ = length_frames;
    applied_ = 0;
    settling_ = true;
}

std::int64_t StretchSettle::feed(double error_frames, double span_frames, double length_frames,
                                 std::uint32_t rate) {
    if (!settling_)
        return 0;
    // Where this chunk says the stretch begins, against where it was put first.
    const double says = error_frames + static_cast<double>(applied_);
    ++chunks_;
    // A chunk stamped before the one before it could have ended came in the
    // same hand-over: that one's stamp only says it was late, and it does not
    // count towards the percentile.
    if (span_frames < last_span_ + last_length_ / 2 && count_ > 0)
        --count_;
    says_[count_++] = says;
    last_span_ = span_frames;
    last_length_ = length_frames;
    // Chunks handed over together carry nearly one stamp: the settling lasts
    // until the stamps have moved on as well.
    if ((chunks_ >= SETTLE_CHUNKS && span_frames >= SETTLE_SPAN_SECONDS * rate) ||
        count_ == MAX_SAYS)
        settling_ = false;
    std::copy_n(says_.begin(), count_, scratch_.begin());
    const auto shift =
        static_cast<std::int64_t>(std::llround(low_percentile(scratch_.data(), count_)));
    return shift - applied_;
}

}  // namespace kestrune
