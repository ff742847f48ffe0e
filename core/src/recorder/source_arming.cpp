/*
 * Each source's start runs on a detached thread and reports through a Pending it shares, so the
 * thread can outlive the arming. The expected order is wait, then take_settled for the starts that
 * have returned, then hand_over for the rest; each Pending's mutex guards its result, flags and
 * sink against the start's thread.
 */
#include "recorder/source_arming.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kestrune {
namespace {

// Time zero is taken at a poll, so it may trail a source's first audio by about this much.
constexpr std::chrono::milliseconds POLL{5};

}  // namespace

// Shared by the arming and the start's thread, which may outlive it.
struct SourceArming::Pending {
    std::size_t slot = 0;
    std::shared_ptr<SampleBuffer> buffer;
    std::mutex mutex;
    std::optional<StartResult> result;
    // Set once take_settled or hand_over has given the result out, so neither gives it twice.
    bool taken = false;
    bool abandoned = false;
    LateStartSink sink;

    [[nodiscard]] bool failed() {
        std::lock_guard lock(mutex);
        return result && !result->has_value();
    }

    void settle(StartResult r) {
        LateStartSink to;
        {
            std::lock_guard lock(mutex);
            if (abandoned)
                return;  // released here, on the start's thread
            if (!sink) {
                result = std::move(r);
                return;
            }
            to = sink;
        }
        // The sink is copied under the lock and called after it is released, so a slow sink never
        // holds the mutex the arming's own calls need.
        to(slot, std::move(r));
    }
};

SourceArming::SourceArming(std::vector<ArmedStart> starts) {
    for (ArmedStart& s : starts) {
        auto pending = std::make_shared<Pending>();
        pending->slot = s.slot;
        pending->buffer = s.buffer;
        pending_.push_back(pending);
        try {
            std::thread([pending, start = std::move(s.start)] {
                pending->settle(start());
            }).detach();
        } catch (const std::system_error&) {
            // A start that never ran is settled as failed, so wait stops waiting for it.
            pending->settle(std::unexpected(std::string("could not start a thread for it")));
        }
    }
}

SourceArming::~SourceArming() {
    for (const auto& p : pending_) {
        // Declared before the lock, so a returned result is destroyed only after the mutex is
        // unlocked; one returning later is dropped in settle on its own thread.
        std::optional<StartResult> released;
        std::lock_guard lock(p->mutex);
        // A handed-over start still owes its result to the sink.
        if (p->sink)
            continue;
        p->abandoned = true;
        released = std::move(p->result);
        p->result.reset();
    }
}

std::chrono::nanoseconds SourceArming::wait(CycleClock& clock, std::chrono::nanoseconds limit,
                                            const std::atomic<bool>* cancel) {
    const std::chrono::nanoseconds begin = clock.now();
    std::optional<std::chrono::nanoseconds> last_seen;
    std::vector<bool> seen(pending_.size(), false);
    for (;;) {
        const std::chrono::nanoseconds now = clock.now();
        bool all = true;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (seen[i])
                continue;
            // A start reports once its stream runs; audio may come before.
            if (pending_[i]->buffer->delivered() && !pending_[i]->failed()) {
                seen[i] = true;
                last_seen = now;
            } else if (!pending_[i]->failed()) {
                all = false;
            }
        }
        if (all || now - begin >= limit || (cancel && cancel->load()))
            return last_seen.value_or(now);
        clock.sleep_for(POLL);
    }
}

std::vector<SettledStart> SourceArming::take_settled() {
    std::vector<SettledStart> settled;
    for (const auto& p : pending_) {
        std::lock_guard lock(p->mutex);
        if (!p->result || p->taken)
            continue;
        p->taken = true;
        settled.push_back({p->slot, std::move(*p->result)});
        p->result.reset();
    }
    return settled;
}

void SourceArming::hand_over(LateStartSink sink) {
    for (const auto& p : pending_) {
        std::optional<StartResult> now;
        {
            std::lock_guard lock(p->mutex);
            if (p->taken)
                continue;
            p->sink = sink;
            // Returned between take_settled and here: delivered at once.
            if (p->result) {
                p->taken = true;
                now = std::move(p->result);
                p->result.reset();
            }
        }
        if (now)
            sink(p->slot, std::move(*now));
    }
}

}  // namespace kestrune
