#include "trace_replay.hpp"

#include <algorithm>
#include <map>

#include "trace_feed.hpp"

namespace kestrune::harness {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t FROZEN_NS = 1'000'000'000;

}  // namespace

Result<Figures> replay_traces(const std::vector<std::filesystem::path>& paths, RecordingMode mode) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& p : paths) {
        if (std::filesystem::is_directory(p)) {
            for (const auto& entry : std::filesystem::directory_iterator(p))
                if (entry.path().extension() == ".trace")
                    files.push_back(entry.path());
        } else {
            files.push_back(p);
        }
    }
    std::ranges::sort(files);
    // Keyed by source and device, in the order of their first appearance.
    std::map<std::pair<std::string, std::string>, std::vector<CaptureTrace>> by_source;
    for (const std::filesystem::path& f : files) {
        Result<CaptureTrace> t = read_capture_trace(f);
        if (!t)
            return std::unexpected(t.error());
        by_source[{t->header.source, t->header.device}].push_back(std::move(*t));
    }
    if (by_source.empty())
        return fail(ErrorKind::NotFound, "no capture traces given");
    std::vector<std::unique_ptr<TraceFeed>> traced;
    std::map<std::string, int> names;
    for (auto& [key, streams] : by_source) {
        // Two devices of one kind get stems of their own.
        const int n = ++names[key.first];
        traced.push_back(std::make_unique<TraceFeed>(
            n == 1 ? key.first : key.first + std::to_string(n), std::move(streams)));
    }
    // The system audio's stem first, as the program orders its sources.
    std::ranges::stable_sort(traced, {}, [](const auto& f) { return f->name() != "system-audio"; });
    HarnessSetup setup;
    setup.mode = mode;
    std::int64_t first = traced.front()->first_start_ns();
    std::int64_t last = traced.front()->last_read_ns();
    for (const auto& f : traced) {
        first = std::min(first, f->first_start_ns());
        last = std::max(last, f->last_read_ns());
    }
    setup.clock.start = std::chrono::nanoseconds(first);
    setup.duration = std::chrono::nanoseconds(last - first);
    // When no stream read anything for a second, the whole program was
    // frozen (as under SIGSTOP): its processor did not cycle either, and
    // found its clock far ahead when it woke.
    std::vector<std::int64_t> reads;
    for (const auto& f : traced)
        f->read_times(reads);
    std::ranges::sort(reads);
    for (std::size_t i = 1; i < reads.size(); ++i) {
        if (reads[i] - reads[i - 1] > FROZEN_NS) {
            setup.frozen.emplace_back(std::chrono::nanoseconds(reads[i - 1] - first) + 5ms,
                                      std::chrono::nanoseconds(reads[i] - first));
        }
    }
    std::vector<FeedPtr> feeds;
    for (auto& f : traced) {
        f->set_clock(setup.clock);
        feeds.push_back(std::move(f));
    }
    return run_timeline(setup, feeds);
}

}  // namespace kestrune::harness
