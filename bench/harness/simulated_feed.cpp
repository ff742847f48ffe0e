/*
 * Simulates one capture device by handing fixed 10 ms packets of silence with a pulse every second
 * into the buffer given to start. The device's real capture times come from its rate, its ppm
 * offset, its start and its dropout. Each call to deliver pushes every packet whose hand-over time
 * has passed, stamped through the clock model by the chosen stamp model. The real capture time of
 * every pulse's first frame is kept for comparison with the edges found later.
 */
#include "simulated_feed.hpp"

#include <algorithm>

namespace kestrune::harness {
namespace {

constexpr double MS = 1e6;

}  // namespace

SimulatedFeed::SimulatedFeed(SimulatedDevice device) : d_(std::move(device)), seed_(d_.seed) {
    burst_from_ = static_cast<double>(d_.start.count()) + 3e9;
    burst_to_ = burst_from_ + 150 * MS;
}

// Frame n of a 48 kHz device at +1000 ppm: n = 48048 lands 1 s after its start; frames from the
// dropout on land 2 s later still.
double SimulatedFeed::captured_ns(std::uint64_t n) const {
    double t = static_cast<double>(n) / (d_.rate * (1 + d_.ppm * 1e-6)) * 1e9 +
               static_cast<double>(d_.start.count());
    if (d_.dropout_at && n >= dropout_frame())
        t += std::chrono::duration<double, std::nano>(DROPOUT_LENGTH).count();
    return t;
}

std::uint64_t SimulatedFeed::dropout_frame() const {
    // The device time of the dropout in frames: 600 s at 48 kHz gives frame 28,800,000.
    return static_cast<std::uint64_t>(static_cast<double>(d_.dropout_at->count()) * 1e-9 * d_.rate);
}

double SimulatedFeed::random() {
    seed_ = seed_ * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^23 span 0 to 2, so the result spans -1 to 1.
    return static_cast<double>(seed_ >> 8) / (1 << 23) - 1;
}

std::vector<double> SimulatedFeed::restarts() const {
    // The capture times at which the stream starts again: its start, the end of the dropout and
    // the end of the time switched off.
    std::vector<double> r = {static_cast<double>(d_.start.count())};
    if (d_.dropout_at)
        r.push_back(captured_ns(dropout_frame()));
    if (d_.off_at)
        r.push_back(static_cast<double>((*d_.off_at + OFF_LENGTH).count()));
    return r;
}

bool SimulatedFeed::enabled(std::chrono::nanoseconds now) const {
    return !(d_.off_at && now >= *d_.off_at && now < *d_.off_at + OFF_LENGTH);
}

double SimulatedFeed::lateness(double t) {
    // The later mode's share glides to a new value every 3 to 6 s, as a read
    // timer's phase against the device's packets moves. A lateness the whole
    // stream shares could not be told from a later capture, so the earliest
    // mode stays at 0-1 ms.
    if (t >= glide_to_t_) {
        weight_from_ = weight_to_;
        weight_to_ = 0.05 + 0.9 * unit();
        glide_from_t_ = t;
        glide_to_t_ = t + 3e9 + 3e9 * unit();
    }
    const double weight = weight_from_ + (weight_to_ - weight_from_) * (t - glide_from_t_) /
                                             (glide_to_t_ - glide_from_t_);
    const double u = unit();
    // 2% of packets fall 9 ms late; of the rest, the share set by the weight falls 5 ms late and
    // the others 0 ms late, each with up to 1 ms added.
    const double mode = u < 0.02 ? 9 * MS : (u < 0.02 + 0.98 * weight ? 5 * MS : 0.0);
    return mode + unit() * MS;
}

void SimulatedFeed::deliver(std::chrono::nanoseconds now, const ClockModel& clock) {
    const bool on = enabled(now);
    const std::uint64_t packet = d_.rate / 100;
    for (;;) {
        std::uint64_t n = packet;
        // A packet stops short of the dropout frame, so that the frame after the gap always starts
        // a packet of its own and can be flagged as a discontinuity.
        if (d_.dropout_at && frame_ < dropout_frame())
            n = std::min<std::uint64_t>(n, dropout_frame() - frame_);
        const double first = captured_ns(frame_);
        const double end = captured_ns(frame_ + n - 1) + 1e9 / d_.rate;
        // The stamp and due time are drawn once per packet and kept across calls, so a packet that
        // is not yet due keeps the same times.
        if (!pending_) {
            switch (d_.stamps) {
                case StampModel::Accurate:
                case StampModel::None:
                    pending_stamp_ = first + 1.5 * MS * (1 + random());
                    pending_due_ = end + 10 * MS + 5 * MS * random();
                    break;
                case StampModel::WineTimer: {
                    const double late = lateness(first);
                    pending_stamp_ = first + late;
                    pending_due_ = end + late + unit() * MS;
                    break;
                }
                case StampModel::Bluetooth:
                    // Once the last burst is over, the next one starts 4 to 10 s later and lasts
                    // 100 to 200 ms.
                    if (first >= burst_to_) {
                        burst_from_ = burst_to_ + 4e9 + 6e9 * unit();
                        burst_to_ = burst_from_ + 100 * MS + 100 * MS * unit();
                    }
                    if (first >= burst_from_) {
                        // Held back, then read at once: one stamp for all.
                        pending_stamp_ = burst_to_ + 20 * MS;
                        pending_due_ = pending_stamp_ + 0.5 * MS;
                    } else {
                        const double late = 20 * MS + 20 * MS * unit();
                        pending_stamp_ = first + late;
                        pending_due_ = end + late;
                    }
                    break;
            }
            pending_ = true;
        }
        if (pending_due_ > static_cast<double>(now.count()))
            return;
        pending_ = false;
        // While switched off, packets are still consumed, so their frames are lost rather than
        // delayed.
        if (on && buffer_) {
            SampleChunk c;
            c.samples.assign(n * d_.channels, 0.0f);
            for (std::uint64_t f = 0; f < n; ++f) {
                if (!pulse_at(frame_ + f, d_.rate))
                    continue;
                // Only a pulse's first frame, at a whole second of device frames, records its
                // capture time.
                if ((frame_ + f) % d_.rate == 0)
                    pulses_.push_back(captured_ns(frame_ + f));
                std::fill_n(c.samples.begin() + static_cast<std::ptrdiff_t>(f * d_.channels),
                            d_.channels, PULSE_LEVEL);
            }
            c.rate = d_.rate;
            c.channels = d_.channels;
            if (d_.stamps != StampModel::None)
                c.time = std::chrono::nanoseconds(clock.at_ns(pending_stamp_));
            c.read = std::chrono::nanoseconds(clock.at_ns(pending_due_));
            c.discontinuity = d_.dropout_at && frame_ == dropout_frame();
            buffer_->push(std::move(c));
        }
        frame_ += n;
    }
}

}  // namespace kestrune::harness
