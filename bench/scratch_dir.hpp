#pragma once
// The frame of the benchmarks that time a gigabyte file against another
// program: a fresh folder with room for the files, removed afterwards.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace kestrune::bench {

// Runs run in a new folder under argv[1] (the temporary folder without it)
// once needed bytes are free there and tool answers its version_command.
inline int run_in_scratch_dir(int argc, char** argv, std::uint64_t needed, const char* tool,
                              const char* version_command,
                              const std::function<int(const std::filesystem::path&)>& run) {
    namespace fs = std::filesystem;
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::error_code ec;
    const fs::space_info space = fs::space(base, ec);
    if (ec || space.available < needed) {
        std::fprintf(stderr, "%s needs %llu GiB free\n", base.string().c_str(),
                     static_cast<unsigned long long>(needed >> 30));
        return 1;
    }
    if (std::system(version_command) != 0) {
        std::fprintf(stderr, "%s is not installed\n", tool);
        return 1;
    }
    const fs::path dir =
        base / ("kestrune_bench_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (!fs::create_directory(dir, ec)) {
        std::fprintf(stderr, "cannot create %s\n", dir.string().c_str());
        return 1;
    }
    const int rc = run(dir);
    fs::remove_all(dir, ec);
    return rc;
}

}  // namespace kestrune::bench
