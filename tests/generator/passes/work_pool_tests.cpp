// The process's one pool of work: every task run, the longest file's work
// first, never more cores given out than there are, and no thread left
// once the last user is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "passes/work_pool.h"
#include "system/file_ops.h"

namespace {

int threads_of_this_process()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A gate tasks wait at until it opens.
struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_for(int count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting >= count; });
    }
    void let_through()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

} // namespace

TEST(work_pool_threads, run_every_task_and_end_with_their_last_user)
{
    // Once first, so that what a sanitizer's runtime starts with the first
    // thread is there before counting.
    {
        vorl::task_group warm_up(1.0, 0);
        ASSERT_TRUE(warm_up.run([] {}));
    }
    const int before = threads_of_this_process();
    std::atomic<int> done{0};
    {
        vorl::task_group group(10.0, 0);
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(group.run([&] { done.fetch_add(1); }));
        group.wait();
        EXPECT_EQ(done.load(), 200);
        EXPECT_GT(threads_of_this_process(), before);
    }
    EXPECT_EQ(threads_of_this_process(), before) << "the pool's threads outlived their last user";
}

TEST(work_pool_threads, take_the_longest_files_work_first)
{
    const int cores = std::max(1, vorl::usable_cores());
    // Every core held, then one let go: the work queued meanwhile runs on
    // that one core, one task after the other, in the pool's order.
    gate one, rest;
    vorl::task_group blockers(1000.0, 0);
    ASSERT_TRUE(blockers.run([&] { one.pass(); }));
    for (int i = 1; i < cores; ++i) ASSERT_TRUE(blockers.run([&] { rest.pass(); }));
    one.wait_for(1);
    rest.wait_for(cores - 1);
    std::mutex order_mutex;
    std::vector<int> order;
    const auto record = [&](int which) {
        std::lock_guard lock(order_mutex);
        order.push_back(which);
    };
    vorl::task_group short_file(10.0, 0), long_file(600.0, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(short_file.run([&] { record(10); }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(long_file.run([&] { record(600); }));
    one.let_through();
    short_file.wait();
    long_file.wait();
    rest.let_through();
    blockers.wait();
    EXPECT_EQ(order, (std::vector<int>{600, 600, 600, 10, 10, 10}));
}

TEST(work_pool_threads, give_no_more_cores_than_there_are_to_tasks_and_claims_at_once)
{
    const int cores = std::max(1, vorl::usable_cores());
    std::atomic<int> now{0}, most{0};
    const auto busy = [&] {
        const int running = now.fetch_add(1) + 1;
        int seen = most.load();
        while (running > seen && !most.compare_exchange_weak(seen, running)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        now.fetch_sub(1);
    };
    vorl::task_group group(60.0, 0);
    for (int i = 0; i < 4 * cores; ++i) ASSERT_TRUE(group.run(busy));
    std::vector<std::thread> claimers;
    for (int i = 0; i < 2 * cores; ++i)
        claimers.emplace_back([&, i] {
            const vorl::core_claim core(static_cast<double>(i));
            busy();
        });
    for (std::thread& claimer : claimers) claimer.join();
    group.wait();
    EXPECT_LE(most.load(), cores);
    EXPECT_GE(most.load(), std::min(cores, 2));
}
