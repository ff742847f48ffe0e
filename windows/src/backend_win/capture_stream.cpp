#include "backend_win/capture_stream.hpp"

#include <audiopolicy.h>

#include "backend_win/capture_trace_win.hpp"
#include "capture/packet_stamp.hpp"
#include "common/win_error.hpp"

namespace kestrune::win {

namespace {

// A stream on the default communications device counts as a communication,
// and Windows then lowers every other sound (by 80% unless the user chose
// otherwise), which the loopback source would record. Declaring the stream's
// category as other than communications keeps it a plain capture. Before
// Windows 8 there is no IAudioClient2; nothing is lost by going on without it.
void declare_recording(IAudioClient* client) {
    ComPtr<IAudioClient2> client2;
    if (FAILED(client->QueryInterface(IID_PPV_ARGS(&client2))))
        return;
    AudioClientProperties properties{};
    properties.cbSize = sizeof properties;
    properties.bIsOffload = FALSE;
    properties.eCategory = AudioCategory_Other;
    properties.Options = AUDCLNT_STREAMOPTIONS_NONE;
    (void)client2->SetClientProperties(&properties);
}

// The session's own word that it takes no part in the system's ducking.
// Microsoft documents it for the session that would be lowered; set on ours
// too, it costs nothing where it does not apply. Before Start, since a change
// takes effect only when the stream starts.
void opt_out_of_ducking(IAudioClient* client) {
    ComPtr<IAudioSessionControl> session;
    if (FAILED(client->GetService(IID_PPV_ARGS(&session))))
        return;
    ComPtr<IAudioSessionControl2> session2;
    if (SUCCEEDED(session.As(&session2)))
        (void)session2->SetDuckingPreference(TRUE);
}

}  // namespace

bool is_device_lost(HRESULT hr) {
    return hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_SERVICE_NOT_RUNNING ||
           hr == AUDCLNT_E_RESOURCES_INVALIDATED;
}

std::expected<CaptureStream, OpenError> CaptureStream::open(IMMDevice* device, bool loopback) {
    auto failed = [](std::string text) { return std::unexpected(OpenError{std::move(text), {}}); };
    CaptureStream s;
    auto client = activate_audio_client(device);
    if (!client)
        return failed(client.error());
    s.client_ = std::move(*client);
    auto mix = read_mix_format(s.client_.Get());
    if (!mix)
        return failed(mix.error());
    s.format_ = mix->info;
    auto encoding = stream_encoding(s.format_);
    if (!encoding) {
        return std::unexpected(
            OpenError{"unsupported sample format " + encoding.error(), encoding.error()});
    }
    s.encoding_ = *encoding;
    if (!loopback)
        declare_recording(s.client_.Get());
    const DWORD flags =
        AUDCLNT_STREAMFLAGS_EVENTCALLBACK | (loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : DWORD{0});
    HRESULT hr = s.client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, CAPTURE_BUFFER_DURATION, 0,
                                       mix->get(), nullptr);
    if (FAILED(hr))
        return failed(hr_text("Initialize", hr));
    s.ready_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!s.ready_)
        return failed(hr_text("CreateEvent", HRESULT_FROM_WIN32(::GetLastError())));
    hr = s.client_->SetEventHandle(s.ready_.get());
    if (FAILED(hr))
        return failed(hr_text("SetEventHandle", hr));
    if (!loopback)
        opt_out_of_ducking(s.client_.Get());
    hr = s.client_->GetService(IID_PPV_ARGS(&s.capture_));
    if (FAILED(hr))
        return failed(hr_text("GetService", hr));
    hr = s.client_->Start();
    if (FAILED(hr)) {
        s.capture_.Reset();
        return failed(hr_text("Start", hr));
    }
    s.start_ns_ = qpc_now_ns();
    return s;
}

void CaptureStream::wait(HANDLE stop, DWORD timeout_ms) const {
    const HANDLE handles[] = {ready_.get(), stop};
    ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, handles, FALSE, timeout_ms);
}

CaptureStream::~CaptureStream() {
    // Only a started stream holds a capture client.
    if (capture_)
        client_->Stop();
}

static_assert(PACKET_DATA_DISCONTINUITY == AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
static_assert(PACKET_SILENT == AUDCLNT_BUFFERFLAGS_SILENT);
static_assert(PACKET_TIMESTAMP_ERROR == AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR);

PacketStamp packet_stamp(DWORD flags, UINT64 qpc_position, std::int64_t read_ns) {
    return stamp_of_packet(flags, qpc_position, read_ns);
}

DrainResult drain_packets(IAudioCaptureClient* capture, PacketChunker& chunker,
                          CaptureTraceWriter* trace) {
    auto failed = [](const char* step, HRESULT hr) {
        return DrainResult{is_device_lost(hr) ? PumpResult::Gone : PumpResult::Failed,
                           hr_text(step, hr)};
    };
    for (;;) {
        UINT32 next = 0;
        HRESULT hr = capture->GetNextPacketSize(&next);
        if (FAILED(hr))
            return failed("GetNextPacketSize", hr);
        if (next == 0)
            return {};
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 device_position = 0;
        UINT64 qpc_position = 0;
        hr = capture->GetBuffer(&data, &frames, &flags, &device_position, &qpc_position);
        // Read before anything else: when the packet was read bounds when it
        // was captured, for streams whose stamps cannot be trusted.
        const std::int64_t read_ns = qpc_now_ns();
        if (FAILED(hr))
            return failed("GetBuffer", hr);
        if (hr == AUDCLNT_S_BUFFER_EMPTY)
            return {};
        if (trace) {
            trace->add({read_ns, static_cast<std::int64_t>(qpc_position) * 100, device_position,
                        frames, flags});
        }
        chunker.on_packet(data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0,
                          packet_stamp(flags, qpc_position, read_ns));
        hr = capture->ReleaseBuffer(frames);
        if (FAILED(hr))
            return failed("ReleaseBuffer", hr);
    }
}

}  // namespace kestrune::win
