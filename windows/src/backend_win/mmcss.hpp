#pragma once
// The calling thread's membership of the multimedia class scheduler's "Audio"
// task, for as long as the object lives: the scheduler then runs it ahead of
// ordinary threads, so a busy machine does not starve a capture.

#include <windows.h>

namespace kestrune::win {

class MmcssAudioTask {
public:
    // Joins on the calling thread; a failure (no scheduler service) leaves the
    // thread at its normal priority, which still records.
    MmcssAudioTask();
    MmcssAudioTask(const MmcssAudioTask&) = delete;
    MmcssAudioTask& operator=(const MmcssAudioTask&) = delete;
    ~MmcssAudioTask();

    [[nodiscard]] bool joined() const { return task_ != nullptr; }

private:
    HANDLE task_ = nullptr;
};

}  // namespace kestrune::win
