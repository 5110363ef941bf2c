/*
 * Shares cores out between queued tasks and callers that work on their own threads, the highest
 * priority first. Tasks and claims both wait in `waiting_`, and `dispatch` grants them cores in
 * order: a claim is marked granted and its thread woken, while a task moves to `ready_` for a pool
 * thread to pick up. One mutex guards all of this state, including the counters kept inside groups
 * and claims. Threads start as tasks need them and are joined once the count of users falls to
 * zero on a thread outside the pool.
 */
#include "passes/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "system/file_ops.h"

namespace vorl {

namespace {

// Set for good at the start of `work`. A thread cannot join itself, so when the last user leaves
// from inside a task, `stop_threads` has to be skipped.
thread_local bool on_a_pool_thread = false;

} // namespace

class work_pool {
public:
    static work_pool& process()
    {
        static work_pool pool;
        return pool;
    }

    ~work_pool()
    {
        std::unique_lock lock(mutex_);
        stop_threads(lock);
    }

    // A group asking for `threads` cores: the pool grows to them while it
    // lives, and back when it ends.
    void begin_use(int threads)
    {
        std::lock_guard lock(mutex_);
        ++users_;
        asked_.insert(threads);
    }
    void end_use(int threads)
    {
        std::unique_lock lock(mutex_);
        // Erasing through an iterator removes a single entry; erasing by value would also take
        // away the request of another group that asked for the same number.
        asked_.erase(asked_.find(threads));
        if (--users_ == 0 && !on_a_pool_thread) stop_threads(lock);
    }
    void render_begins()
    {
        std::lock_guard lock(mutex_);
        ++renders_;
        ++users_;
    }
    void render_ends()
    {
        std::unique_lock lock(mutex_);
        --renders_;
        if (--users_ == 0 && !on_a_pool_thread) stop_threads(lock);
    }
    bool crowded()
    {
        std::lock_guard lock(mutex_);
        return renders_ > 1;
    }

    bool submit(task_group& group, std::function<void()> task)
    {
        std::unique_lock lock(mutex_);
        // One thread is enough to get through the queue, so the task is refused only when there is
        // none and none can be started. `given_` has not been raised yet, so `wait` does not wait
        // for a refused task.
        if (workers_.empty() && !start_thread()) return false;
        ++group.given_;
        waiting_.emplace(key{-group.priority_, next_++}, entry{&group, std::move(task), nullptr});
        dispatch();
        return true;
    }

