#include "backend_win/capture_threads.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "backend_win/capture_stream.hpp"
#include "backend_win/capture_trace_win.hpp"
#include "backend_win/device_notifications.hpp"
#include "backend_win/keep_alive_render.hpp"
#include "backend_win/loopback_failure.hpp"
#include "backend_win/mmcss.hpp"
#include "backend_win/thread_name.hpp"
#include "capture/capture_texts.hpp"
#include "capture/device_follow.hpp"
#include "capture/device_names.hpp"
#include "capture/start_channel.hpp"
#include "common/com.hpp"
#include "common/unique_handle.hpp"
#include "io/console.hpp"

namespace kestrune::win {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// What tells a capture thread to stop: the flag its loop reads, and an event
// that ends its waits at once. Shared by the handle and its thread.
struct StopSignal {
    std::atomic<bool> flag{false};
    UniqueKernelHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    void raise() {
        flag.store(true);
        if (event)
            ::SetEvent(event.get());
    }
};
using Stop = std::shared_ptr<StopSignal>;

DWORD wait_ms(std::chrono::nanoseconds timeout) {
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
}

// Joins its thread on release, after telling it to stop.
class ThreadCapture : public CaptureHandle {
public:
    ThreadCapture(Flag running, Stop stop) : running_(std::move(running)), stop_(std::move(stop)) {}
    ~ThreadCapture() override {
        if (running_)
            running_->store(false);
        stop_->raise();
        if (thread_.joinable())
            thread_.join();
    }
    std::thread& thread() { return thread_; }

private:
    Flag running_;  // null for loopback, which has none
    Stop stop_;
    std::thread thread_;
};

// What a capture records: the default endpoint of its flow, or one endpoint
// found by identifier and, once that is gone, by name.
struct Target {
    EDataFlow flow = eCapture;
    std::optional<std::string> id;  // none: the default endpoint
    std::string name;               // as list_endpoints shows it; empty for the default
    // Once opened: who the endpoint is, to know it again under a new identifier.
    std::string friendly;
    std::string container_id;
};

// One open stream with its chunker (and, for loopback, the silence that keeps
// the endpoint delivering).
class WasapiStream final : public DeviceStream {
public:
    // reopened: an earlier stream of the same source came before this one.
    WasapiStream(CaptureStream stream, std::shared_ptr<SampleBuffer> buffer, bool loopback,
                 const std::atomic<bool>* running, std::optional<KeepAliveRender> keep_alive,
                 bool reopened, std::optional<CaptureTraceWriter> trace, HANDLE stop,
                 CaptureHealth& health)
        : stream_(std::move(stream)),
          chunker_(loopback ? ChunkRule::PerPacket : ChunkRule::Gather, stream_->encoding(),
                   stream_->format().channels, stream_->format().sample_rate, std::move(buffer),
                   running),
          keep_alive_(std::move(keep_alive)),
          trace_(std::move(trace)),
          stop_(stop),
          health_(health),
          loopback_(loopback) {
        chunker_.set_channel_mask(stream_->format().channel_mask);
        if (reopened)
            chunker_.follow_gap();
    }
    ~WasapiStream() override {
        // Stop the stream before the last samples go out, as a closed stream
        // delivers nothing more.
        keep_alive_.reset();
        stream_.reset();
        chunker_.finish();
        if (const std::uint64_t n = chunker_.non_finite_samples())
            write_stderr_line(non_finite_line(loopback_ ? "Loopback capture" : "Mic stream", n));
    }

    PumpResult pump() override {
        if (keep_alive_) {
            const std::int64_t now = qpc_now_ns();
            if (now - keep_alive_refilled_ns_ >= KEEP_ALIVE_REFILL_NS) {
                keep_alive_->pump();
                keep_alive_refilled_ns_ = now;
            }
        }
        DrainResult drained = stream_->drain(chunker_, trace_ ? &*trace_ : nullptr);
        const std::uint64_t non_finite = chunker_.non_finite_samples();
        if (non_finite != non_finite_told_) {
            health_.non_finite.fetch_add(non_finite - non_finite_told_);
            non_finite_told_ = non_finite;
        }
        if (drained.result == PumpResult::Gone) {
            write_stderr_line(loopback_ ? loopback_lost_line(drained.error)
                                        : mic_lost_line(drained.error));
        } else if (drained.result == PumpResult::Failed) {
            last_error_ = std::move(drained.error);
        }
        return drained.result;
    }

    bool wait(std::chrono::nanoseconds timeout) override {
        stream_->wait(stop_, wait_ms(timeout));
        return true;
    }

