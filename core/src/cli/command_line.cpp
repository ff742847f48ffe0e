/*
 * Turns the argument vector into options, a help request or a single error line. Arguments are
 * scanned left to right: flags set fields, options that take a value consume the next argument,
 * and the first help flag, unknown argument or bad value ends the scan. A loudness command takes
 * every remaining argument as a file, so it also ends parsing. Repeated options overwrite earlier
 * ones, so the last one wins.
 */
#include "cli/command_line.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "cli/preset_words.hpp"
#include "files/normalize_loudness.hpp"

namespace kestrune {
namespace {

// Unsigned decimal with an optional single leading '+'; nothing else.
std::optional<std::uint64_t> parse_duration(std::string_view text) {
    // Only one '+' is stripped, so "++5" reaches the digit loop and is rejected.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects any value for which value * 10 + digit would exceed the maximum. At value
        // 1844674407370955161, digit 5 gives exactly 18446744073709551615 and passes, while digit
        // 6 makes (max - 6) / 10 equal 1844674407370955160, which is below value, so it is
        // rejected.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A plain decimal number within the target range: "-16", "-16.5", "0".
std::optional<double> parse_target(const std::string& text) {
    // The character filter rejects forms strtod would otherwise accept, such as leading spaces,
    // exponents ("1e3"), hexadecimal, "inf" and "nan".
    if (text.empty() || text.find_first_not_of("+-.0123456789") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end check rejects text strtod only partly consumed: "1.2.3" stops after "1.2" and "-16-"
    // stops after "-16". Both range bounds are inclusive.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < LOUDNESS_TARGET_MIN ||
        value > LOUDNESS_TARGET_MAX)
        return std::nullopt;
    return value;
}

}  // namespace

CliOutcome parse_command_line(const std::vector<std::string>& args) {
    CliOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Values are always the next argument, even when it looks like an option.
        const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;

        // Help wins only if no earlier argument has already returned an error.
        if (arg == "-h" || arg == "--help")
            return HelpRequest{};
        if (arg == "-m" || arg == "--mic") {
            options.mic = true;
        } else if (arg == "--stems") {
            options.mode = RecordingMode::StemsInstructed;
        } else if (arg == "--stems-silence") {
            options.mode = RecordingMode::StemsSilence;
        } else if (arg == "--repair") {
            options.repair = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!value)
                return CliError{"--output requires a path"};
            options.output = *value;
            ++i;
        } else if (arg == "-d" || arg == "--duration") {
            const std::optional<std::uint64_t> secs = value ? parse_duration(*value) : std::nullopt;
            if (!secs)
                return CliError{"--duration requires a number"};
            options.duration_secs = secs;
            ++i;
        } else if (arg == "--format") {
            if (!value)
                return CliError{"--format requires a value"};
            if (*value == "auto") {
                options.format.reset();
            } else if (const auto preset = find_preset(*value)) {
                options.format = *preset;
            } else {
                return CliError{invalid_preset_message(*value)};
            }
            ++i;
        } else if (arg == "--loudness" || arg == "--normalize-loudness") {
            LoudnessCommand command;
            // The index of the first file: the next argument for --loudness, and one further for
            // --normalize-loudness, which skips its target.
            std::size_t first = i + 1;
            if (arg == "--normalize-loudness") {
                command.normalize_target = value ? parse_target(*value) : std::nullopt;
                if (!command.normalize_target)
                    return CliError{"--normalize-loudness requires a target from -70 to 0 LUFS"};
                ++first;
            }
            // For example, a lone "--loudness" gives first = 1, which equals args.size(), so this
            // is an error.
            if (first >= args.size())
                return CliError{std::string(arg) + " requires at least one WAV file"};
            command.files.assign(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
            options.loudness = std::move(command);
            // Nothing after the command is parsed as an option: in "--loudness a.wav --mic",
            // "--mic" is taken as a file name.
            return options;
        } else {
            return CliError{"Unknown argument: " + std::string(arg)};
        }
    }
    return options;
}

}  // namespace kestrune
