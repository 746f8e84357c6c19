/*
 * Holds posted calls in one mutex-guarded deque, kept in a function-local static, and runs them on
 * the thread recorded as main. Posting appends and signals; the processing functions check the
 * thread first, then drain the front in counted rounds. Neither a posted call nor the wake-up hook
 * runs with the mutex held, so both may post again.
 */
#include "platform/main_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace talvane {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> calls;
    std::function<void()> wakeup;
    std::thread::id main_thread = std::this_thread::get_id();
};

Queue& TheQueue() {
    static Queue q;
    return q;
}

// Dynamic initialisation runs on the thread that starts the program.
[[maybe_unused]] const bool g_bound_at_start = (TheQueue(), true);

void RequireMainThread() {
    if (!IsMainThread()) {
        throw std::logic_error("Chamadas enfileiradas só podem ser processadas na thread principal");
    }
}

// Runs up to `limit` calls from the front; returns how many ran.
std::size_t RunFront(std::size_t limit) {
    Queue& q = TheQueue();
    std::size_t ran = 0;
    while (ran < limit) {
        std::function<void()> call;
        {
            // The lock covers only the removal: the mutex is not recursive, so a call that posts
            // or asks IsMainThread would deadlock under it.
            std::lock_guard lock(q.mutex);
            if (q.calls.empty()) {
                break;
            }
            call = std::move(q.calls.front());
            q.calls.pop_front();
        }
        // An empty function is counted too, though nothing runs for it.
        ++ran;
        if (call) {
            call();
        }
    }
    return ran;
}

}  // namespace

void SetMainThread() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.main_thread = std::this_thread::get_id();
}

bool IsMainThread() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    return q.main_thread == std::this_thread::get_id();
}

void QueueToMainThread(std::function<void()> call) {
    Queue& q = TheQueue();
    std::function<void()> wakeup;
    {
        std::lock_guard lock(q.mutex);
        q.calls.push_back(std::move(call));
        wakeup = q.wakeup;
    }
    q.posted.notify_all();
    if (wakeup) {
        wakeup();
    }
}

void SetMainThreadWakeup(std::function<void()> wakeup) {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.wakeup = std::move(wakeup);
}

std::size_t ProcessQueuedCalls() {
    RequireMainThread();
    // With three calls waiting and the first posting another, the limit stays three and one call
    // remains.
    std::size_t waiting = PendingMainThreadCalls();
    return RunFront(waiting);
}

std::size_t ProcessQueuedCalls(std::chrono::milliseconds duration) {
    RequireMainThread();
    Queue& q = TheQueue();
    auto deadline = std::chrono::steady_clock::now() + duration;
    std::size_t ran = 0;
    for (;;) {
        ran += RunFront(PendingMainThreadCalls());
        // Tested after a round, so a zero duration still runs what was waiting.
        if (std::chrono::steady_clock::now() >= deadline) {
            return ran;
        }
        std::unique_lock lock(q.mutex);
        // The predicate is tested under the lock before sleeping, so a post made since the round
        // ended is not missed.
        if (!q.posted.wait_until(lock, deadline, [&q] { return !q.calls.empty(); })) {
            return ran;
        }
    }
}

std::size_t PendingMainThreadCalls() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    return q.calls.size();
}

}  // namespace talvane
