#include "controller/source_status.hpp"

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
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(jumped).count();
    return " (" + span_text(static_cast<std::uint64_t>(secs)) +
           " left out while the computer slept or the program was stopped)";
}

std::string gaps_note(const std::vector<SourceSpec>& gapped) {
    if (gapped.empty())
        return {};
    return " (silence where a device was away: " + labels(gapped) + ")";
}

}  // namespace kestrune
