#pragma once

#include <cstddef>
#include <functional>

namespace cvl::archive {

// The cores this process may run on (its CPU affinity, so `taskset` counts), at least 1.
int UsableCores();

// Runs `job(index, worker)` for every index below `count` on up to `workers` threads, the
// calling one among them (`worker` numbers the thread, below `workers`), and returns when all
// have ended. Indices are handed out in increasing order. After a failure no higher index
// starts, and the failure of the lowest failing index is rethrown, so the outcome does not
// depend on timing.
void ForEachParallel(std::size_t count, int workers,
                     const std::function<void(std::size_t index, int worker)>& job);

} // namespace cvl::archive
