#pragma once
// A debugging aid for the window's responsiveness: with the environment
// variable KESTRUNE_MESSAGE_TIMES set, the handling of every message the
// loop takes (by the dialog keys or by dispatching) is timed, each one that takes longer than
// SLOW_MESSAGE_MS is written to standard error as it happens (message number, milliseconds, seconds
// since the loop began), and the longest at the end. Without it, nothing is timed.

#include <windows.h>

namespace kestrune::win {

inline constexpr double SLOW_MESSAGE_MS = 50.0;

class MessageTiming {
public:
    MessageTiming();
    MessageTiming(const MessageTiming&) = delete;
    MessageTiming& operator=(const MessageTiming&) = delete;
    ~MessageTiming();

    // Around the handling of one message.
    void begin();
    void end(const MSG& message);

private:
    [[nodiscard]] double now_ms() const;

    bool enabled_ = false;
    double ticks_per_ms_ = 1;
    double began_ms_ = 0;
    double start_ms_ = 0;
    double longest_ms_ = 0;
    UINT longest_message_ = 0;
};

}  // namespace kestrune::win
