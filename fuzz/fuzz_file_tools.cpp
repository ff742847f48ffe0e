// One input is one file on disk, handed to everything that reads a WAV or
// .recpart header: the header walk, the peak scan, normalise and repair (once
// alone, once with a label file whose markers it writes as cue points). Any
// crash, sanitizer report or broken promise (a repaired file shorter than its
// input or with bytes its chunks do not account for, an input changed by a
// failed normalise) stops the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "files/cue_points.hpp"
#include "files/finalize.hpp"
#include "files/normalize.hpp"
#include "files/normalize_loudness.hpp"
#include "files/peak.hpp"
#include "files/wav_header.hpp"
#include "files/wav_reader.hpp"
#include "io/file.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& work_dir() {
    static const fs::path dir = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("kestrune_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void put(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void clear(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        fs::remove(e.path(), ec);
}

std::vector<char> get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

// Repair keeps every byte and leaves a file whose chunks account for all of
// them; a read failure leaves its input alone.
void check_repair(const kestrune::Result<fs::path>& repaired, const fs::path& recpart,
                  const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    if (repaired) {
        if (fs::file_size(*repaired) < size)
            broken("repair shortened the file");
        if (Result<FilePtr> f = open_file(*repaired, OpenMode::ExistingRead); f) {
            Result<std::optional<WavHeader>> h = read_wav_header(**f);
            if (h && *h && (*h)->unaccounted_bytes > 0)
                broken("repair left bytes that no chunk accounts for");
        }
        (void)measure_peak(*repaired);
    } else if (get(recpart) != std::vector<char>(data, data + size)) {
        // A header that passed the first checks may be rewritten even when
        // the rename then fails; a read failure must leave the bytes alone.
        if (repaired.error().kind == ErrorKind::InvalidData)
            broken("a refused repair changed its input");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    const fs::path dir = work_dir();
    clear(dir);

    const fs::path wav = dir / "in.wav";
    put(wav, data, size);
    if (Result<FilePtr> f = open_file(wav, OpenMode::ExistingRead); f)
        (void)read_wav_header(**f);
    (void)measure_peak(wav);

    const std::vector<char> before = get(wav);
    Result<NormalizeOutcome> normalized = normalize_file(wav);
    if (!normalized && get(wav) != before)
        broken("a failed normalise changed its input");
    if (fs::exists(dir / "in.wav.tmp"))
        broken("normalise left its temporary file");
    if (normalized && *normalized == NormalizeOutcome::Normalized && !WavReader::open(wav))
        broken("normalise wrote a file it cannot read back");

    put(wav, data, size);
    Result<LoudnessNormalized> loudness = normalize_loudness(wav, -16.0);
    if (!loudness && get(wav) != before)
        broken("a failed loudness normalise changed its input");
    if (fs::exists(dir / "in.wav.tmp"))
        broken("loudness normalise left its temporary file");

    const fs::path recpart = dir / "in.recpart";
    put(recpart, data, size);
    check_repair(finalize_recpart(recpart), recpart, data, size);

    // Again with markers: the first frame, one inside a short file, and a
    // point far beyond any input's end.
    clear(dir);
    put(recpart, data, size);
    const std::string markers =
        "0.000000\t0.000000\tMarker 1\n0.001000\t0.001000\tPaused\n"
        "9999.000000\t9999.000000\tMarker 2\n";
    put(dir / "in.markers.txt", reinterpret_cast<const std::uint8_t*>(markers.data()),
        markers.size());
    const std::vector<RepairResult> results = repair_directory(dir);
    for (const RepairResult& r : results)
        check_repair(r.outcome, recpart, data, size);
    if (!results.empty() && results.front().outcome) {
        if (Result<WavReader> reader = WavReader::open(*results.front().outcome)) {
            for (const CuePoint& cue : reader->cue_points()) {
                if (cue.frame > reader->frames())
                    broken("a cue point lies beyond the repaired file's audio");
            }
        }
    }
    return 0;
}
