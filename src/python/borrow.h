// Per-object borrow counters: 0 free, n > 0 shared borrows, -1 one exclusive borrow.
// Conflicts fail at once with RuntimeError; nothing waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "python/errors.h"

namespace tavlora::py {

using BorrowFlag = std::atomic<int64_t>;

namespace detail {

// Replaces `expected` by `desired` when the counter holds it; otherwise loads the counter into
// `expected`. Free-threaded interpreters need the compare-and-swap. Elsewhere every borrow and
// release runs with the interpreter lock held and gives it up nowhere in between, so a load and
// a store are already indivisible for every other thread that can touch the counter, and cost
// no locked instruction on each call.
inline bool swap_if(BorrowFlag& flag, int64_t& expected, int64_t desired) {
#ifdef Py_GIL_DISABLED
    return flag.compare_exchange_weak(expected, desired, std::memory_order_acquire, std::memory_order_relaxed);
#else
    const int64_t v = flag.load(std::memory_order_relaxed);
    if (v != expected) {
        expected = v;
        return false;
    }
    flag.store(desired, std::memory_order_relaxed);
    return true;
#endif
}

inline void release_shared(BorrowFlag& flag) {
#ifdef Py_GIL_DISABLED
    flag.fetch_sub(1, std::memory_order_release);
#else
    flag.store(flag.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
#endif
}

}  // namespace detail

class SharedBorrow {
public:
    explicit SharedBorrow(BorrowFlag& flag) : flag_(&flag) {
        int64_t v = flag.load(std::memory_order_relaxed);
        do {
            if (v < 0) raise_runtime_error("Already mutably borrowed");
        } while (!detail::swap_if(flag, v, v + 1));
    }
    SharedBorrow(SharedBorrow&& o) noexcept : flag_(o.flag_) { o.flag_ = nullptr; }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    ~SharedBorrow() {
        if (flag_) detail::release_shared(*flag_);
    }

private:
    BorrowFlag* flag_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag) : flag_(&flag) {
        int64_t expected = 0;
        if (!detail::swap_if(flag, expected, -1)) raise_runtime_error("Already borrowed");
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
