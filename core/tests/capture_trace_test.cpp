/*
 * Tests for the capture trace, a text file with a header of key/value lines followed by one line
 * per captured packet. CaptureTraceWriter writes the file and read_capture_trace or
 * parse_capture_trace reads it back. The tests cover a full round trip, when the writer flushes to
 * disk, what happens when a write fails, and which malformed texts are refused. Parse errors give
 * the 1-based line where reading stopped.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "capture/capture_trace.hpp"
#include "support/faulty_file.hpp"
#include "support/temp_dir.hpp"

namespace kestrune {
namespace {

// Reads the whole file byte for byte, so the tests can check the exact text the writer left on
// disk at that moment.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A shared header; start_ns is the base that packet times are written against.
const CaptureTraceHeader HEADER{"microphone", "Monitor of Speakers", 44100, 2,
                                false,        1'547'725'709'600};

TEST(CaptureTrace, WhatIsWrittenReadsBackAsItWasRead) {
    test::TempDir dir;
    const std::filesystem::path path = capture_trace_path(dir.path(), HEADER);
    // The file name is the source followed by start_ns, so each stream of a run gets its own
    // trace.
    EXPECT_EQ(path.filename(), "microphone_1547725709600.trace");
    // A first packet stamped before its stream started, one without a stamp,
    // and enough packets that the lines go out in several blocks.
    std::vector<TracedPacket> packets = {
        {HEADER.start_ns + 1'214'598'900, HEADER.start_ns - 500, 0, 441, 0},
        {HEADER.start_ns + 1'228'263'400, 0, 441, 441, 0x4},
    };
    // Read times step by 10 ms and stamps by 9.999 ms. Flags alternate between 0x1 and 0x2, with
    // 0x2 on every third packet.
    for (std::uint64_t i = 2; i < 5000; ++i)
        packets.push_back(
            {HEADER.start_ns + 1'228'263'400 + static_cast<std::int64_t>(i) * 10'000'000,
             HEADER.start_ns + static_cast<std::int64_t>(i) * 9'999'000, i * 441, 441,
             i % 3 == 0 ? 0x2u : 0x1u});
    {
        Result<FilePtr> file = open_file(path, OpenMode::CreateNew);
        ASSERT_TRUE(file);
        // The writer takes the open file and writes the header at once. A test further down
        // depends on this when it lets only the header through.
        Result<CaptureTraceWriter> w = CaptureTraceWriter::create(std::move(*file), HEADER);
        ASSERT_TRUE(w);
        for (const TracedPacket& p : packets)
            w->add(p);
        // finish must succeed. This checks that every block of packet lines reached the file.
        ASSERT_TRUE(w->finish());
    }
    const std::string text = read_text(path);
    // Everything before the first packet's relative read time must be exactly the header and the
    // column line. Each header field is on its own line, and loopback is written as 0 or 1.
    EXPECT_EQ(text.substr(0, text.find("1214598900")),
              "kestrune capture trace 1\nsource microphone\ndevice Monitor of Speakers\n"
              "rate 44100\nchannels 2\nloopback 0\nstart_ns 1547725709600\n"
              "packets read_ns stamp_ns position frames flags\n");
    // Times are written relative to start_ns, and a zero stamp is written as "-". Here read_ns
    // start+1228263400 becomes 1228263400, stamp 0 becomes "-", and flags 0x4 become 4.
    EXPECT_NE(text.find("\n1228263400 - 441 441 4\n"), std::string::npos);
    // On failure the error text is streamed into the assertion message, so a parse fault is shown
    // with its line.
    Result<CaptureTrace> back = read_capture_trace(path);
    ASSERT_TRUE(back) << back.error().text;
    // The header and every packet must compare equal after the round trip. That includes the stamp
    // before start_ns, which is written as a negative offset.
    EXPECT_EQ(back->header, HEADER);
    EXPECT_EQ(back->packets, packets);
}

TEST(CaptureTrace, WriterFlushesTwiceASecondAndOnDestruction) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "t.trace";
    Result<FilePtr> file = open_file(path, OpenMode::CreateNew);
    ASSERT_TRUE(file);
    std::optional<CaptureTraceWriter> w;
    // A std::optional wrapper lets the test destroy the writer without calling finish.
    w.emplace(std::move(*CaptureTraceWriter::create(std::move(*file), HEADER)));
    // A program that ends without closing its streams keeps what is older
    // than half a second.
    w->add({HEADER.start_ns + 100'000'000, 0, 0, 441, 0});
    // Right after the first add, at 100 ms, nothing of the packet is on disk yet.
    EXPECT_EQ(read_text(path).find("100000000 "), std::string::npos);
    w->add({HEADER.start_ns + 600'000'000, 0, 441, 441, 0});
    // A packet read half a second after the unwritten one at 100 ms causes a write. Both lines
    // then reach the file, including the packet that triggered it.
    EXPECT_NE(read_text(path).find("600000000 "), std::string::npos);
    w->add({HEADER.start_ns + 700'000'000, 0, 882, 441, 0});
    // Destroying the writer writes the 700 ms packet, which had not been written yet.
    w.reset();
    Result<CaptureTrace> back = read_capture_trace(path);
    ASSERT_TRUE(back);
    // All three packets can be read back, so destruction left a complete, parseable trace.
    EXPECT_EQ(back->packets.size(), 3u);
}

TEST(CaptureTrace, FailedWriteStopsTheTraceAndFinishReportsIt) {
    test::TempDir dir;
    Result<FilePtr> inner = open_file(dir / "t.trace", OpenMode::CreateNew);
    ASSERT_TRUE(inner);
    // The header goes in; the first block of packets does not.
    Result<CaptureTraceWriter> w = CaptureTraceWriter::create(
        test::make_faulty_file(std::move(*inner), {.fail_after_bytes = 300}), HEADER);
    ASSERT_TRUE(w);
    // The packets span 990 ms, so a flush is attempted while adding. add reports nothing, so the
    // failure can only come out of finish.
    for (std::int64_t i = 0; i < 100; ++i)
        w->add({HEADER.start_ns + i * 10'000'000, 0, 0, 441, 0});
    // finish returns a failed result because a write failed earlier.
    EXPECT_FALSE(w->finish());
}

TEST(CaptureTrace, MalformedTracesAreRefusedWithTheirLine) {
    const std::string head =
        "kestrune capture trace 1\nsource microphone\ndevice Mic\nrate 48000\nchannels 1\n"
        "loopback 0\nstart_ns 1000\n";
    // Each case pairs a text with the exact error expected. The line number is the one where
    // reading stopped.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"a wav file\n", "capture trace line 1: not a capture trace"},
        {head, "capture trace line 7: no packet list"},
        {"kestrune capture trace 1\nrate 48000\nchannels 1\n"
         "packets read_ns stamp_ns position frames flags\n",
         "capture trace line 4: the header lacks start_ns, rate or channels"},
        {"kestrune capture trace 1\nrate fast\n", "capture trace line 2: bad value for rate"},
        {head + "packets read_ns stamp_ns position frames flags\n5 - 0 480\n",
         "capture trace line 9: a packet needs five fields"},
        {head + "packets read_ns stamp_ns position frames flags\n5 x 0 480 0\n",
         "capture trace line 9: bad number"},
    };
    // SCOPED_TRACE prints the offending text if a case fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Result<CaptureTrace> t = parse_capture_trace(c.text);
        ASSERT_FALSE(t);
        // The message must match exactly, including the "capture trace line N:" prefix.
        EXPECT_EQ(t.error().text, c.error);
    }
    // Lines with carriage returns, and keys a later writer may add, are read.
    Result<CaptureTrace> t = parse_capture_trace(
        head +
        "period_ns 10000000\r\npackets read_ns stamp_ns position frames flags\r\n"
        "5 -5 0 480 2\r\n");
    // An unknown key such as period_ns is skipped, and a trailing carriage return is dropped
    // before each line is parsed.
    ASSERT_TRUE(t) << t.error().text;
    // Relative fields are added to start_ns 1000: read 5 becomes 1005, and stamp -5 becomes 995.
    EXPECT_EQ(t->packets, (std::vector<TracedPacket>{{1005, 995, 0, 480, 2}}));
}

}  // namespace
}  // namespace kestrune
