// Replays the capture traces of one recording (KESTRUNE_CAPTURE_TRACE) through
// the processor and prints, per source, the pitch of every second and the
// harness figures: pitch swing, wander, backlog, steps and the rest.
//
//   build/native/bin/replay_trace TRACE_OR_FOLDER...
//   build/native/bin/replay_trace --summary TRACE_OR_FOLDER...   (figures only)

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "trace_replay.hpp"

int main(int argc, char** argv) {
    using namespace kestrune::harness;
    bool summary = false;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary") == 0) {
            summary = true;
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: replay_trace [--summary] TRACE_OR_FOLDER...\n");
        return 2;
    }
    const kestrune::Result<Figures> f = replay_traces(paths);
    if (!f) {
        std::fprintf(stderr, "replay_trace: %s\n", f.error().text.c_str());
        return 1;
    }
    if (!summary)
        for (const SourceFigures& s : f->sources)
            std::fputs(describe_pitch(s).c_str(), stdout);
    std::printf("%.1f s replayed\n%s", f->seconds, describe(*f).c_str());
    return 0;
}
