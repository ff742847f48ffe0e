/*
 * Formats an AudioLoss as a line for standard error, giving its length to a tenth of a second,
 * where it happened in minutes and seconds, and the dropped chunks when there were any.
 */
#include "processor/loss_log.hpp"

#include "text/span_text.hpp"

namespace kestrune {

std::string loss_amount(std::chrono::nanoseconds length) {
    // The length is cut down to tenths, not rounded: 2,549 ms gives 25 tenths, which prints as
    // "2.5 s".
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(length).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string loss_line(const std::string& source, const AudioLoss& loss) {
    const auto secs = std::chrono::round<std::chrono::seconds>(loss.at).count();
    std::string line = "Audio lost: " + loss_amount(loss.length) + " of " + source + " at " +
                       span_text(static_cast<std::uint64_t>(secs)) + " of the recording";
    if (loss.dropped_chunks > 0) {
        line += " (" + std::to_string(loss.dropped_chunks) +
                " chunks dropped: the recording could not keep up)";
    }
    return line;
}

}  // namespace kestrune
