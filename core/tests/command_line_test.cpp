/*
 * Tests for the command-line parser, the format preset lookup and the usage text.
 * parse_command_line turns a list of argument strings into a CliOutcome holding one of three
 * things: CliOptions, a HelpRequest or a CliError. Tables of argument lists are compared against
 * the exact outcome each one must give, and the first help flag or error ends parsing. The usage
 * text is checked character for character, and its preset column is also checked by position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/preset_words.hpp"
#include "cli/usage.hpp"

namespace kestrune {
namespace {

using Args = std::vector<std::string>;

// Fields are sample rate, channels, bits per sample, and whether samples are floating point. These
// four match the fixed presets the usage text describes.
constexpr OutputFormat CD{44100, 2, 16, false};
constexpr OutputFormat STUDIO{48000, 2, 24, false};
constexpr OutputFormat HIRES{96000, 2, 24, false};
constexpr OutputFormat HIRES_FLOAT{96000, 2, 32, true};

// Puts each argument in brackets so that empty strings and trailing spaces can be seen in a
// failure trace.
std::string describe(const Args& args) {
    std::string text;
    for (const auto& a : args)
        text += "[" + a + "]";
    return text;
}

// Starts from default options and applies one edit. The parameter is a plain function pointer, so
// only lambdas without captures can be passed.
CliOptions options_with(void (*edit)(CliOptions&)) {
    CliOptions o;
    edit(o);
    return o;
}

// Each argument list must parse to options equal to the expected ones. Every field not edited
// keeps its default.
TEST(ParseCommandLine, ValidArgumentListsGiveOptions) {
    struct Case {
        Args args;
        CliOptions expected;
    };
    // Later options override earlier ones, for -d, --format, --output and the two stems flags
    // alike. A duration accepts one leading '+' and any number of leading zeros, up to the largest
    // 64-bit unsigned value.
    const std::vector<Case> cases = {
        {{}, CliOptions{}},
        {{"-d", "10", "-d", "20"}, options_with([](CliOptions& o) { o.duration_secs = 20; })},
        {{"--duration", "+007"}, options_with([](CliOptions& o) { o.duration_secs = 7; })},
        {{"-d", "0"}, options_with([](CliOptions& o) { o.duration_secs = 0; })},
        {{"-d", "18446744073709551615"},
         options_with([](CliOptions& o) { o.duration_secs = 18446744073709551615ull; })},
        {{"-d", "00000000000000000000000018446744073709551615"},
         options_with([](CliOptions& o) { o.duration_secs = 18446744073709551615ull; })},
        {{"--mic", "-m"}, options_with([](CliOptions& o) { o.mic = true; })},
        {{"--repair"}, options_with([](CliOptions& o) { o.repair = true; })},
        {{"--stems"}, options_with([](CliOptions& o) { o.mode = RecordingMode::StemsInstructed; })},
        {{"--stems", "--stems-silence"},
         options_with([](CliOptions& o) { o.mode = RecordingMode::StemsSilence; })},
        {{"--stems-silence", "--stems"},
         options_with([](CliOptions& o) { o.mode = RecordingMode::StemsInstructed; })},
        {{"--format", "cd"}, options_with([](CliOptions& o) { o.format = CD; })},
        {{"--format", "studio"}, options_with([](CliOptions& o) { o.format = STUDIO; })},
        {{"--format", "hires"}, options_with([](CliOptions& o) { o.format = HIRES; })},
        {{"--format", "hires-float"}, options_with([](CliOptions& o) { o.format = HIRES_FLOAT; })},
        {{"--format", "cd", "--format", "auto"}, CliOptions{}},
        {{"--format", "auto", "--format", "studio"},
         options_with([](CliOptions& o) { o.format = STUDIO; })},
        // Values are taken verbatim, even when they look like options.
        {{"--output", "--mic"}, options_with([](CliOptions& o) { o.output = "--mic"; })},
        {{"--output", "--help"}, options_with([](CliOptions& o) { o.output = "--help"; })},
        {{"-o", ""}, options_with([](CliOptions& o) { o.output = ""; })},
        {{"-o", "a", "--output", "C:\\Rec ords\\b"},
         options_with([](CliOptions& o) { o.output = "C:\\Rec ords\\b"; })},
        // What a malformed UTF-16 argument becomes after conversion.
        {{"-o", "x\xEF\xBF\xBDy"},
         options_with([](CliOptions& o) { o.output = "x\xEF\xBF\xBDy"; })},
        {{"-o", "\xFF\xFE"}, options_with([](CliOptions& o) { o.output = "\xFF\xFE"; })},
        {{"--mic", "--duration", "5", "--stems", "-o", "out", "--format", "hires", "--repair"},
         options_with([](CliOptions& o) {
             // Every option given at once, each setting its own field.
             o.mic = true;
             o.duration_secs = 5;
             o.mode = RecordingMode::StemsInstructed;
             o.output = "out";
             o.format = HIRES;
             o.repair = true;
         })},
        // Every argument after a loudness command is a file, options included.
        {{"--mic", "--loudness", "a.wav", "--help", "-o"}, options_with([](CliOptions& o) {
             o.mic = true;
             // Plain --loudness carries no target. The files after it are kept in order, even
             // those that look like options.
             o.loudness = LoudnessCommand{std::nullopt, {"a.wav", "--help", "-o"}};
         })},
        {{"--normalize-loudness", "-16", "a.wav"}, options_with([](CliOptions& o) {
             // --normalize-loudness first takes a target, then at least one file.
             o.loudness = LoudnessCommand{-16.0, {"a.wav"}};
         })},
        {{"--normalize-loudness", "-23.5", "a.wav", "b.wav"}, options_with([](CliOptions& o) {
             o.loudness = LoudnessCommand{-23.5, {"a.wav", "b.wav"}};
         })},
        {{"--normalize-loudness", "-70", "x"}, options_with([](CliOptions& o) {
             // -70 and 0 are both accepted: the target range includes its ends.
             o.loudness = LoudnessCommand{-70.0, {"x"}};
         })},
        {{"--normalize-loudness", "0", "x"}, options_with([](CliOptions& o) {
             o.loudness = LoudnessCommand{0.0, {"x"}};
         })},
    };
    // holds_alternative is asserted first, so std::get cannot throw on a help or error outcome.
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.args));
        // Each case runs on its own, with no state carried from one parse to the next.
        const CliOutcome outcome = parse_command_line(c.args);
        ASSERT_TRUE(std::holds_alternative<CliOptions>(outcome));
        EXPECT_EQ(std::get<CliOptions>(outcome), c.expected);
    }
}

// A help flag wins only if it comes before the first fault. After a fault, the error comes back
// and the rest of the line is not read.
TEST(ParseCommandLine, FirstHelpOrErrorEndsParsing) {
    // The list of valid presets in the message includes auto, even though find_preset does not
    // match it.
    const std::string cd_error =
        "Unknown format preset 'CD'. Valid options: auto, cd, studio, hires, hires-float";
    struct Case {
        Args args;
        CliOutcome expected;
    };
    // Options are matched by exact, case-sensitive whole words, with no "=value" form and no
    // bundled short flags. A value that fails is reported under the long name of its option, even
    // when -d or -o was typed. A duration of 18446744073709551616 is refused, one above the
    // largest value accepted.
    std::vector<Case> cases = {
        {{"--help"}, HelpRequest{}},
        {{"-h"}, HelpRequest{}},
        {{"--mic", "--help"}, HelpRequest{}},
        {{"--help", "--bogus"}, HelpRequest{}},
        {{"--help", "--duration"}, HelpRequest{}},
        {{"--bogus", "--help"}, CliError{"Unknown argument: --bogus"}},
        {{"--stem"}, CliError{"Unknown argument: --stem"}},
        {{"--Help"}, CliError{"Unknown argument: --Help"}},
        {{"-mh"}, CliError{"Unknown argument: -mh"}},
        {{"--output=x"}, CliError{"Unknown argument: --output=x"}},
        {{"--"}, CliError{"Unknown argument: --"}},
        {{""}, CliError{"Unknown argument: "}},
        {{"x\xEF\xBF\xBD"}, CliError{"Unknown argument: x\xEF\xBF\xBD"}},
        {{"--output"}, CliError{"--output requires a path"}},
        {{"-o"}, CliError{"--output requires a path"}},
        {{"--duration"}, CliError{"--duration requires a number"}},
        {{"-d", "-5"}, CliError{"--duration requires a number"}},
        {{"-d", "1.5"}, CliError{"--duration requires a number"}},
        {{"-d", ""}, CliError{"--duration requires a number"}},
        {{"-d", "+"}, CliError{"--duration requires a number"}},
        {{"-d", "++1"}, CliError{"--duration requires a number"}},
        {{"-d", " 1"}, CliError{"--duration requires a number"}},
        {{"-d", "1 "}, CliError{"--duration requires a number"}},
        {{"-d", "1e3"}, CliError{"--duration requires a number"}},
        {{"-d", "0x10"}, CliError{"--duration requires a number"}},
        {{"-d", "18446744073709551616"}, CliError{"--duration requires a number"}},
        {{"-d", "99999999999999999999"}, CliError{"--duration requires a number"}},
        {{"-d", "--help"}, CliError{"--duration requires a number"}},
        {{"--format"}, CliError{"--format requires a value"}},
        {{"--format", "CD"}, CliError{cd_error}},
        {{"--format", "Auto"},
         CliError{"Unknown format preset 'Auto'. Valid options: auto, cd, studio, hires, "
                  "hires-float"}},
        {{"--format", "cd", "--format", "cd "},
         CliError{"Unknown format preset 'cd '. Valid options: auto, cd, studio, hires, "
                  "hires-float"}},
        {{"--format", "--help"},
         CliError{"Unknown format preset '--help'. Valid options: auto, cd, studio, hires, "
                  "hires-float"}},
        {{"-d", "5", "--format", "CD", "--bogus"}, CliError{cd_error}},
        {{"--loudness"}, CliError{"--loudness requires at least one WAV file"}},
        {{"--normalize-loudness", "-16"},
         CliError{"--normalize-loudness requires at least one WAV file"}},
    };
    // The error given when the target is missing, malformed or out of range.
    const std::string target_error = "--normalize-loudness requires a target from -70 to 0 LUFS";
    // Each of these is refused: out of range, with a sign or space misplaced, not a number, or
    // written in exponent form. "-1e1" is refused even though its value would fall inside the
    // range.
    for (const char* target : {"-70.1", "0.5", "16", "loud", "", "-16 ", "nan", "-1e1", "--help"}) {
        cases.push_back({{"--normalize-loudness", target, "a.wav"}, CliError{target_error}});
    }
    // With no target at all, the target error comes before the missing-files error.
    cases.push_back({{"--normalize-loudness"}, CliError{target_error}});
    // Outcomes are compared as whole variants, so the type and the message must both match.
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.args));
        EXPECT_EQ(parse_command_line(c.args), c.expected);
    }
}

// find_preset gives an empty outer optional for any word that is not a fixed preset key.
TEST(FindPreset, MatchesWholeKeysCaseSensitively) {
    // A known key gives an outer optional whose inner value is that preset's format.
    EXPECT_EQ(find_preset("cd"), std::optional<std::optional<OutputFormat>>(CD));
    EXPECT_EQ(find_preset("hires-float"), std::optional<std::optional<OutputFormat>>(HIRES_FLOAT));
    // Uppercase forms, prefixes, extensions, the empty string, and even "auto" all find nothing
    // here.
    for (const char* word : {"CD", "auto", "", "hires-", "Auto (match source)", "cdx"}) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(find_preset(word).has_value());
    }
}

// The whole text is compared byte for byte, so any change to wording or spacing must be made here
// as well.
TEST(Usage, TextIsExact) {
    const std::string expected =
        "Usage: kestrune [OPTIONS]\n"
        "\n"
        "Options:\n"
        "  --duration <secs>     Start recording immediately, stop after <secs> seconds\n"
        "  --mic                 Include microphone input\n"
        "  --output <dir>        Output directory\n"
        "  --repair              Repair incomplete .recpart files and exit\n"
        "  --loudness <file>...  Print each WAV file's loudness and true peak and exit\n"
        "  --normalize-loudness <lufs> <file>...\n"
        "                        Scale each WAV file to <lufs> (-70 to 0) integrated\n"
        "                        loudness, its true peak at most -1 dBTP, and exit\n"
        "  --stems               Record one file per source (instructed mode)\n"
        "  --stems-silence       Record one file per source, inserting silence for gaps\n"
        "  --format <preset>     Output quality (default: auto)\n"
        "    auto                  Match native device format\n"
        "    cd                    CD quality  \xE2\x80\x94  44.1 kHz / 16-bit\n"
        "    studio                Studio  \xE2\x80\x94  48 kHz / 24-bit\n"
        "    hires                 High-res  \xE2\x80\x94  96 kHz / 24-bit\n"
        "    hires-float           High-res float  \xE2\x80\x94  96 kHz / 32-bit float\n"
        "\n"
        "  Note: Fixed presets always produce stereo output. Use --format auto\n"
        "  to preserve mono sources when recording stems.\n"
        "  --help                Show this message\n";
    EXPECT_EQ(usage_text(), expected);
}

// The five preset lines must line up, whatever the length of each key.
TEST(Usage, PresetDescriptionsStartInColumn27) {
    const std::string text = usage_text();
    for (const char* key : {"auto", "cd", "studio", "hires", "hires-float"}) {
        SCOPED_TRACE(key);
        // Searching for newline, four spaces, the key and a space finds the start of that preset's
        // line and nothing longer. "hires " does not match "hires-float".
        const std::string start = std::string("\n    ") + key + " ";
        const std::size_t line = text.find(start);
        ASSERT_NE(line, std::string::npos);
        // Skips the padding after the key to reach the first character of the description.
        const std::size_t description = text.find_first_not_of(' ', line + start.size());
        // The description begins 26 characters after the start of its line, which is column 27
        // counting from 1. For "auto" that is 4 spaces, 4 letters and 18 spaces of padding.
        EXPECT_EQ(description - (line + 1), 26u);
    }
}

}  // namespace
}  // namespace kestrune
