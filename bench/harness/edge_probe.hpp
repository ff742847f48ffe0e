#pragma once
// A stem's file, read as it is written instead of stored: ten hours of stems
// would fill the disk. It finds the rising edge of every pulse (half its
// level, interpolated between frames) and counts the frames.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "io/file.hpp"

namespace kestrune::harness {

// What one source's stem held, across all its part files.
struct StemEdges {
    std::vector<double> at;  // in output frames
    std::uint64_t frames = 0;
    float previous = 0;
};

// One part of a 32-bit float stereo stem.
class EdgeProbe final : public File {
public:
    explicit EdgeProbe(std::shared_ptr<StemEdges> edges) : edges_(std::move(edges)) {}

    Result<std::size_t> write_some(std::span<const std::byte> data) override;
    Result<std::size_t> read_some(std::span<std::byte>) override { return 0; }
    Result<void> seek(std::uint64_t offset) override;
    Result<std::uint64_t> length() override { return 0; }
    Result<void> sync() override { return {}; }
    Result<void> close() override { return {}; }

private:
    void take_byte(unsigned char b);
    void sample(float v);

    std::shared_ptr<StemEdges> edges_;
    std::uint64_t offset_ = 0;
    bool rewriting_ = false;
    std::optional<std::uint64_t> data_start_;
    unsigned char partial_[8] = {};
    std::size_t partial_len_ = 0;
};

}  // namespace kestrune::harness
