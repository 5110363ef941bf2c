// One pool of work for every render in the process: the threads that
// decode a long file's segments and run a decoder's transforms are shared by
// all the files a caller renders side by side, and take the work of the
// longest file first.  A render that works on its own thread instead (one
// pass) claims one of the pool's cores for that time, so that the cores are
// never promised twice.  The threads start as work comes and end when the
// last render, group or claim is done, so that nothing runs on once the
// entry has returned (a library may be unloaded right after).
#pragma once

#include <cstdint>
#include <functional>

namespace vorl {

// While a render runs; with more than one at once the process is crowded,
// and a render leaves the cores to the pool rather than taking them for
// itself alone.
class render_in_pool {
public:
    render_in_pool();
    ~render_in_pool();
    render_in_pool(const render_in_pool&) = delete;
    render_in_pool& operator=(const render_in_pool&) = delete;

    static bool crowded();
};

// Tasks of one pass, waited for together.  `priority`: the length of the
// file they are part of, in seconds; longer goes first.  `threads`: the
// most the pass asks for, which the pool grows to (its cores at least).
class task_group {
public:
    task_group(double priority, int threads);
    // Drops the tasks not begun, and waits for those running.
    ~task_group();
    task_group(const task_group&) = delete;
    task_group& operator=(const task_group&) = delete;

    // False when the system gives the pool no thread to run it on.
    bool run(std::function<void()> task);
    // Until every task given has run.
    void wait();

private:
    double priority_;
    int threads_;
    std::int64_t given_ = 0;
    std::int64_t finished_ = 0;
    friend class work_pool;
};

// One core of the pool for the caller's own work, had in its turn.
class core_claim {
public:
    explicit core_claim(double priority);
    ~core_claim();
    core_claim(const core_claim&) = delete;
    core_claim& operator=(const core_claim&) = delete;

private:
    bool granted_ = false;
    friend class work_pool;
};

} // namespace vorl
