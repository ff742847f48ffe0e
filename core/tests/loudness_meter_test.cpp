#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "loudness/loudness_meter.hpp"
#include "loudness/true_peak.hpp"

namespace kestrune {
namespace {

constexpr std::uint32_t RATE = 48000;

// A stretch of the EBU test signals: a 1 kHz sine at this many dBFS in each of
// its channels (0 leaves a channel silent).
struct Tone {
    double seconds;
    std::vector<double> dbfs;  // per channel
};

// Interleaved frames of the tones one after another, the sine's phase running on.
std::vector<float> tones(const std::vector<Tone>& parts, double hz = 1000.0) {
    std::vector<float> out;
    std::size_t n = 0;
    for (const Tone& t : parts) {
        const auto frames = static_cast<std::size_t>(std::llround(t.seconds * RATE));
        for (std::size_t f = 0; f < frames; ++f, ++n) {
            const double s = std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / RATE);
            for (double db : t.dbfs)
                out.push_back(db == 0 ? 0.0f : static_cast<float>(s * std::pow(10.0, db / 20)));
        }
    }
    return out;
}

std::vector<Tone> stereo(std::vector<std::pair<double, double>> seconds_dbfs) {
    std::vector<Tone> parts;
    for (auto [s, db] : seconds_dbfs)
        parts.push_back({s, {db, db}});
    return parts;
}

LoudnessMeter meter_for(std::uint16_t channels, LoudnessMeasure m) {
    Result<LoudnessMeter> meter = LoudnessMeter::create(channels, RATE, m);
    EXPECT_TRUE(meter.has_value());
    return std::move(*meter);
}

// EBU Tech 3341, the minimum requirements' integrated-loudness signals: each
// reads -23.0 LUFS within 0.1 LU.
TEST(LoudnessMeter, Tech3341IntegratedLoudness) {
    struct Case {
        const char* name;
        std::vector<Tone> signal;
    };
    const std::vector<Case> cases = {
        {"1: -23 dBFS for 20 s", stereo({{20, -23}})},
        {"2: -33 dBFS for 20 s, raised by 10 dB", stereo({{20, -33}})},
        {"3: -36, -23, -36 dBFS", stereo({{10, -36}, {60, -23}, {10, -36}})},
        {"4: -72, -36, -23, -36, -72 dBFS",
         stereo({{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}})},
        {"5: -26, -20, -26 dBFS", stereo({{20, -26}, {20.1, -20}, {20, -26}})},
        {"6: five channels, L and R -28, C -24, Ls and Rs -30 dBFS",
         {{20, {-28, -28, -24, -30, -30}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto channels = static_cast<std::uint16_t>(c.signal.front().dbfs.size());
        LoudnessMeter meter = meter_for(channels, LoudnessMeasure::Integrated);
        meter.add(tones(c.signal));
        const double offset = std::string(c.name).starts_with("2:") ? 10.0 : 0.0;
        ASSERT_TRUE(meter.integrated().has_value());
        EXPECT_NEAR(*meter.integrated() + offset, -23.0, 0.1);
    }
}

// Fed in blocks as a level meter would: case 9's 1.34 s at -20 dBFS and 1.66 s
// at -30 dBFS, twenty times, read -23.0 short-term at every moment after the
// first 3 s; before then there is nothing to show.
TEST(LoudnessMeter, Tech3341ShortTermInBlocks) {
    std::vector<std::pair<double, double>> pattern;
    for (int i = 0; i < 20; ++i) {
        pattern.push_back({1.34, -20});
        pattern.push_back({1.66, -30});
    }
    const std::vector<float> signal = tones(stereo(pattern));
    LoudnessMeter meter = meter_for(2, LoudnessMeasure::ShortTerm);
    constexpr std::size_t BLOCK = 2 * 480;  // 10 ms
    int readings = 0;
    for (std::size_t at = 0; at + BLOCK <= signal.size(); at += BLOCK) {
        meter.add(std::span<const float>(signal).subspan(at, BLOCK));
        const double seconds = static_cast<double>(at + BLOCK) / 2 / RATE;
        if (seconds < 2.9) {
            EXPECT_FALSE(meter.short_term().has_value()) << seconds;
        } else if (seconds >= 3.0) {
            ASSERT_TRUE(meter.short_term().has_value()) << seconds;
            EXPECT_NEAR(*meter.short_term(), -23.0, 0.1) << seconds;
            ++readings;
        }
    }
    EXPECT_GT(readings, 5000);
}

// EBU Tech 3341's true-peak signals at 48 kHz, sines whose samples miss their
// crests, read within +0.2 / -0.4 dB of the crest; and the same at the rates
// that oversample less.
TEST(TruePeak, Tech3341Signals) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        double cycle_samples;  // samples per period
        double phase_deg;
        double crest_dbtp;
    };
    const Case cases[] = {
        {"15: fs/4, 45 degrees", RATE, 4, 45, -6.0},
        {"16: fs/4, 60 degrees", RATE, 4, 60, -6.0},
        {"17: fs/6, 60 degrees", RATE, 6, 60, -6.0},
        {"18: fs/4, 67.5 degrees", RATE, 4, 67.5, -6.0},
        {"19: fs/4, 45 degrees, samples at full scale", RATE, 4, 45,
         20 * std::log10(std::sqrt(2.0))},
        {"44.1 kHz, fs/6, 60 degrees", 44100, 6, 60, -6.0},
        {"96 kHz, 2x: fs/4, 45 degrees", 96000, 4, 45, -6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double crest = std::pow(10.0, c.crest_dbtp / 20);
        std::vector<float> signal;
        float sample_peak = 0;
        // Faded in over 0.1 s: a sine that starts at full level rings over its
        // crest on its first samples, in a converter as in the meter.
        const double fade = 0.1 * c.rate;
        for (int n = 0; n < 2 * static_cast<int>(c.rate); ++n) {
            const double gain = n < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * n / fade) : 1.0;
            const double s = gain * crest *
                             std::sin(2 * std::numbers::pi * n / c.cycle_samples +
                                      c.phase_deg * std::numbers::pi / 180);
            signal.push_back(static_cast<float>(s));
            sample_peak = std::max(sample_peak, std::fabs(static_cast<float>(s)));
        }
        TruePeak peak(c.rate);
        // In uneven pieces, as blocks of a file or a meter come.
        for (std::size_t at = 0, piece = 1; at < signal.size(); at += piece, piece = piece * 3 + 7)
            peak.add(
                std::span<const float>(signal).subspan(at, std::min(piece, signal.size() - at)));
        const double dbtp = 20 * std::log10(peak.peak());
        EXPECT_LE(dbtp, c.crest_dbtp + 0.2);
        EXPECT_GE(dbtp, c.crest_dbtp - 0.4);
        // The samples alone would have missed it.
        EXPECT_LT(20 * std::log10(sample_peak), c.crest_dbtp - 0.6);
    }
}

TEST(TruePeak, AtTheHighestRatesIsTheSamplePeak) {
    TruePeak peak(192000);
    const std::vector<float> samples = {0.25f, -0.5f, std::nanf(""), 0.125f};
    peak.add(samples);
    EXPECT_EQ(peak.peak(), 0.5f);
}

// EBU Tech 3342's synthetic loudness-range signals, within 1 LU.
TEST(LoudnessMeter, Tech3342LoudnessRange) {
    struct Case {
        const char* name;
        std::vector<Tone> signal;
        double range;
    };
    const std::vector<Case> cases = {
        {"1: -20, -30 dBFS", stereo({{20, -20}, {20, -30}}), 10},
        {"2: -20, -15 dBFS", stereo({{20, -20}, {20, -15}}), 5},
        {"3: -40, -20 dBFS", stereo({{20, -40}, {20, -20}}), 20},
        {"4: -50, -35, -20, -35, -50 dBFS",
         stereo({{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}), 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessMeter meter = meter_for(2, LoudnessMeasure::Range);
        meter.add(tones(c.signal));
        EXPECT_NEAR(meter.range(), c.range, 1.0);
    }
}

TEST(LoudnessMeter, SilenceHasNoLoudnessAndBadFormatsAreRefused) {
    LoudnessMeter meter = meter_for(1, LoudnessMeasure::Integrated);
    meter.add(std::vector<float>(RATE * 2, 0.0f));
    EXPECT_FALSE(meter.integrated().has_value());

    EXPECT_EQ(LoudnessMeter::create(0, RATE, LoudnessMeasure::Integrated).error().text,
              "cannot measure the loudness of 0 channels");
    EXPECT_EQ(LoudnessMeter::create(2, 0, LoudnessMeasure::Integrated).error().text,
              "cannot measure the loudness of audio at 0 Hz");
}

}  // namespace
}  // namespace kestrune
