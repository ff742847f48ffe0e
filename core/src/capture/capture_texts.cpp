/*
 * Builds the capture backend's messages by joining fixed prefixes with the caller's error text;
 * every result code goes through hex_code, and the loopback log's location is derived from the
 * executable's path.
 */
#include "capture/capture_texts.hpp"

#include <cstdio>

namespace kestrune {

std::string hex_code(std::uint32_t code) {
    char buf[16];
    // %08lX pads to eight upper-case digits, and the cast matches the l length modifier: 0x8889
    // gives "0x00008889".
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(code));
    return buf;
}

std::string step_error(std::string_view step, std::uint32_t code) {
    std::string text(step);
    text += ": ";
    text += hex_code(code);
    return text;
}

std::string loopback_log_text(std::string_view error) {
    return "Loopback error: " + std::string(error) + "\n";
}

std::string loopback_stderr_line(std::string_view error) {
    return "Loopback capture error: " + std::string(error);
}

std::string loopback_lost_line(std::string_view error) {
    return "Loopback capture error: device lost: " + std::string(error);
}

std::string mic_lost_line(std::string_view error) {
    return "Mic stream error: device lost: " + std::string(error);
}

std::string loopback_failing_line(std::string_view error) {
    return "Loopback capture error: keeps failing, retrying: " + std::string(error);
}

std::string mic_failing_line(std::string_view error) {
    return "Mic stream error: keeps failing, retrying: " + std::string(error);
}

std::string mic_open_failed_line(std::string_view error) {
    return "Mic stream error: could not open, retrying: " + std::string(error);
}

std::string non_finite_line(std::string_view source, std::uint64_t count) {
    // The wording follows the count: 1 gives "Mic stream: 1 sample that was not a number was
    // recorded as silence", 3 gives "Mic stream: 3 samples that were not numbers were recorded as
    // silence".
    return std::string(source) + ": " + std::to_string(count) +
           (count == 1 ? " sample that was not a number was"
                       : " samples that were not numbers were") +
           " recorded as silence";
}

std::string keep_alive_failed_line(std::string_view error) {
    return "Loopback keep-alive stream failed: " + std::string(error);
}

std::string unsupported_format_line(std::string_view sample_type) {
    return "Mic stream: unsupported sample format " + std::string(sample_type);
}

std::filesystem::path loopback_log_path(const std::optional<std::filesystem::path>& executable) {
    const std::filesystem::path name{std::string(LOOPBACK_LOG_FILE_NAME)};
    // An unknown path, or one with no parent such as a bare file name, yields only the log's name,
    // which is then relative to the working directory.
    if (!executable || !executable->has_parent_path())
        return name;
    return executable->parent_path() / name;
}

}  // namespace kestrune
