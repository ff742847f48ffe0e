/*
 * Turns what a recording lacked into short status texts: sources lost while waiting, and
 * afterwards gaps, losses and clock jumps. Each note is empty when there is nothing to say and
 * otherwise starts with a space and a parenthesis, so callers can append it to a status line
 * unconditionally. Sources are named through source_label: fixed names for the default kinds, the
 * device's own name otherwise.
 */
#include "controller/source_status.hpp"

#include <algorithm>

#include "processor/loss_log.hpp"
#include "text/join.hpp"
#include "text/span_text.hpp"

namespace kestrune {
namespace {

std::string labels(const std::vector<SourceSpec>& specs) {
    std::vector<std::string> names;
    for (const SourceSpec& spec : specs)
        names.push_back(source_label(spec));
    return join_list(names);
}

}  // namespace

std::string source_label(const SourceSpec& spec) {
    switch (spec.kind) {
        case SourceKind::SystemAudio:
            return "System audio";
        case SourceKind::DefaultMicrophone:
            return "Microphone";
        case SourceKind::InputDevice:
        case SourceKind::LoopbackDevice:
            break;
    }
    // Named device kinds break out of the switch to use the spec's name.
    return spec.name;
}

std::string lost_status_text(const std::vector<SourceSpec>& lost) {
    if (lost.empty())
        return {};
    return labels(lost) + " lost, waiting for " + (lost.size() == 1 ? "it" : "them") +
           " to return...";
}

std::string jumps_note(std::chrono::nanoseconds jumped) {
    if (jumped <= std::chrono::nanoseconds::zero())
        return {};
    // Truncated to whole seconds.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(jumped).count();
    return " (" + span_text(static_cast<std::uint64_t>(secs)) +
           " left out while the computer slept or the program was stopped)";
}

std::string losses_note(const std::vector<SourceLoss>& losses) {
    constexpr std::size_t NAMED = 3;
    if (losses.empty())
        return {};
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < losses.size() && i < NAMED; ++i) {
        const SourceLoss& loss = losses[i];
        // Rounded to the nearest second, e.g. a loss at 12.6 s is named at 13 s.
        const auto secs = std::chrono::round<std::chrono::seconds>(loss.at).count();
        parts.push_back(loss_amount(loss.length) + " of " + source_label(loss.source) + " at " +
                        span_text(static_cast<std::uint64_t>(secs)));
    }
    // E.g. five losses: three named, then "2 more".
    if (losses.size() > NAMED)
        parts.push_back(std::to_string(losses.size() - NAMED) + " more");
    return " (lost: " + join(parts, ", ") + ")";
}

std::vector<SourceSpec> gapped_without_losses(const std::vector<SourceSpec>& gapped,
                                              const std::vector<SourceLoss>& losses) {
    std::vector<SourceSpec> left;
    for (const SourceSpec& spec : gapped) {
        // Kept only when no loss names this source, so none is reported both as a loss and as a
        // gap.
        if (std::none_of(losses.begin(), losses.end(),
                         [&](const SourceLoss& loss) { return loss.source == spec; }))
            left.push_back(spec);
    }
    return left;
}

std::string gaps_note(const std::vector<SourceSpec>& gapped) {
    if (gapped.empty())
        return {};
    return " (silence where a device was away: " + labels(gapped) + ")";
}

}  // namespace kestrune