    void failed_persistently() override {
        write_stderr_line(loopback_ ? loopback_failing_line(last_error_)
                                    : mic_failing_line(last_error_));
    }

private:
    std::optional<CaptureStream> stream_;
    PacketChunker chunker_;
    std::optional<KeepAliveRender> keep_alive_;
    std::int64_t keep_alive_refilled_ns_ = 0;  // filled when opened
    std::optional<CaptureTraceWriter> trace_;
    HANDLE stop_;            // the capture's stop event, which outlives this
    CaptureHealth& health_;  // the capture's, which outlives this
    std::uint64_t non_finite_told_ = 0;
    std::string last_error_;  // of the latest failed drain
    bool loopback_;
};

// Opens the target on the capture thread, and follows the default's moves
// through endpoint notifications.
class WasapiOpener final : public DeviceOpener {
public:
    WasapiOpener(Target target, std::shared_ptr<SampleBuffer> buffer,
                 const std::atomic<bool>* running, HANDLE stop, CaptureHealth& health)
        : target_(std::move(target)),
          buffer_(std::move(buffer)),
          running_(running),
          stop_(stop),
          health_(health) {}

    // Registers for default moves; a failure only means the source stays on
    // the device it has.
    void watch(IMMDeviceEnumerator* enumerator) {
        enumerator_ = enumerator;
        if (target_.id)
            return;
        auto n = EndpointNotifications::start(enumerator,
                                              {[moved = moved_, flow = target_.flow](EDataFlow f) {
                                                   if (f == flow)
                                                       moved->store(true);
                                               },
                                               {}});
        if (n) {
            notifications_.emplace(std::move(*n));
        } else {
            write_stderr_line("Capture will not follow the default device: " + n.error());
        }
    }

    // The first stream, or the step that failed. A failure is reported by the
    // caller; the retries that follow stay quiet until the device is back.
    [[nodiscard]] std::expected<std::unique_ptr<DeviceStream>, OpenError> open_first() {
        auto stream = open_now();
        reported_ = !stream;
        return stream;
    }

    std::unique_ptr<DeviceStream> open() override {
        auto stream = open_now();
        if (stream) {
            reported_ = false;
            return std::move(*stream);
        }
        // Once per absence, not at every retry.
        if (!std::exchange(reported_, true))
            write_stderr_line("Waiting for the device to return: " + stream.error().text);
        return nullptr;
    }

    bool default_changed() override {
        if (!moved_->exchange(false))
            return false;
        // The console default's move can leave this flow's default where it was.
        auto device = open_endpoint(enumerator_.Get(), target_.flow, std::nullopt);
        return !device || endpoint_id(device->Get()) != current_id_;
    }

    bool wait(std::chrono::nanoseconds timeout) override {
        // Without a stop event (it could not be made) the loop sleeps instead.
        if (stop_ == nullptr)
            return false;
        ::WaitForSingleObject(stop_, wait_ms(timeout));
        return true;
    }

private:
    [[nodiscard]] StepValue<ComPtr<IMMDevice>> find() {
        if (!target_.id)
            return open_endpoint(enumerator_.Get(), target_.flow, std::nullopt);
        auto device = open_endpoint(enumerator_.Get(), target_.flow, target_.id);
        DWORD state = 0;
        if (device && SUCCEEDED((*device)->GetState(&state)) && state == DEVICE_STATE_ACTIVE)
            return device;
        // Plugged into another port, a device comes back under a new
        // identifier, and often with "2- " before its name.
        std::vector<EndpointInfo> active = list_endpoints(target_.flow, false);
        std::vector<EndpointIdentity> identities;
        identities.reserve(active.size());
        for (const EndpointInfo& e : active)
            identities.push_back({e.id, e.container_id, e.friendly});
        const EndpointIdentity wanted{*target_.id, target_.container_id,
                                      target_.friendly.empty() ? target_.name : target_.friendly};
        if (std::optional<std::size_t> i = find_returning_device(wanted, identities)) {
            target_.id = std::move(active[*i].id);
            return open_endpoint(enumerator_.Get(), target_.flow, target_.id);
        }
        if (!device)
            return std::unexpected(device.error());
        return std::unexpected(target_.name + ": not active");
    }

    [[nodiscard]] std::expected<std::unique_ptr<DeviceStream>, OpenError> open_now() {
        auto device = find();
        if (!device)
            return std::unexpected(OpenError{device.error(), {}});
        const bool loopback = target_.flow == eRender;
        auto stream = CaptureStream::open(device->Get(), loopback);
        if (!stream)
            return std::unexpected(stream.error());
        std::optional<KeepAliveRender> keep_alive;
        if (loopback) {
            if (auto k = KeepAliveRender::open(device->Get())) {
                keep_alive.emplace(std::move(*k));
            } else {
                write_stderr_line(keep_alive_failed_line(k.error()));
            }
        }
        current_id_ = endpoint_id(device->Get());
        if (target_.id) {
            target_.friendly = friendly_name(device->Get()).value_or(target_.friendly);
            if (std::string container = container_id(device->Get()); !container.empty())
                target_.container_id = std::move(container);
        }
        std::optional<CaptureTraceWriter> trace = open_capture_trace(
            {target_.id ? "device" : (loopback ? "system-audio" : "microphone"),
             friendly_name(device->Get()).value_or(target_.name), stream->format().sample_rate,
             stream->format().channels, loopback, stream->start_ns()});
        return std::make_unique<WasapiStream>(
            std::move(*stream), buffer_, loopback, running_, std::move(keep_alive),
            std::exchange(opened_before_, true), std::move(trace), stop_, health_);
    }

