#pragma once
// Stretches of the timeline taken out of the recording: pauses, and clock
// jumps (the machine slept). Every output passes over them alike, so all
// files stay aligned; the recorded time is the timeline without them.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace kestrune {

// A cut in frames at some rate: [from, to); `to` is NO_CUT_END while it is open.
struct FrameCut {
    std::int64_t from = 0;
    std::int64_t to = 0;
};
inline constexpr std::int64_t NO_CUT_END = std::numeric_limits<std::int64_t>::max();

class TimelineCuts {
public:
    // A cut begins at `at` (timeline ns) and lasts until end(); one at a time.
    void begin(std::int64_t at);
    void end(std::int64_t at);
    // A cut that is over already.
    void add(std::int64_t from, std::int64_t to);
    [[nodiscard]] bool open() const { return open_; }
    [[nodiscard]] bool empty() const { return cuts_.empty(); }

    // The recorded time at timeline time t: t less every cut before it; a
    // time inside a cut has its start's.
    [[nodiscard]] std::int64_t recorded(std::int64_t t) const;
    // The first timeline time whose recorded time is `recorded`; NO_CUT_END
    // while an open cut comes before it.
    [[nodiscard]] std::int64_t timeline_at(std::int64_t recorded) const;

    // The first cut, at `rate`, that ends after frame `from`.
    [[nodiscard]] std::optional<FrameCut> next_cut(std::int64_t from, std::uint32_t rate) const;
    // Frame `frame` at `rate` less the frames of every cut before it.
    [[nodiscard]] std::int64_t recorded_frame(std::int64_t frame, std::uint32_t rate) const;

private:
    struct Cut {
        std::int64_t from = 0;
        std::int64_t to = 0;  // NO_CUT_END while open
    };
    std::vector<Cut> cuts_;  // in order, apart
    bool open_ = false;
};

}  // namespace kestrune
