#pragma once
// The one WASAPI capture module: a shared-mode stream on a capture endpoint,
// or on a render endpoint in loopback mode, that signals an event when
// packets are ready.

#include <optional>
#include <string>

#include "backend_win/endpoints.hpp"
#include "capture/capture_trace.hpp"
#include "capture/device_follow.hpp"
#include "capture/packet_chunker.hpp"
#include "common/unique_handle.hpp"

namespace kestrune::win {

// Endpoint buffer of the stream: 2 seconds in 100-ns units.
inline constexpr REFERENCE_TIME CAPTURE_BUFFER_DURATION = 20'000'000;

// Codes after which the endpoint will deliver nothing again.
[[nodiscard]] bool is_device_lost(HRESULT hr);

// How a drain ended: Ok, or the failed step's text with Gone when the code
// means the device is gone, Failed for any other.
struct DrainResult {
    PumpResult result = PumpResult::Ok;
    std::string error;

    friend bool operator==(const DrainResult&, const DrainResult&) = default;
};

// Hands every ready packet of the capture client to the chunker. A failing
// packet call ends the drain. With a trace, every packet read goes into it.
[[nodiscard]] DrainResult drain_packets(IAudioCaptureClient* capture, PacketChunker& chunker,
                                        CaptureTraceWriter* trace = nullptr);

// The recording-clock time and discontinuity mark of one packet, from the
// flags and performance-counter position GetBuffer gave.
[[nodiscard]] PacketStamp packet_stamp(DWORD flags, UINT64 qpc_position, std::int64_t read_ns);

struct OpenError {
    std::string text;
    // Set when the mix format's sample type cannot be converted.
    std::optional<std::string> unsupported_type;
};

class CaptureStream {
public:
    // Activate, GetMixFormat, Initialize (shared mode, 2 s, event-driven;
    // loopback adds AUDCLNT_STREAMFLAGS_LOOPBACK), SetEventHandle, GetService,
    // Start. Each failure is its step's text. An input stream declares itself
    // a plain recording rather than a communication, so that Windows does not
    // lower other sounds while it runs.
    [[nodiscard]] static std::expected<CaptureStream, OpenError> open(IMMDevice* device,
                                                                      bool loopback);

    CaptureStream(CaptureStream&&) = default;
    CaptureStream& operator=(CaptureStream&&) = default;
    ~CaptureStream();

    [[nodiscard]] const WaveFormatInfo& format() const { return format_; }
    [[nodiscard]] SampleEncoding encoding() const { return encoding_; }
    // When Start returned, on the performance counter (nanoseconds).
    [[nodiscard]] std::int64_t start_ns() const { return start_ns_; }

    [[nodiscard]] DrainResult drain(PacketChunker& chunker, CaptureTraceWriter* trace = nullptr) {
        return drain_packets(capture_.Get(), chunker, trace);
    }

    // Waits until the stream signals packets, stop is set, or timeout passes.
    // Before Windows 10 a loopback stream never signals; the timeout drains it.
    void wait(HANDLE stop, DWORD timeout_ms) const;

private:
    CaptureStream() = default;

    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
    UniqueKernelHandle ready_;  // signalled by the audio engine
    WaveFormatInfo format_;
    SampleEncoding encoding_ = SampleEncoding::F32;
    std::int64_t start_ns_ = 0;
};

}  // namespace kestrune::win
