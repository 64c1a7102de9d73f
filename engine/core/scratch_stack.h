// Per-thread scratch storage that stays safe when calls nest on one thread
// (a search whose leaf strategy runs a search of its own): each active call
// takes the frame of its nesting depth, so an inner call never reuses the
// buffers an outer call is still reading. Frames keep their capacity, so a
// warm thread allocates nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ravek {

// One stack per thread and per Frame type: declare it thread_local.
template <class Frame>
class ScratchStack {
public:
    class Lease {
    public:
        Lease(ScratchStack& stack, Frame& frame) : stack_(stack), frame_(frame) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { --stack_.depth_; }
        Frame& operator*() const { return frame_; }
        Frame* operator->() const { return &frame_; }

    private:
        ScratchStack& stack_;
        Frame& frame_;
    };

    // The frame of the current depth, held until the lease ends.
    Lease acquire() {
        if (depth_ == frames_.size()) frames_.push_back(std::make_unique<Frame>());
        Frame& f = *frames_[depth_];
        ++depth_;
        return Lease(*this, f);
    }

private:
    std::vector<std::unique_ptr<Frame>> frames_;
    size_t depth_ = 0;
};

}  // namespace ravek
