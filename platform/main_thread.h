// Calls queued from worker threads to the user-interface thread. Workers post with
// QueueToMainThread; the user-interface thread runs them, in posting order, when it calls
// ProcessQueuedCalls: the Qt start-up binds a wake-up hook that makes its event loop do so, and tests
// call it by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace talvane {

// The user-interface thread: the thread that started the program, unless start-up names another.
void SetMainThread();
bool IsMainThread();

// Any thread, the main one included (the call then runs at the next processing, not now).
void QueueToMainThread(std::function<void()> call);

// Called, on the posting thread, after every post; empty to unbind.
void SetMainThreadWakeup(std::function<void()> wakeup);

// Runs the calls queued before this call started (calls they queue wait for the next round) and
// returns how many ran. A call that raises is dropped and its exception goes to the caller; the
// calls after it stay queued. Raises std::logic_error off the main thread.
std::size_t ProcessQueuedCalls();
// Runs queued calls, also those that arrive meanwhile, until `duration` has passed.
std::size_t ProcessQueuedCalls(std::chrono::milliseconds duration);

std::size_t PendingMainThreadCalls();

}  // namespace talvane
