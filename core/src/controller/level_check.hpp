#pragma once
// "Check levels": the selected sources captured for their meters only,
// before a recording, so that a microphone can be tried. Nothing is written.
// The window's thread owns it; starts run on the source-start workers and
// their captures arrive through attach(); the window's meter tick moves what
// they delivered into the meters, so the check adds no thread or timer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_backend.hpp"
#include "processor/level_meters.hpp"

namespace kestrune {

// A start follow() asks for, for a source-start worker.
struct CheckStart {
    SourceSpec spec;
    std::size_t index = 0;
    std::shared_ptr<SampleBuffer> buffer;
};

class LevelCheck {
public:
    // number: the check's in the window's numbering of starts, which its
    // workers' reports carry back.
    explicit LevelCheck(std::uint64_t number);

    [[nodiscard]] std::uint64_t number() const { return number_; }

    // Follows the selection: releases the captures of sources no longer in
    // wanted and returns the starts still needed. A source's meter keeps its
    // place while the check runs.
    [[nodiscard]] std::vector<CheckStart> follow(const std::vector<SourceSpec>& wanted);
    // A worker's result for index: the capture is kept while its source is
    // wanted (else released here); a failure's text comes back to show.
    [[nodiscard]] std::optional<std::string> attach(
        std::size_t index, std::expected<CaptureSource, std::string> result);
    // Moves what the captures delivered since the last call into the meters.
    void feed();

    struct Source {
        SourceSpec spec;
        std::shared_ptr<SampleBuffer> buffer = std::make_shared<SampleBuffer>();
        std::optional<CaptureSource> capture;
        bool wanted = true;
        bool starting = false;  // a worker has it
        bool failed = false;
    };
    // By meter index.
    [[nodiscard]] const std::vector<Source>& sources() const { return sources_; }
    [[nodiscard]] LevelMeters& meters() { return meters_; }

private:
    std::uint64_t number_;
    std::vector<Source> sources_;
    LevelMeters meters_{LEVEL_METER_ROOM};
};

}  // namespace kestrune
