/*
 * Drives drain_packets against a scripted IAudioCaptureClient and checks what reaches the
 * chunker's SampleBuffer, the trace file and ReleaseBuffer. Each Step scripts one
 * GetNextPacketSize answer and, when that answer is a nonzero size, the GetBuffer that consumes
 * the same step, so a test lists its packets in read order. The cases cover a full drain, a
 * failure at either call and whether it counts as Failed or Gone, how a stamp is derived from the
 * 100-ns counter, and what the trace records for each packet read.
 */
#include <gtest/gtest.h>

#include <deque>

#include "backend_win/capture_stream.hpp"
#include "backend_win/capture_trace_win.hpp"
#include "capture/packet_stamp.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::win {
namespace {

// One scripted answer to GetNextPacketSize and, if it succeeds with a size,
// to the GetBuffer that follows.
struct Step {
    HRESULT next_hr = S_OK;
    UINT32 next = 0;
    HRESULT get_hr = S_OK;
    UINT32 frames = 0;
    DWORD flags = 0;
    std::vector<float> data;
    // Multiplied by 100 to give nanoseconds: 123'456'789 becomes the stamp 12'345'678'900 ns
    // checked below.
    UINT64 qpc = 0;  // 100-ns units
    UINT64 position = 0;
};

// A step whose size query fails; GetNextPacketSize pops it at once, so no GetBuffer follows it.
Step size_fails(HRESULT hr) {
    Step s;
    s.next_hr = hr;
    return s;
}

// Reports a two-frame packet so the drain goes on to GetBuffer, which then returns hr; frames
// stays 0 and data stays empty.
Step buffer_fails(HRESULT hr) {
    Step s;
    s.next = 2;
    s.get_hr = hr;
    return s;
}

class ScriptedCapture : public IAudioCaptureClient {
public:
    // Copies the script into a deque so each call can pop the front step.
    explicit ScriptedCapture(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
    // Frame count of each ReleaseBuffer call, in order; the cases below expect no entry for a
    // GetBuffer that failed.
    std::vector<UINT32> released;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the object lives on the test's stack and is never freed through COM.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* next) override {
        // An exhausted script reports no packet ready, which ends a drain that has read every
        // step.
        if (steps_.empty()) {
            *next = 0;
            return S_OK;
        }
        *next = steps_.front().next;
        const HRESULT hr = steps_.front().next_hr;
        // A failed or zero-size answer ends that step here; a nonzero size leaves it at the front
        // for the GetBuffer that reads it.
        if (FAILED(hr) || *next == 0)
            steps_.pop_front();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position,
                                        UINT64* qpc) override {
        // Keeps the step in current_ so the data pointer handed out stays valid until the next
        // GetBuffer, while the drain copies from it and then releases it.
        current_ = steps_.front();
        steps_.pop_front();
        *data = reinterpret_cast<BYTE*>(current_.data.data());
        *frames = current_.frames;
        *flags = current_.flags;
        // The stamp outputs may be null, so each is written only when given.
        if (qpc != nullptr)
            *qpc = current_.qpc;
        if (position != nullptr)
            *position = current_.position;
        // All outputs are filled before the scripted result is returned, even for a failing step.
        return current_.get_hr;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        released.push_back(frames);
        return S_OK;
    }

private:
    std::deque<Step> steps_;
    Step current_;
};

TEST(CaptureDrain, PacketsFailuresAndLostDevices) {
    // 480 stereo frames are 960 floats; the silent flag must turn the chunk into zeros whatever
    // the 0.7 data says.
    const Step silent{
        S_OK,       480, S_OK, 480, AUDCLNT_BUFFERFLAGS_SILENT, std::vector<float>(960, 0.7f),
        123'456'789};
    // Samples outside [-1, 1] are expected to arrive clamped: 1.25 becomes 1.0 and -3.0 becomes
    // -1.0, while 0.5 and -0.5 pass unchanged.
    const Step loud{
        S_OK,       2, S_OK, 2, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, {1.25f, -3.0f, 0.5f, -0.5f},
        123'556'789};
    struct Case {
        const char* what;
        std::vector<Step> steps;
        DrainResult result;
        std::vector<std::size_t> chunk_sizes;
        std::vector<UINT32> released;
    };
    // The trailing {} in the first case is a zero-size S_OK step that ends the drain. Device
    // invalidated, service not running and resources invalidated give Gone; E_FAIL and a buffer
    // error give Failed; the error text names the call and its HRESULT in hex, and nothing after
    // the failing step is read.
    const std::vector<Case> cases = {
        {"every ready packet, then empty", {silent, loud, {}}, {}, {960, 4}, {480, 2}},
        {"a failing size ends the drain, failed",
         {size_fails(E_FAIL), loud},
         {PumpResult::Failed, "GetNextPacketSize: 0x80004005"},
         {},
         {}},
        {"a failing buffer ends the drain, failed",
         {loud, buffer_fails(AUDCLNT_E_BUFFER_ERROR), loud},
         {PumpResult::Failed, "GetBuffer: 0x88890018"},
         {4},
         {2}},
        {"device gone at the size",
         {loud, size_fails(AUDCLNT_E_DEVICE_INVALIDATED)},
         {PumpResult::Gone, "GetNextPacketSize: 0x88890004"},
         {4},
         {2}},
        {"service gone at the buffer",
         {buffer_fails(AUDCLNT_E_SERVICE_NOT_RUNNING)},
         {PumpResult::Gone, "GetBuffer: 0x88890010"},
         {},
         {}},
        {"resources gone",
         {size_fails(AUDCLNT_E_RESOURCES_INVALIDATED)},
         {PumpResult::Gone, "GetNextPacketSize: 0x88890026"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCapture capture(c.steps);
        auto buffer = std::make_shared<SampleBuffer>();
        // One chunk per packet, two channels at 48000 Hz, so the 480-frame packet yields 960
        // samples and the 2-frame one yields 4.
        PacketChunker chunker(ChunkRule::PerPacket, SampleEncoding::F32, 2, 48000, buffer);
        const DrainResult result = drain_packets(&capture, chunker);
        EXPECT_EQ(result.result, c.result.result);
        EXPECT_EQ(result.error, c.result.error);
        const auto chunks = buffer->take_all();
        std::vector<std::size_t> sizes;
        for (const auto& chunk : chunks)
            sizes.push_back(chunk.size());
        EXPECT_EQ(sizes, c.chunk_sizes);
        EXPECT_EQ(capture.released, c.released);
        // Content and stamps are checked only for the full-drain case, the one that yields chunks
        // of 960 and 4 samples.
        if (sizes == std::vector<std::size_t>{960, 4}) {
            EXPECT_EQ(chunks[0].samples, std::vector<float>(960, 0.0f));
            EXPECT_EQ(chunks[1].samples, (std::vector<float>{1.0f, -1.0f, 0.5f, -0.5f}));
            // 123'456'789 times 100 gives 12'345'678'900 ns; the loud packet's 123'556'789 gives
            // 12'355'678'900.
            EXPECT_EQ(chunks[0].time, std::chrono::nanoseconds(12'345'678'900));
            EXPECT_FALSE(chunks[0].discontinuity);
            EXPECT_EQ(chunks[1].time, std::chrono::nanoseconds(12'355'678'900));
            EXPECT_TRUE(chunks[1].discontinuity);
        }
    }
}

// The trace must hold exactly the packets GetBuffer delivered, each with its raw position, frames
// and flags and a read time taken during the drain.
TEST(CaptureDrain, ATraceGetsEveryPacketRead) {
    test::TempDir dir;
    Result<FilePtr> file = open_file(dir / "t.trace", OpenMode::CreateNew);
    ASSERT_TRUE(file);
    const CaptureTraceHeader header{"microphone", "Mic", 48000, 2, false, qpc_now_ns()};
    Result<CaptureTraceWriter> trace = CaptureTraceWriter::create(std::move(*file), header);
    ASSERT_TRUE(trace);
    Step first{S_OK, 2, S_OK, 2, 0, std::vector<float>(4, 0.1f), 123'456'789, 96'000};
    Step second{S_OK,
                2,
                S_OK,
                2,
                AUDCLNT_BUFFERFLAGS_SILENT | AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR,
                std::vector<float>(4, 0.1f),
                0,
                96'002};
    ScriptedCapture capture({first, second, buffer_fails(AUDCLNT_E_BUFFER_ERROR)});
    // No sample buffer is given: the trace still receives every packet read.
    PacketChunker chunker(ChunkRule::PerPacket, SampleEncoding::F32, 2, 48000, nullptr);
    // before and after bracket the drain, so each packet's read_ns must fall between them.
    const std::int64_t before = qpc_now_ns();
    EXPECT_EQ(drain_packets(&capture, chunker, &*trace).result, PumpResult::Failed);
    const std::int64_t after = qpc_now_ns();
    ASSERT_TRUE(trace->finish());
    Result<CaptureTrace> read = read_capture_trace(dir / "t.trace");
    ASSERT_TRUE(read) << read.error().text;
    // The failed GetBuffer read no packet.
    ASSERT_EQ(read->packets.size(), 2u);
    for (const TracedPacket& p : read->packets) {
        EXPECT_GE(p.read_ns, before);
        EXPECT_LE(p.read_ns, after);
    }
    EXPECT_EQ(read->packets[0].stamp_ns, 12'345'678'900);
    EXPECT_EQ(read->packets[0].position, 96'000u);
    EXPECT_EQ(read->packets[0].frames, 2u);
    EXPECT_EQ(read->packets[0].flags, 0u);
    // The second packet has qpc 0 and a timestamp error, so its stamp is stored as 0, and its
    // Windows flags are stored as the matching PACKET_ bits.
    EXPECT_EQ(read->packets[1].stamp_ns, 0);
    EXPECT_EQ(read->packets[1].flags,
              static_cast<std::uint32_t>(PACKET_SILENT | PACKET_TIMESTAMP_ERROR));
}

// packet_stamp(flags, qpc, read): a timestamp error or a zero qpc gives no time; otherwise qpc 7
// times 100 gives 700 ns, and the read time 9000 passes through unchanged.
TEST(CaptureDrain, StampsWithoutAUsableTimeFollowOn) {
    EXPECT_EQ(packet_stamp(AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 5000, 9000).time, std::nullopt);
    EXPECT_EQ(packet_stamp(0, 0, 9000).time, std::nullopt);
    EXPECT_EQ(packet_stamp(0, 7, 9000).time, std::chrono::nanoseconds(700));
    EXPECT_EQ(packet_stamp(0, 7, 9000).read, std::chrono::nanoseconds(9000));
}

}  // namespace
}  // namespace kestrune::win
