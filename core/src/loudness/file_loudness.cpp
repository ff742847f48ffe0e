#include "loudness/file_loudness.hpp"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "files/peak_scan.hpp"
#include "files/read_peak.hpp"
#include "loudness/loudness_meter.hpp"
#include "loudness/sample_floats.hpp"

namespace kestrune {
namespace {

double to_db(double ratio) {
    return ratio > 0 ? 20.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

template <class T>
Result<void> feed(WavReader& reader, LoudnessMeter& meter) {
    const OutputFormat& f = reader.format();
    const float fs = f.is_float ? 1.0f : full_scale(f.bits_per_sample);
    std::vector<T> block(block_samples(f.channels));
    std::vector<float> floats(block.size());
    for (;;) {
        Result<std::size_t> n = reader.read(std::span<T>(block));
        if (!n)
            return std::unexpected(std::move(n.error()));
        if (*n == 0)
            return {};
        if constexpr (std::is_same_v<T, float>) {
            meter.add(std::span<const float>(block.data(), *n));
        } else {
            to_floats(std::span<const T>(block.data(), *n), fs, floats);
            meter.add(std::span<const float>(floats.data(), *n));
        }
    }
}

}  // namespace

Result<FileLoudness> measure_loudness(WavReader& reader) {
    const OutputFormat& f = reader.format();
    Result<LoudnessMeter> meter = LoudnessMeter::create(
        f.channels, f.sample_rate,
        LoudnessMeasure::Integrated | LoudnessMeasure::Range | LoudnessMeasure::TruePeak);
    if (!meter)
        return std::unexpected(std::move(meter.error()));
    Result<void> fed = f.is_float                ? feed<float>(reader, *meter)
                       : f.bits_per_sample <= 16 ? feed<std::int16_t>(reader, *meter)
                                                 : feed<std::int32_t>(reader, *meter);
    if (!fed)
        return std::unexpected(std::move(fed.error()));
    if (static_cast<double>(reader.frames()) < GATE_BLOCK_SECONDS * f.sample_rate)
        return fail(ErrorKind::InvalidData,
                    "too short to measure its loudness, less than 0.4 seconds");
    const std::optional<double> integrated = meter->integrated();
    if (!integrated)
        return fail(ErrorKind::InvalidData, "silent, nothing louder than -70 LUFS");
    return FileLoudness{*integrated, to_db(meter->true_peak()), meter->range()};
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
