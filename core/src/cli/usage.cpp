/*
 * Builds the help text. A fixed option list comes first, then one line for each quality preset
 * that has a command-line key, then a closing note. print_usage writes the same text to standard
 * error.
 */
#include "cli/usage.hpp"

#include "io/console.hpp"
#include "quality_presets.hpp"

namespace kestrune {
namespace {

// Keys are padded so that their descriptions line up with the "auto" line.
constexpr std::size_t KEY_COLUMN_WIDTH = 22;

}  // namespace

std::string usage_text() {
    std::string text =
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
        "    auto                  Match native device format\n";
    for (const QualityPreset& row : quality_presets()) {
        // A preset without a key cannot be named with --format, so it is left out of the list.
        if (!row.key)
            continue;
        text += "    ";
        text += *row.key;
        // The four-space indent plus a key padded to 22 characters places each label at column 26,
        // the same column as the "auto" description. A 6-character key gets 16 spaces, for
        // example. A key of 22 characters or more gets no padding, so its label follows it
        // directly.
        if (row.key->size() < KEY_COLUMN_WIDTH)
            text.append(KEY_COLUMN_WIDTH - row.key->size(), ' ');
        text += row.label;
        text += '\n';
    }
    text +=
        "\n"
        "  Note: Fixed presets always produce stereo output. Use --format auto\n"
        "  to preserve mono sources when recording stems.\n"
        "  --help                Show this message\n";
    return text;
}

void print_usage() {
    write_stderr(usage_text());
}

}  // namespace kestrune
