// Measuring the loudness of a 1 GiB 48 kHz 16-bit stereo WAV file already in
// the page cache, as `kestrune --loudness` does (integrated loudness, loudness
// range and true peak), side by side with ffmpeg's ebur128 filter with its
// true peak on the same file (its per-frame lines left at the verbose level,
// so that printing them costs it nothing). Target: ours takes less time than
// ffmpeg.
//
// Run:
//   cmake --build build/native --target bench_loudness && build/native/bin/bench_loudness [dir]
//
// The file goes into a fresh folder under dir, by default the system's
// temporary folder, and is deleted at the end.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "loudness/file_loudness.hpp"
#include "scratch_dir.hpp"
#include "wav_header_48k.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t DATA_BYTES = std::uint64_t{1} << 30;
constexpr std::uint64_t NEEDED_BYTES = 2 * DATA_BYTES;
constexpr int ROUNDS = 3;

// Noise whose level swells and falls by 20 dB over a minute, so that the
// gates and the loudness range have work to do.
bool write_source(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    kestrune::bench::write_wav_header(out, static_cast<std::uint32_t>(DATA_BYTES));
    std::vector<std::int16_t> block(48000 * 2);  // one second
    std::uint32_t state = 12345;
    std::uint64_t second = 0;
    for (std::uint64_t done = 0; done < DATA_BYTES; done += block.size() * 2, ++second) {
        const double db = -30.0 + 10.0 * std::sin(2 * 3.141592653589793 * second / 60.0);
        const double amplitude = 32767.0 * std::pow(10.0, db / 20);
        for (auto& s : block) {
            state = state * 1664525u + 1013904223u;
            const double u = static_cast<double>(state >> 8) / 16777216.0 * 2 - 1;
            s = static_cast<std::int16_t>(std::lround(u * amplitude));
        }
        const std::uint64_t left = DATA_BYTES - done;
        const std::size_t bytes = std::min<std::uint64_t>(left, block.size() * 2);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    }
    return static_cast<bool>(out.flush());
}

void settle(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(std::size_t{1} << 22);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int run(const fs::path& dir) {
    const fs::path source = dir / "source.wav";
    std::printf("generating %s (1 GiB of 48 kHz 16-bit stereo)\n", source.string().c_str());
    if (!write_source(source)) {
        std::fprintf(stderr, "cannot write %s\n", source.string().c_str());
        return 1;
    }
    const fs::path report = dir / "ffmpeg.txt";
    const std::string ffmpeg_cmd =
        "ffmpeg -nostdin -nostats -hide_banner -i '" + source.string() +
        "' -filter_complex ebur128=peak=true:framelog=verbose -f null - 2>'" + report.string() +
        "'";
    std::vector<double> our_times, ffmpeg_times;
    kestrune::FileLoudness ours;
    for (int round = 0; round < ROUNDS; ++round) {
        // Alternate who goes first, so that neither always meets a busier cache.
        for (int turn = 0; turn < 2; ++turn) {
            settle(source);
            if ((turn == 0) == (round % 2 == 0)) {
                const auto start = Clock::now();
                const auto r = kestrune::measure_file_loudness(source);
                our_times.push_back(seconds_since(start));
                if (!r) {
                    std::fprintf(stderr, "measure_file_loudness failed: %s\n",
                                 r.error().text.c_str());
                    return 1;
                }
                ours = *r;
            } else {
                const auto start = Clock::now();
                const int rc = std::system(ffmpeg_cmd.c_str());
                ffmpeg_times.push_back(seconds_since(start));
                if (rc != 0) {
                    std::fprintf(stderr, "ffmpeg failed (%d)\n", rc);
                    return 1;
                }
            }
        }
        std::printf("round %d: ours %.3f s, ffmpeg ebur128 %.3f s\n", round + 1, our_times.back(),
                    ffmpeg_times.back());
    }
    std::printf("ours:   %.1f LUFS, %.1f dBTP, %.1f LU\n", ours.integrated_lufs,
                ours.true_peak_dbtp, ours.range_lu);
    std::fflush(stdout);
    (void)std::system(("awk '/^ *I: /{i=$2} /^ *LRA: /{l=$2} /^ *Peak: /{p=$2} END "
                       "{print \"ffmpeg: \" i \" LUFS, \" p \" dBTP, \" l \" LU\"}' '" +
                       report.string() + "'")
                          .c_str());
    const double ours_s = median(our_times);
    const double ffmpeg_s = median(ffmpeg_times);
    std::printf("ours            (median of %d): %.3f s, %.0f MB/s\n", ROUNDS, ours_s,
                static_cast<double>(DATA_BYTES) / ours_s / 1e6);
    std::printf("ffmpeg ebur128  (median of %d): %.3f s\n", ROUNDS, ffmpeg_s);
    std::printf("ratio ours/ffmpeg: %.3f (target < 1.0)\n", ours_s / ffmpeg_s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrune::bench::run_in_scratch_dir(argc, argv, NEEDED_BYTES, "ffmpeg",
                                               "ffmpeg -version >/dev/null 2>&1", run);
}
