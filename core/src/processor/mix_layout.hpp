#pragma once
// Every source mixed into one file at 1/N over every slot there is, so that
// sources switched on later cannot clip it.

#include "processor/output_layout.hpp"

namespace kestrune {

class MixLayout final : public OutputLayout {
public:
    MixLayout(LayoutFiles files, const TimelineCuts& cuts, std::uint64_t divisor)
        : OutputLayout(std::move(files), cuts), divisor_(std::max<std::uint64_t>(divisor, 1)) {}

    [[nodiscard]] Result<void> write(std::span<SourceState> sources, std::int64_t limit_ns,
                                     bool final) override;
    [[nodiscard]] Result<void> adopt(OutputSlot slot, std::uint64_t divisor) override;

private:
    std::uint64_t divisor_;
    std::int64_t written_ = 0;  // timeline frames before this are in the file or cut
};

}  // namespace kestrune
