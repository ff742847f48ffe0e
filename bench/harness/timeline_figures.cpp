#include "timeline_figures.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::harness {
namespace {

// Pulses a matching looks ahead: longer than any break a source takes (a
// stall of 15 s).
constexpr std::size_t MATCH_AHEAD = 40;

double median_of(std::vector<double> v) {
    if (v.empty())
        return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The restarts of the evidence and the first edge, sorted. Pulses missing
// from the stem are no restart: the source did not stop, its audio was lost
// on the way.
std::vector<double> all_restarts(const SourceEvidence& e) {
    std::vector<double> r = e.restarts;
    if (!e.edges.empty())
        r.push_back(e.edges.front());
    std::ranges::sort(r);
    return r;
}

// Whether the span [from, to] lies within LEARNING_SECONDS of the last
// restart at or before its end.
bool learning(const std::vector<double>& restarts, double from, double to, double rate) {
    const auto after = std::ranges::upper_bound(restarts, to);
    if (after == restarts.begin())
        return true;  // before anything started: nothing learnt yet
    return from < *std::prev(after) + LEARNING_SECONDS * rate;
}

}  // namespace

PitchFigures measure_pitch(const SourceEvidence& e) {
    PitchFigures f;
    std::vector<double> lengths;
    for (std::size_t i = 1; i < e.edges.size(); ++i)
        lengths.push_back(e.edges[i] - e.edges[i - 1]);
    f.steady_frames = median_of(lengths);
    if (f.steady_frames <= 0)
        return f;
    f.steady_ppm = (f.steady_frames / e.rate - 1) * 1e6;
    const std::vector<double> restarts = all_restarts(e);
    // A step, a jump or a restart (after a stall) within an interval makes
    // it no measure of pitch.
    std::vector<double> breaks = e.steps;
    breaks.insert(breaks.end(), e.jumps.begin(), e.jumps.end());
    breaks.insert(breaks.end(), e.restarts.begin(), e.restarts.end());
    std::ranges::sort(breaks);
    for (std::size_t i = 1; i < e.edges.size(); ++i) {
        const double from = e.edges[i - 1];
        const double to = e.edges[i];
        const double length = to - from;
        if (length > 1.5 * f.steady_frames || length < 0.5 * f.steady_frames)
            continue;  // pulses missing between them, or a stray edge
        PitchInterval p;
        p.at_seconds = from / e.rate;
        p.ppm = (length / f.steady_frames - 1) * 1e6;
        p.learning = learning(restarts, from, to, e.rate);
        const auto b = std::ranges::lower_bound(breaks, from);
        p.broken = b != breaks.end() && *b <= to;
        if (!p.broken) {
            double& swing = p.learning ? f.learning_swing_ppm : f.swing_ppm;
            swing = std::max(swing, std::fabs(p.ppm));
        }
        f.intervals.push_back(p);
    }
    return f;
}

namespace {

double range_about_line(const std::vector<std::pair<double, double>>& points) {
    if (points.size() < 3)
        return 0;
    // Least squares of edge against pulse number, relative to the first edge
    // so that hours of frames keep their fractions.
    const double origin = points.front().second;
    double sk = 0, se = 0, skk = 0, ske = 0;
    for (const auto& [k, edge] : points) {
        sk += k;
        se += edge - origin;
        skk += k * k;
        ske += k * (edge - origin);
    }
    const double n = static_cast<double>(points.size());
    const double den = n * skk - sk * sk;
    const double slope = den != 0 ? (n * ske - sk * se) / den : 0;
    const double icept = (se - slope * sk) / n;
    double lo = 1e300, hi = -1e300;
    for (const auto& [k, edge] : points) {
        const double r = edge - origin - (icept + slope * k);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    return hi - lo;
}

}  // namespace

double measure_wander_ms(const SourceEvidence& e, double steady_frames) {
    if (steady_frames <= 0)
        return 0;
    const std::vector<double> restarts = all_restarts(e);
    std::vector<double> splits = restarts;
    splits.insert(splits.end(), e.jumps.begin(), e.jumps.end());
    std::ranges::sort(splits);
    double widest = 0;
    std::vector<std::pair<double, double>> points;  // (pulse number, edge)
    std::size_t split = 0;
    for (double edge : e.edges) {
        bool new_stretch = false;
        while (split < splits.size() && splits[split] <= edge) {
            ++split;
            new_stretch = true;
        }
        if (new_stretch) {
            widest = std::max(widest, range_about_line(points));
            points.clear();
        }
        if (learning(restarts, edge, edge, e.rate))
            continue;
        const double base = points.empty() ? edge : points.front().second;
        points.emplace_back(std::round((edge - base) / steady_frames), edge);
    }
    widest = std::max(widest, range_about_line(points));
    return widest * 1000 / e.rate;
}

std::optional<OffsetFigures> measure_offsets(const SourceEvidence& e) {
    if (e.truth.empty())
        return std::nullopt;
    OffsetFigures f;
    const std::vector<double> restarts = all_restarts(e);
    // Across a jump of the clock the edges' spacing says nothing of the
    // pulses between them.
    std::vector<double> splits = restarts;
    splits.insert(splits.end(), e.jumps.begin(), e.jumps.end());
    std::ranges::sort(splits);
    const double steady = measure_pitch(e).steady_frames;
    std::size_t next = 0;
    std::optional<std::pair<double, std::size_t>> last;  // the last edge and its pulse
    for (double edge : e.edges) {
        std::size_t match = e.truth.size();
        const auto split = std::ranges::upper_bound(splits, last ? last->first : edge);
        if (last && steady > 0 && (split == splits.end() || *split > edge)) {
            // Within a stretch the edges count the pulses: an offset that has
            // grown past half a pulse interval is still told apart.
            match = last->second + static_cast<std::size_t>(
                                       std::max(1.0, std::round((edge - last->first) / steady)));
        } else {
            // A stretch's first edge: the nearest of the next pulses.
            double best = 0.5 * e.rate;
            for (std::size_t i = next; i < e.truth.size() && i < next + MATCH_AHEAD; ++i) {
                const double d = std::fabs(edge - (e.truth[i] - 0.5));
                if (d < best) {
                    best = d;
                    match = i;
                }
            }
        }
        if (match >= e.truth.size()) {
            ++f.unmatched;
            continue;
        }
        // The edge lies half a frame before the pulse's first frame.
        const double ms = std::fabs(edge - (e.truth[match] - 0.5)) * 1000 / e.rate;
        last = std::make_pair(edge, match);
        next = match + 1;
        ++f.matched;
        f.worst_ms = std::max(f.worst_ms, ms);
        if (!learning(restarts, edge, edge, e.rate))
            f.worst_learnt_ms = std::max(f.worst_learnt_ms, ms);
    }
    return f;
}

}  // namespace kestrune::harness