    Target target_;
    std::shared_ptr<SampleBuffer> buffer_;
    const std::atomic<bool>* running_;
    HANDLE stop_;            // the capture's stop event, which outlives this
    CaptureHealth& health_;  // the capture's, which outlives this
    ComPtr<IMMDeviceEnumerator> enumerator_;
    // Set by the notification callback, read by the capture thread.
    std::shared_ptr<std::atomic<bool>> moved_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<EndpointNotifications> notifications_;
    std::optional<std::string> current_id_;
    bool reported_ = false;
    bool opened_before_ = false;
};

void input_thread(Target target, std::shared_ptr<SampleBuffer> buffer, Flag running, Stop stop,
                  std::shared_ptr<CaptureHealth> health, StartSender sender) {
    name_this_thread(L"capture input");
    MmcssAudioTask mmcss;
    ComInit com;
    auto enumerator = create_enumerator();
    if (!enumerator)
        return sender.failed(enumerator.error());
    WasapiOpener opener(std::move(target), std::move(buffer), running.get(), stop->event.get(),
                        *health);
    opener.watch(enumerator->Get());
    auto first = opener.open_first();
    if (!first) {
        // A format we cannot convert will not change by waiting.
        if (first.error().unsupported_type) {
            write_stderr_line(unsupported_format_line(*first.error().unsupported_type));
            return sender.failed(std::string(STREAM_CONFIG_NOT_SUPPORTED));
        }
        // Held by another program, or the default moved during the open: the
        // source starts lost, shown as such, and records once it opens.
        write_stderr_line(mic_open_failed_line(first.error().text));
        health->lost.store(true);
    }
    sender.started();
    follow_device(opener, first ? std::move(*first) : nullptr, stop->flag, *health);
}

void loopback_thread(Target target, std::shared_ptr<SampleBuffer> buffer, Stop stop,
                     std::shared_ptr<CaptureHealth> health) {
    name_this_thread(L"capture loopbk");
    MmcssAudioTask mmcss;
    ComInit com;
    auto enumerator = create_enumerator();
    if (!enumerator) {
        health->lost.store(true);
        return report_loopback_failure(enumerator.error());
    }
    WasapiOpener opener(std::move(target), std::move(buffer), nullptr, stop->event.get(), *health);
    opener.watch(enumerator->Get());
    auto first = opener.open_first();
    if (!first) {
        // As for an input: lost from the start, retried, resumed in its stem.
        health->lost.store(true);
        report_loopback_failure(first.error().text);
    }
    follow_device(opener, first ? std::move(*first) : nullptr, stop->flag, *health);
}

}  // namespace

std::expected<std::unique_ptr<CaptureHandle>, std::string> start_input_capture(
    std::optional<std::string> endpoint_id, std::string name, std::shared_ptr<SampleBuffer> buffer,
    std::shared_ptr<CaptureHealth> health) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto stop = std::make_shared<StopSignal>();
    auto channel = std::make_shared<StartChannel>();
    auto capture = std::make_unique<ThreadCapture>(running, stop);
    try {
        capture->thread() = std::thread(
            input_thread, Target{eCapture, std::move(endpoint_id), std::move(name), {}, {}},
            std::move(buffer), running, stop, std::move(health), StartSender(channel));
    } catch (const std::system_error&) {
        return std::unexpected(std::string(MIC_THREAD_EXITED));
    }
    if (auto started = channel->wait(); !started)
        return std::unexpected(started.error());
    return capture;
}

std::unique_ptr<CaptureHandle> start_loopback_capture(std::optional<std::string> endpoint_id,
                                                      std::string name,
                                                      std::shared_ptr<SampleBuffer> buffer,
                                                      std::shared_ptr<CaptureHealth> health) {
    auto stop = std::make_shared<StopSignal>();
    auto capture = std::make_unique<ThreadCapture>(nullptr, stop);
    try {
        capture->thread() = std::thread(
            loopback_thread, Target{eRender, std::move(endpoint_id), std::move(name), {}, {}},
            std::move(buffer), stop, health);
    } catch (const std::system_error&) {
        health->lost.store(true);
        report_loopback_failure("CreateThread failed");
    }
    return capture;
}

}  // namespace kestrune::win
