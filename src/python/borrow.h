// Per-object borrow counters: 0 free, n > 0 shared borrows, -1 one exclusive borrow.
// Conflicts fail at once with RuntimeError; nothing waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "python/errors.h"

namespace tavlora::py {

using BorrowFlag = std::atomic<int64_t>;

class SharedBorrow {
public:
    explicit SharedBorrow(BorrowFlag& flag) : flag_(&flag) {
        int64_t v = flag.load(std::memory_order_relaxed);
        do {
            if (v < 0) raise_runtime_error("Already mutably borrowed");
        } while (!flag.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed));
    }
    SharedBorrow(SharedBorrow&& o) noexcept : flag_(o.flag_) { o.flag_ = nullptr; }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    ~SharedBorrow() {
        if (flag_) flag_->fetch_sub(1, std::memory_order_release);
    }

private:
    BorrowFlag* flag_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag) : flag_(&flag) {
        int64_t expected = 0;
        if (!flag.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
            raise_runtime_error("Already borrowed");
        }
    }
    ExclusiveBorrow(ExclusiveBorrow&& o) noexcept : flag_(o.flag_) { o.flag_ = nullptr; }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    ~ExclusiveBorrow() {
        if (flag_) flag_->store(0, std::memory_order_release);
    }

private:
    BorrowFlag* flag_;
};

}  // namespace tavlora::py
