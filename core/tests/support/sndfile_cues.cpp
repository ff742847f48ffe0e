#include "support/sndfile_cues.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <memory>
#include <string>

namespace kestrune::test {

// Reads through libsndfile rather than our own parser: frames from SF_INFO, then cue points via
// SFC_GET_CUE, each expected (non-fatally) to have its position equal its sample offset.
std::optional<SndfileView> sndfile_view(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf)
        return std::nullopt;
    SndfileView view;
    view.frames = info.frames;
    // SF_CUES holds a fixed array of 100 points, so it is large enough to go on the heap and the
    // loop stops at 100.
    auto cues = std::make_unique<SF_CUES>();
    if (sf_command(sf, SFC_GET_CUE, cues.get(), sizeof(SF_CUES)) == SF_TRUE) {
        for (std::uint32_t i = 0; i < cues->cue_count && i < 100; ++i) {
            const SF_CUE_POINT& p = cues->cue_points[i];
            EXPECT_EQ(p.position, p.sample_offset);
            // The name field need not end in NUL, so its length is bounded by the field size.
            view.cues.push_back(
                {p.sample_offset, std::string(p.name, strnlen(p.name, sizeof p.name))});
        }
    }
    sf_close(sf);
    return view;
}

std::vector<std::uint32_t> frames_of(const std::vector<CuePoint>& cues) {
    std::vector<std::uint32_t> frames;
    for (const CuePoint& c : cues)
        frames.push_back(c.frame);
    return frames;
}

}  // namespace kestrune::test
