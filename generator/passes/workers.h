// Threads for a pass's workers, had where the system can give them.
#pragma once

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vorl {

// Starts one more worker; false when the system has no thread (or no memory
// for its stack) to give, which makes the work go with fewer workers instead
// of ending the process.
template <typename work>
bool start_worker(std::vector<std::thread>& workers, work&& job)
{
    try {
        workers.emplace_back(std::forward<work>(job));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace vorl
