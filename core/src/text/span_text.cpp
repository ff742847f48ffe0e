/*
 * Formats seconds as hours, minutes and seconds; hours appear only when nonzero.
 */
#include "text/span_text.hpp"

namespace kestrune {

std::string span_text(std::uint64_t secs) {
    const std::uint64_t seconds = secs % 60;
    // 3725 leaves 125 past the hour, so 2 minutes: "1h 2m 5s".
    const std::uint64_t minutes = (secs % 3600) / 60;
    const std::uint64_t hours = secs / 3600;
    std::string text;
    if (hours != 0)
        text += std::to_string(hours) + "h ";
    return text + std::to_string(minutes) + "m " + std::to_string(seconds) + "s";
}

}  // namespace kestrune
