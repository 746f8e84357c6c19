/*
 * Checks a queue of calls that any thread may post to and that runs on the thread marked as main.
 * Tests post with QueueToMainThread and run the calls with ProcessQueuedCalls: the plain form does
 * one round and returns how many calls it took, the timed form keeps going until its duration is
 * over. The queue, the wakeup hook and the main thread mark outlive a single test, so the fixture
 * resets them around each one. Many queued calls hold references to a test's locals and must
 * therefore run before that test returns.
 */
#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvane {
namespace {

class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the processing below, which throws std::logic_error on a thread not
        // marked as main.
        SetMainThread();
        SetMainThreadWakeup({});
        ProcessQueuedCalls();
    }
    void TearDown() override {
        // The hook set by the wakeup test refers to a counter local to that test, so it must not
        // stay installed.
        SetMainThreadWakeup({});
        ProcessQueuedCalls();
    }
};

TEST_F(MainThreadTest, RunsPostedCallsInOrderOnlyWhenProcessed) {
    std::string log;
    QueueToMainThread([&log] { log += "a"; });
    QueueToMainThread([&log] { log += "b"; });
    QueueToMainThread({});  // an empty call is dropped quietly
    EXPECT_EQ(log, "");
    // The empty call still takes a place in the queue: two appends and the empty one make 3, both
    // pending and processed.
    EXPECT_EQ(PendingMainThreadCalls(), 3u);
    EXPECT_EQ(ProcessQueuedCalls(), 3u);
    EXPECT_EQ(log, "ab");
    EXPECT_EQ(ProcessQueuedCalls(), 0u);
}

TEST_F(MainThreadTest, CallsQueuedWhileProcessingWaitForTheNextRound) {
    int runs = 0;
    bool stop = false;
    // The call captures its own std::function by reference in order to post itself again, so
    // again, runs and stop must stay alive until the queue is drained.
    std::function<void()> again = [&] {
        ++runs;
        if (!stop) {
            QueueToMainThread(again);
        }
    };
    QueueToMainThread(again);
    // A round covers just the calls present when it starts. The one posted during it stays
    // pending, otherwise this loop would never end.
    EXPECT_EQ(ProcessQueuedCalls(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(PendingMainThreadCalls(), 1u);
    // A self-requeueing call does not keep the timed form past its time.
    ProcessQueuedCalls(std::chrono::milliseconds(20));
    EXPECT_GT(runs, 1);
    // With stop set, the last pending call runs once without posting itself, which leaves the
    // queue empty before the locals go away.
    stop = true;
    ProcessQueuedCalls();
    EXPECT_EQ(PendingMainThreadCalls(), 0u);
}

TEST_F(MainThreadTest, WorkersPostAndTheWakeupHookFires) {
    std::atomic<int> wakeups{0};
    SetMainThreadWakeup([&wakeups] { ++wakeups; });
    constexpr int kThreads = 4, kEach = 250;
    // Holds the last number run for each worker. Starting at -1 lets the first call, with i = 0,
    // pass the i - 1 check.
    std::vector<int> seen(kThreads, -1);
    // Neither this flag nor the vectors need a lock: the queued calls that change them run on the
    // main thread after the workers have been joined.
    bool ordered = true;
    std::vector<std::thread> workers;
    std::vector<std::thread::id> ran_on;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            EXPECT_FALSE(IsMainThread());
            for (int i = 0; i < kEach; ++i) {
                QueueToMainThread([&, t, i] {
                    // Order is promised per worker only; calls of different workers may interleave
                    // freely.
                    if (seen[static_cast<std::size_t>(t)] != i - 1) {
                        ordered = false;
                    }
                    seen[static_cast<std::size_t>(t)] = i;
                    ran_on.push_back(std::this_thread::get_id());
                });
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    // The hook fires once per post and posts are not merged: 4 * 250 = 1000.
    EXPECT_EQ(wakeups.load(), kThreads * kEach);
    EXPECT_EQ(ProcessQueuedCalls(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_TRUE(ordered);
    for (std::thread::id id : ran_on) {
        ASSERT_EQ(id, std::this_thread::get_id());
    }
}

// The late call comes from a worker that a call run by the timed processing releases, so it is posted
// while the processing runs. A round in which the worker, on a busy machine, posted only after the
// processing's end proves nothing and is run again.
TEST_F(MainThreadTest, TimedProcessingPicksUpLatePosts) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kDuration = std::chrono::milliseconds(200);
    bool proved = false;
    for (int round = 0; round < 50 && !proved; ++round) {
        std::atomic<bool> done{false};
        std::promise<void> release;
        std::atomic<Clock::rep> postedBy{0};
        std::thread late([&done, &postedBy, started = release.get_future()]() mutable {
            started.wait();
            QueueToMainThread([&done] { done = true; });
            // Taken after the post, so a time before end proves that the post itself came before
            // end.
            postedBy = Clock::now().time_since_epoch().count();
        });
        QueueToMainThread([&release] { release.set_value(); });
        const auto end = Clock::now() + kDuration;  // no later than the processing's own end
        ProcessQueuedCalls(kDuration);
        late.join();
        if (Clock::time_point(Clock::duration(postedBy.load())) < end) {
            EXPECT_TRUE(done.load());
            proved = true;
        }
        // Runs a call that was posted too late. It writes to this round's done, so it must not
        // wait for the next round.
        ProcessQueuedCalls();
    }
    EXPECT_TRUE(proved) << "the worker never posted within the processing time";
    auto start = std::chrono::steady_clock::now();
    // With nothing queued, the timed form still waits out its full 30 ms instead of returning
    // early.
    EXPECT_EQ(ProcessQueuedCalls(std::chrono::milliseconds(30)), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(MainThreadTest, ARaisingCallLeavesTheRestQueued) {
    std::string log;
    QueueToMainThread([&log] { log += "a"; });
    QueueToMainThread([] { throw std::runtime_error("falhou"); });
    QueueToMainThread([&log] { log += "c"; });
    EXPECT_THROW(ProcessQueuedCalls(), std::runtime_error);
    EXPECT_EQ(log, "a");
    // The throwing call has already left the queue, so only the third one remains and a retry does
    // not throw again.
    EXPECT_EQ(PendingMainThreadCalls(), 1u);
    EXPECT_EQ(ProcessQueuedCalls(), 1u);
    EXPECT_EQ(log, "ac");
}

TEST_F(MainThreadTest, ProcessingOffTheMainThreadIsRefused) {
    bool refused = false;
    std::thread other([&refused] {
        // The exception must be caught inside the thread, since one that escapes a std::thread
        // ends the process.
        try {
            ProcessQueuedCalls();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(IsMainThread());
}

}  // namespace
}  // namespace talvane
