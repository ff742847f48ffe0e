/*
 * Builds on-disk test fixtures: a recording split into parts by RecpartWriter, a marker log, and
 * cue points added to an existing WAV file. Failures are reported through gtest. An ASSERT only
 * returns from the helper that made it, so the calling test keeps running.
 */
#include "support/marker_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "files/wav_header.hpp"
#include "io/file.hpp"

namespace kestrune::test {

FileList write_recorded_parts(const std::filesystem::path& first, const OutputFormat& format,
                              std::int64_t frames, std::int64_t part_frames) {
    // Bytes per frame, for example 4 for 16-bit stereo. Multiplied by part_frames, it gives the
    // part size limit in bytes.
    const std::uint64_t frame_bytes = (format.bits_per_sample / 8u) * format.channels;
    WriterConfig config;
    config.part_limit = static_cast<std::uint64_t>(part_frames) * frame_bytes;
    Result<RecpartWriter> writer = RecpartWriter::create(first, format, config);
    EXPECT_TRUE(writer.has_value());
    if (!writer)
        return {};
    FileList files{first};
    // Blocks end exactly where a part does, so each holds part_frames.
    for (std::int64_t done = 0; done < frames;) {
        // A block is at most 64 frames and never crosses a part boundary. With part_frames 100 and
        // done 64, n = min(remaining, 36, 64) = 36, so the block ends at frame 100.
        const std::int64_t n =
            std::min({frames - done, part_frames - done % part_frames, std::int64_t{64}});
        std::vector<float> block(static_cast<std::size_t>(n) * format.channels);
        // Each sample is its overall sample index mod 100, divided by 200, a repeating ramp from 0
        // to 0.495 that tests can predict.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] =
                static_cast<float>((done * format.channels + static_cast<std::int64_t>(i)) % 100) /
                200.0f;
        // Names the next part stem_partN.recpart, with N one past the writer's current part, and
        // passes it with files to write_block.
        std::filesystem::path next = first.parent_path() / first.stem();
        next += "_part" + std::to_string(writer->part() + 1) + ".recpart";
        EXPECT_TRUE(writer->write_block(block, next, files).has_value());
        done += n;
    }
    EXPECT_TRUE(writer->finish().has_value());
    writer->close();
    return files;
}

void write_marker_log(const std::filesystem::path& path, std::uint32_t sample_rate,
                      const std::vector<Marker>& markers) {
    Result<MarkerLog> log = MarkerLog::create(path, sample_rate);
    ASSERT_TRUE(log.has_value()) << log.error().text;
    for (const Marker& m : markers)
        ASSERT_TRUE(log->append(m).has_value());
}

void add_cue_points(const std::filesystem::path& path, const std::vector<CuePoint>& cues) {
    Result<FilePtr> file = open_file(path, OpenMode::ExistingReadWrite);
    ASSERT_TRUE(file.has_value());
    Result<std::optional<WavHeader>> h = read_wav_header(**file);
    ASSERT_TRUE(h && *h);
    // The cue points are written at the end of the data chunk, located from the header's offset
    // and size.
    ASSERT_TRUE(write_cue_points(**file, (*h)->data_offset + (*h)->data_size, cues).has_value());
    ASSERT_TRUE((*file)->close().has_value());
}

}  // namespace kestrune::test
