/*
 * Joins the calling thread to the scheduler's Audio task on construction, and leaves it on
 * destruction when the join succeeded.
 */
#include "backend_win/mmcss.hpp"

#include <avrt.h>

namespace kestrune::win {

MmcssAudioTask::MmcssAudioTask() {
    DWORD index = 0;
    task_ = ::AvSetMmThreadCharacteristicsW(L"Audio", &index);
}

MmcssAudioTask::~MmcssAudioTask() {
    if (task_ != nullptr)
        ::AvRevertMmThreadCharacteristics(task_);
}

}  // namespace kestrune::win
