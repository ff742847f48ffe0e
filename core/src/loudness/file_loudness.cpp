#include "loudness/file_loudness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include "files/peak_scan.hpp"
#include "loudness/loudness_meter.hpp"
#include "loudness/sample_floats.hpp"
#include "loudness/true_peak.hpp"

namespace kestrune {
namespace {

// Frames per block: large enough that starting the block's threads costs
// nothing next to measuring it.
constexpr std::size_t BLOCK_FRAMES = std::size_t{1} << 17;

double to_db(double ratio) {
    return ratio > 0 ? 20.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

// One block of the file as floats, interleaved for the loudness and one run
// per channel for the true peaks.
struct Block {
    std::vector<float> interleaved;
    std::vector<std::vector<float>> channels;
    std::size_t frames = 0;
};

// Every channel's true peak and the loudness are measured on threads of their
// own, while the next block is read.
class Meters {
public:
    static Result<Meters> create(const OutputFormat& f) {
        Meters m;
        Result<LoudnessMeter> loudness = LoudnessMeter::create(
            f.channels, f.sample_rate, LoudnessMeasure::Integrated | LoudnessMeasure::Range);
        // The library's own true peak is scalar and took three times the
        // loudness' time; ours is measured apart.
        if (!loudness)
            return std::unexpected(std::move(loudness.error()));
        m.loudness_.push_back(std::move(*loudness));
        m.peaks_.assign(f.channels, TruePeak(f.sample_rate));
        return m;
    }

    // block stays untouched until the next start or finish.
    void start(const Block& block) {
        running_.clear();
        running_.emplace_back([this, &block] { loudness_.front().add(block.interleaved); });
        for (std::size_t c = 0; c < peaks_.size(); ++c)
            running_.emplace_back([this, &block, c] { peaks_[c].add(block.channels[c]); });
    }

    void finish() { running_.clear(); }

    [[nodiscard]] const LoudnessMeter& loudness() const { return loudness_.front(); }
    [[nodiscard]] double true_peak() const {
        float peak = 0;
        for (const TruePeak& p : peaks_)
            peak = std::max(peak, p.peak());
        return peak;
    }

private:
    std::vector<LoudnessMeter> loudness_;  // one; a vector because a meter has no default
    std::vector<TruePeak> peaks_;          // one per channel
    std::vector<std::jthread> running_;    // joined before their block is reused
};

template <class T>
void fill(std::span<const T> samples, float fs, std::uint16_t channels, Block& block) {
    block.interleaved.resize(samples.size());
    if constexpr (std::is_same_v<T, float>) {
        std::copy(samples.begin(), samples.end(), block.interleaved.begin());
    } else {
        to_floats(samples, fs, block.interleaved);
    }
    block.frames = samples.size() / channels;
    for (std::uint16_t c = 0; c < channels; ++c) {
        std::vector<float>& run = block.channels[c];
        run.resize(block.frames);
        for (std::size_t i = 0; i < block.frames; ++i)
            run[i] = block.interleaved[i * channels + c];
    }
}

template <class T>
Result<void> feed(WavReader& reader, Meters& meters) {
    const OutputFormat& f = reader.format();
    const float fs = f.is_float ? 1.0f : full_scale(f.bits_per_sample);
    std::vector<T> samples(BLOCK_FRAMES * f.channels);
    Block blocks[2];
    for (Block& b : blocks)
        b.channels.resize(f.channels);
    for (std::size_t i = 0;; ++i) {
        Result<std::size_t> n = reader.read(std::span<T>(samples));
        if (!n) {
            meters.finish();
            return std::unexpected(std::move(n.error()));
        }
        if (*n == 0)
            break;
        Block& block = blocks[i % 2];
        // The other block's threads may still run; this one's finished when
        // the block before it started.
        fill(std::span<const T>(samples.data(), *n), fs, f.channels, block);
        meters.start(block);
    }
    meters.finish();
    return {};
}

}  // namespace

Result<FileLoudness> measure_loudness(WavReader& reader) {
    const OutputFormat& f = reader.format();
    Result<Meters> meters = Meters::create(f);
    if (!meters)
        return std::unexpected(std::move(meters.error()));
    Result<void> fed = f.is_float                ? feed<float>(reader, *meters)
                       : f.bits_per_sample <= 16 ? feed<std::int16_t>(reader, *meters)
                                                 : feed<std::int32_t>(reader, *meters);
    if (!fed)
        return std::unexpected(std::move(fed.error()));
    if (static_cast<double>(reader.frames()) < GATE_BLOCK_SECONDS * f.sample_rate)
        return fail(ErrorKind::InvalidData,
                    "too short to measure its loudness, less than 0.4 seconds");
    const std::optional<double> integrated = meters->loudness().integrated();
    if (!integrated)
        return fail(ErrorKind::InvalidData, "silent, nothing louder than -70 LUFS");
    return FileLoudness{*integrated, to_db(meters->true_peak()), meters->loudness().range()};
}

Result<FileLoudness> measure_file_loudness(const std::filesystem::path& path) {
    Result<WavReader> reader = WavReader::open(path);
    if (!reader)
        return std::unexpected(std::move(reader.error()));
    Result<FileLoudness> loudness = measure_loudness(*reader);
    (void)reader->close();
    return loudness;
}

}  // namespace kestrune
