#pragma once
// One stem per source, each spanning the whole recording: silence where its
// source was off or delivered nothing, so that every stem stays aligned.

#include <vector>

#include "processor/output_layout.hpp"

namespace kestrune {

class StemLayout final : public OutputLayout {
public:
    StemLayout(LayoutFiles files, const TimelineCuts& cuts)
        : OutputLayout(std::move(files), cuts), written_(files_.outputs.size(), 0) {}

    [[nodiscard]] Result<void> write(std::span<SourceState> sources, std::int64_t limit_ns,
                                     bool final) override;
    [[nodiscard]] Result<void> adopt(OutputSlot slot, std::uint64_t divisor) override;

private:
    std::vector<std::int64_t> written_;  // per stem, in timeline frames
};

}  // namespace kestrune
