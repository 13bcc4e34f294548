#pragma once
// Scratch memory kept per thread between runs of one job, so that a run writes into pages it has
// touched before instead of faulting in fresh ones. The record is lent to one run at a time; a run
// re-entered on the same thread (a task run while waiting) gets a private one. A record that grew
// past what is worth keeping (`too_large_to_keep`) is let go after its run. Nothing of a record
// may carry over from one run to the next: every run writes what it reads.

#include <memory>

namespace cv {

template <class T, bool (*too_large_to_keep)(const T&)>
class ThreadScratch {
 public:
  ThreadScratch() {
    thread_local Kept kept;
    if (!kept.busy) {
      kept.busy = true;
      kept_ = &kept;
      value_ = &kept.value;
    } else {
      own_ = std::make_unique<T>();
      value_ = own_.get();
    }
  }
  ~ThreadScratch() {
    if (!kept_) return;
    if (too_large_to_keep(kept_->value)) kept_->value = T{};
    kept_->busy = false;
  }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;
  T& operator*() { return *value_; }

 private:
  struct Kept {
    T value;
    bool busy = false;
  };
  Kept* kept_ = nullptr;
  T* value_ = nullptr;
  std::unique_ptr<T> own_;
};

}  // namespace cv
