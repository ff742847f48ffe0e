#pragma once
// One source's audio placed on the timeline and not yet written: runs of
// frames in the target format, each at its position. This is the one place
// that knows where writing has been: nothing lands before it, and what
// writing passes over without taking is gone.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "audio_buf/sample_queue.hpp"

namespace kestrune {

// A stretch that writing passed with nothing held, after audio: audio the
// source lost (a stall, a device away, a drop), in frames.
struct WrittenGap {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

class PlacedQueue {
public:
    explicit PlacedQueue(std::uint16_t channels) : channels_(channels) {}

    [[nodiscard]] std::uint16_t channels() const { return channels_; }
    // Frames before this are written or passed over.
    [[nodiscard]] std::int64_t written() const { return written_; }
    // The frame after the last one held, or written() when nothing is.
    [[nodiscard]] std::int64_t end() const;
    [[nodiscard]] std::uint64_t held_frames() const;
    [[nodiscard]] bool empty() const { return held_frames() == 0; }
    // The first frame held, if any.
    [[nodiscard]] std::optional<std::int64_t> first_held() const;

    // Starts a new run at `at`, or as early after it as what is held allows;
    // returns how much later than `at` that is.
    std::int64_t open_run(std::int64_t at);
    // Appends to the open run. What lands where writing has been (the source
    // stalled longer than the write delay, or began before its place was
    // written) goes; returns how many frames.
    std::int64_t append(std::span<const float> samples);
    // Moves the open run, while none of it is written, by `delta` frames;
    // not over what is held before it, nor where writing has been once it has
    // begun (before that, what lands before the recording's start is passed
    // over as writing begins). Returns the move made.
    std::int64_t move_open_run(std::int64_t delta);

    // Adds frames [from, from + frames) times gain into out (interleaved, at
    // out[0] for `from`) and counts them as written; audio before `from` is
    // passed over.
    void take(std::int64_t from, std::size_t frames, float* out, float gain);
    // Passes over everything before `to` without writing it.
    void skip_to(std::int64_t to);

    // A step: everything held from `at` on goes `frames` later, with silence
    // between.
    void insert_silence(std::int64_t at, std::int64_t frames);
    // A step the other way: the stretch [at, at + frames) of the timeline
    // goes, with whatever is held there, and everything after it comes that
    // much earlier. `at` must not be before written(). Returns the frames of
    // audio removed.
    std::int64_t cut(std::int64_t at, std::int64_t frames);
    // The first place at or after `from` where at least `frames` frames in a
    // row hold nothing louder than `level` (silence between runs counts),
    // before the end of what is held: its start.
    [[nodiscard]] std::optional<std::int64_t> find_quiet(std::int64_t from, std::int64_t frames,
                                                         float level) const;

    // Forgets everything held; what is written stays written.
    void clear();

    // Whether what take() writes without audio is a gap (the source is on);
    // off also ends an open gap, and the next gap needs audio before it.
    void count_gaps(bool on);
    // The gaps not yet forgotten, in order; the last may still grow while
    // gap_open().
    [[nodiscard]] const std::vector<WrittenGap>& gaps() const { return gaps_; }
    [[nodiscard]] bool gap_open() const { return gap_open_; }
    // Forgets the gaps that have ended (once reported), keeping the storage.
    void forget_ended_gaps();
    // Frames of audio that writing passed over (placed before the
    // recording's start).
    [[nodiscard]] std::uint64_t passed_over() const { return passed_over_; }

private:
    struct Run {
        std::int64_t start = 0;
        SampleQueue samples;
    };
    [[nodiscard]] std::int64_t frames_of(const Run& r) const;
    void drop_front(Run& r, std::int64_t frames);

    std::uint16_t channels_;
    void note_gap(std::int64_t from, std::int64_t to);
    void note_audio();

    std::deque<Run> runs_;
    std::int64_t written_ = 0;
    std::uint64_t passed_over_ = 0;
    bool counting_ = true;
    bool had_audio_ = false;  // since counting began
    bool gap_open_ = false;   // gaps_.back() still grows
    std::vector<WrittenGap> gaps_;
};

}  // namespace kestrune
