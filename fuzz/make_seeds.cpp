// Writes the fuzz seeds: the WAV and .recpart fixtures the tests use, intact
// and damaged, with and without cue points after their audio, one file each.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "output_format.hpp"
#include "support/bytes.hpp"
#include "support/recpart_fixture.hpp"
#include "support/wav_fixture.hpp"

namespace fs = std::filesystem;
using namespace kestrune;

// Takes exactly one argument, the output folder; any other count returns 2 and writes nothing.
int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    int n = 0;
    // Each call writes one file named seed_ plus a running count, so files are numbered 0, 1, 2
    // and on in the order written.
    const auto seed = [&](const std::vector<std::uint8_t>& bytes) {
        test::write_bytes(dir / ("seed_" + std::to_string(n++)), bytes);
    };

    const OutputFormat recparts[] = {
        {44100, 2, 16, false}, {48000, 1, 24, false}, {48000, 2, 32, true}, {8000, 6, 16, false}};
    const std::vector<std::uint8_t> cues =
        test::cue_chunk_bytes({{0, "Marker 1"}, {3, "Paused"}, {40, "Märker 2"}});
    for (const OutputFormat& f : recparts) {
        // Four crashed parts for each format, with data amounts of zero, odd and larger sizes.
        for (const std::size_t data : {0u, 3u, 64u, 803u})
            seed(test::crashed_recpart(f, data));
        // Finished with its cue points, then a crash before the rename; and
        // the same with the cue points cut short.
        const std::size_t frame = f.bits_per_sample / 8u * f.channels;
        std::vector<std::uint8_t> finished = test::finished_recpart(f, 7 * frame);
        // A RIFF chunk must start on an even offset, so an odd length gets a pad byte before the
        // cue chunk is appended.
        if (finished.size() % 2 != 0)
            finished.push_back(0);
        finished = test::with_chunks_after(std::move(finished), cues);
        seed(finished);
        // Dropping the last 9 bytes leaves the appended cue chunk cut short.
        finished.resize(finished.size() - 9);
        seed(finished);
    }

    const std::vector<std::int32_t> ints = {0, 100, -100, 16000, -32768, 32767, 5, -5};
    const std::vector<double> floats = {0.0, 0.25, -0.5, 1.5, -1.0, 0.125, 0.0, 0.75};
    test::WavSpec extensible24;
    extensible24.bits_per_sample = 24;
    extensible24.extensible = true;
    extensible24.channels = 2;
    // Copies the 24-bit spec's channels and extensible setting, then declares 20 valid bits in a
    // 32-bit container.
    test::WavSpec valid20 = extensible24;
    valid20.bits_per_sample = 32;
    valid20.valid_bits = 20;
    test::WavSpec eight;
    eight.bits_per_sample = 8;
    test::WavSpec float32;
    float32.is_float = true;
    float32.bits_per_sample = 32;
    test::WavSpec float64 = float32;
    float64.bits_per_sample = 64;
    // Each of the four damage cases applies to all six formats, giving 24 seeds: none, 3 cut
    // bytes, or a data size of 0xFFFFFFFF or 4.
    for (const test::WavDamage& damage :
         {test::WavDamage{}, test::WavDamage{.cut_bytes = 3, .data_size = std::nullopt},
          test::WavDamage{.cut_bytes = 0, .data_size = 0xFFFFFFFFu},
          test::WavDamage{.cut_bytes = 0, .data_size = 4u}}) {
        seed(test::int_wav_bytes({}, ints, damage));
        seed(test::int_wav_bytes(extensible24, ints, damage));
        seed(test::int_wav_bytes(valid20, ints, damage));
        // The 8-bit file gets its own values, all within 8-bit range, since the shared list holds
        // 16-bit extremes.
        seed(test::int_wav_bytes(eight, {0, 100, -100, 127}, damage));
        seed(test::float_wav_bytes(float32, floats, damage));
        seed(test::float_wav_bytes(float64, floats, damage));
    }
    // Intact files with cue points after their audio, in three formats.
    seed(test::with_chunks_after(test::int_wav_bytes({}, ints), cues));
    seed(test::with_chunks_after(test::int_wav_bytes(extensible24, ints), cues));
    seed(test::with_chunks_after(test::float_wav_bytes(float32, floats), cues));
    return 0;
}