    void wait(task_group& group)
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return group.finished_ == group.given_; });
    }

    void drop(task_group& group)
    {
        std::unique_lock lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (it->second.group == &group) {
                // A dropped task counts as finished, or the wait below would never end. Tasks
                // already in `ready_` hold a core and still run, and they point to the group,
                // which therefore has to outlive them.
                ++group.finished_;
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
        finished_.wait(lock, [&] { return group.finished_ == group.given_; });
    }

    void claim(core_claim& claim, double priority)
    {
        std::unique_lock lock(mutex_);
        // A claim is a user from before it is granted, so the threads are not stopped while it
        // waits its turn.
        ++users_;
        waiting_.emplace(key{-priority, next_++}, entry{nullptr, {}, &claim});
        dispatch();
        granted_.wait(lock, [&] { return claim.granted_; });
    }

    void release(core_claim&)
    {
        std::unique_lock lock(mutex_);
        // `dispatch` raised `busy_` on the claim's behalf; giving the core back may let the next
        // waiting entry go.
        --busy_;
        dispatch();
        if (--users_ == 0 && !on_a_pool_thread) stop_threads(lock);
    }

private:
    struct key {
        double order; // minus the priority: the longest first
        std::uint64_t sequence;
        bool operator<(const key& other) const
        {
            // A 300 s file has order -300 and sorts before a 60 s one at -60. Equal priorities go
            // in order of arrival, and the sequence also keeps their keys distinct in the map.
            return order != other.order ? order < other.order : sequence < other.sequence;
        }
    };
    struct entry {
        task_group* group;
        std::function<void()> task;
        core_claim* claim;
    };

    work_pool() : cores_(std::max(1, usable_cores())) {}

    // The cores the pool gives out: one per usable core, or as many as a
    // pass running now asked for (--threads above the cores).
    int capacity() const { return asked_.empty() ? cores_ : std::max(cores_, *asked_.rbegin()); }

    // Hands out cores while there are free ones and work waiting for them.
    void dispatch()
    {
        // Capacity can fall below `busy_` when a group that asked for more ends, say from 12 to 8
        // with 10 busy. Nothing is interrupted then; no new core is granted until fewer than 8 are
        // busy.
        while (busy_ < capacity() && !waiting_.empty()) {
            entry next = std::move(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
            ++busy_;
            if (next.claim) {
                next.claim->granted_ = true;
                granted_.notify_all();
                continue;
            }
            ready_.push_back(std::move(next));
            // `idle_` still counts threads that were notified but have not taken their job, so it
            // is compared with all of `ready_` and not with zero. If no thread can be started, the
            // job stays queued for an existing one.
            if (idle_ < static_cast<int>(ready_.size()) && static_cast<int>(workers_.size()) < capacity())
                start_thread();
            work_.notify_one();
        }
    }

    bool start_thread()
    {
        try {
            // The generation is copied here, under the lock, so a thread started after a stop
            // carries the new number and is not ended by it.
            workers_.emplace_back([this, generation = generation_] { work(generation); });
            ++idle_;
            return true;
        } catch (const std::system_error&) {
            return false; // the threads there are do the work
        }
    }

    void work(std::uint64_t generation)
    {
        on_a_pool_thread = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return !ready_.empty() || generation_ != generation; });
            if (generation_ != generation) break;
            entry job = std::move(ready_.front());
            ready_.pop_front();
            --idle_;
            lock.unlock();
            // A task reports its own failures; one that escapes ends only itself.
            try {
                job.task();
            } catch (...) {
            }
            // Destroys whatever the task captured before it is counted as finished, so nothing of
            // it is left when `wait` returns, and does so outside the lock.
            job.task = nullptr;
            lock.lock();
            ++idle_;
            --busy_;
            ++job.group->finished_;
            finished_.notify_all();
            dispatch();
        }
        --idle_;
    }

    void stop_threads(std::unique_lock<std::mutex>& lock)
    {
        if (workers_.empty()) return;
        ++generation_;
        // Moving the threads out first lets new ones gather in `workers_` while the lock is
        // released below. The ending threads need that lock to leave `work`, so joining them with
        // it held would deadlock.
        std::vector<std::thread> ending = std::move(workers_);
        workers_.clear();
        work_.notify_all();
        lock.unlock();
        for (std::thread& thread : ending) thread.join();
        lock.lock();
    }

    std::mutex mutex_;
    std::condition_variable work_, finished_, granted_;
    const int cores_;
    std::multiset<int> asked_; // the threads each group alive asked for
    int busy_ = 0; // cores given to tasks and claims
    int idle_ = 0; // threads waiting for a task
    int users_ = 0;
    int renders_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t generation_ = 0;
    std::map<key, entry> waiting_;
    std::deque<entry> ready_;
    std::vector<std::thread> workers_;
};

render_in_pool::render_in_pool() { work_pool::process().render_begins(); }
render_in_pool::~render_in_pool() { work_pool::process().render_ends(); }
bool render_in_pool::crowded() { return work_pool::process().crowded(); }

task_group::task_group(double priority, int threads) : priority_(priority), threads_(threads)
{
    work_pool::process().begin_use(threads);
}

task_group::~task_group()
{
    // The tasks must be over before the group stops being a user, since `end_use` may join the
    // threads that run them.
    work_pool::process().drop(*this);
    work_pool::process().end_use(threads_);
}

bool task_group::run(std::function<void()> task)
{
    return work_pool::process().submit(*this, std::move(task));
}

void task_group::wait() { work_pool::process().wait(*this); }

core_claim::core_claim(double priority) { work_pool::process().claim(*this, priority); }
core_claim::~core_claim() { work_pool::process().release(*this); }

} // namespace vorl
