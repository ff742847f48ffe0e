#include "edge_probe.hpp"

#include <cstring>

#include "timeline_feed.hpp"

namespace kestrune::harness {
namespace {

constexpr float HALF_LEVEL = PULSE_LEVEL / 2;
constexpr std::size_t FRAME_BYTES = 8;  // stereo float

}  // namespace

Result<std::size_t> EdgeProbe::write_some(std::span<const std::byte> data) {
    if (rewriting_)
        return data.size();
    if (offset_ == 0 && !data_start_) {
        // The data chunk's tag and size end the header.
        for (std::size_t i = 0; i + 8 <= data.size(); ++i) {
            if (std::memcmp(data.data() + i, "data", 4) == 0) {
                data_start_ = i + 8;
                break;
            }
        }
    }
    if (data_start_ && offset_ + data.size() > *data_start_) {
        // Byte by byte only up to a whole frame; the rest frame by frame, so
        // that probing costs little beside the processor it times.
        std::size_t i = offset_ >= *data_start_ ? 0 : *data_start_ - offset_;
        for (; i < data.size() && partial_len_ != 0; ++i)
            take_byte(static_cast<unsigned char>(data[i]));
        StemEdges& e = *edges_;
        float previous = e.previous;
        std::uint64_t frame = e.frames;
        for (; i + FRAME_BYTES <= data.size(); i += FRAME_BYTES, ++frame) {
            float v = 0;
            std::memcpy(&v, data.data() + i, 4);
            if (previous < HALF_LEVEL && v >= HALF_LEVEL) [[unlikely]]
                e.at.push_back(static_cast<double>(frame - 1) +
                               (HALF_LEVEL - previous) / (v - previous));
            previous = v;
        }
        e.previous = previous;
        e.frames = frame;
        for (; i < data.size(); ++i)
            take_byte(static_cast<unsigned char>(data[i]));
    }
    offset_ += data.size();
    return data.size();
}

Result<void> EdgeProbe::seek(std::uint64_t offset) {
    // Only the header is rewritten; the audio was seen as it went by.
    rewriting_ = true;
    offset_ = offset;
    return {};
}

void EdgeProbe::take_byte(unsigned char b) {
    partial_[partial_len_++] = b;
    if (partial_len_ == FRAME_BYTES) {
        float left = 0;
        std::memcpy(&left, partial_, 4);
        sample(left);
        partial_len_ = 0;
    }
}

void EdgeProbe::sample(float v) {
    StemEdges& e = *edges_;
    if (e.previous < HALF_LEVEL && v >= HALF_LEVEL)
        e.at.push_back(static_cast<double>(e.frames - 1) +
                       (HALF_LEVEL - e.previous) / (v - e.previous));
    e.previous = v;
    ++e.frames;
}

}  // namespace kestrune::harness
