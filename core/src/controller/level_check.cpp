/*
 * Keeps a level check's sources in step with the selection. follow marks each source wanted or
 * not, appends new ones while the meters have room and hands out starts for those with neither a
 * capture nor a worker; attach takes a worker's result back by index; feed, called from the meter
 * tick, drains each buffer into its meter. A source keeps its index once added, so its meter stays
 * in place.
 */
#include "controller/level_check.hpp"

#include <algorithm>
#include <utility>

namespace kestrune {

LevelCheck::LevelCheck(std::uint64_t number) : number_(number) {}

std::vector<CheckStart> LevelCheck::follow(const std::vector<SourceSpec>& wanted) {
    for (Source& s : sources_) {
        s.wanted = std::find(wanted.begin(), wanted.end(), s.spec) != wanted.end();
        if (!s.wanted) {
            s.capture.reset();
            s.failed = false;
        }
    }
    for (const SourceSpec& spec : wanted) {
        const bool known = std::any_of(sources_.begin(), sources_.end(),
                                       [&](const Source& s) { return s.spec == spec; });
        // Sources beyond the meters' room are never added, so they are neither started nor
        // metered.
        if (!known && sources_.size() < meters_.size()) {
            Source s;
            s.spec = spec;
            sources_.push_back(std::move(s));
        }
    }
    std::vector<CheckStart> starts;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        Source& s = sources_[i];
        // The starting flag keeps a second start from being handed out while a worker still holds
        // one.
        if (!s.wanted || s.capture || s.starting)
            continue;
        s.starting = true;
        s.failed = false;
        starts.push_back({s.spec, i, s.buffer});
    }
    return starts;
}

std::optional<std::string> LevelCheck::attach(std::size_t index,
                                              std::expected<CaptureSource, std::string> result) {
    if (index >= sources_.size())
        return std::nullopt;
    Source& s = sources_[index];
    s.starting = false;
    if (!result) {
        // A failure for a source switched off meanwhile is dropped without a text.
        s.failed = s.wanted;
        return s.wanted ? std::optional<std::string>(result.error()) : std::nullopt;
    }
    // Switched off while it was starting: the capture stops as it goes.
    if (s.wanted)
        s.capture = std::move(*result);
    return std::nullopt;
}

void LevelCheck::feed() {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        Source& s = sources_[i];
        // Drained even when not shown, so that a source switched on again
        // does not begin with what it had queued before.
        std::vector<SampleChunk> chunks = s.buffer->take_all();
        if (!s.capture)
            continue;
        const OutputFormat native = s.capture->native_format;
        for (const SampleChunk& chunk : chunks) {
            // A chunk's zero channel count or rate means the capture's native format applies.
            meters_.add(i, chunk.samples, chunk.channels ? chunk.channels : native.channels,
                        chunk.rate ? chunk.rate : native.sample_rate);
        }
        meters_.set_lost(i, s.capture->health && s.capture->health->lost.load());
    }
}

}  // namespace kestrune
