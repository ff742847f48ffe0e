/*
 * Moves chunks from a capture thread to the processor: push appends under the lock or counts a
 * drop and flags the next append; take_all swaps everything out.
 */
#include "sample_buffer.hpp"

#include <utility>

namespace kestrune {

void SampleBuffer::push(SampleChunk chunk) {
    // Set before the lock, so a dropped chunk still marks the source as delivered.
    delivered_.store(true, std::memory_order_release);
    std::unique_lock lock(mutex_);
    if (chunks_.size() < MAX_QUEUED_CHUNKS) {
        if (after_drop_) {
            chunk.discontinuity = true;
            after_drop_ = false;
        }
        chunks_.push_back(std::move(chunk));
        return;
    }
    after_drop_ = true;
    lock.unlock();
    dropped_.fetch_add(1);
    // The dropped chunk's storage is freed here, outside the lock.
}

std::vector<SampleChunk> SampleBuffer::take_all() {
    std::vector<SampleChunk> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(chunks_);
    }
    return taken;
}

}  // namespace kestrune
