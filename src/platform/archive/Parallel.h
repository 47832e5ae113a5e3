#pragma once

#include <QtGlobal>
#include <cstddef>
#include <functional>

namespace cvl::archive {

// The cores this process may run on (its CPU affinity, so `taskset` counts), at least 1; while a
// ForcedDecodingThreads lives, the number it gives.
int UsableCores();

// Makes unpacking decode on exactly `threads` threads while it lives, whatever the cores, and
// counts what block-by-block decoding did meanwhile: for tests that compare the one-thread and
// the parallel decoding. One at a time.
class ForcedDecodingThreads
{
public:
    explicit ForcedDecodingThreads(int threads);
    ~ForcedDecodingThreads();
    Q_DISABLE_COPY_MOVE(ForcedDecodingThreads)

    // BZIP2 blocks decoded apart whose turn to be delivered came.
    static quint64 BlocksDecoded();
    // Entries whose block-by-block decoding gave up on data it could not cut into blocks.
    static quint64 GaveUp();

    // Called by the block decoder.
    static void CountBlock();
    static void CountGiveUp();
};

// Runs `job(index, worker)` for every index below `count` on up to `workers` threads, the
// calling one among them (`worker` numbers the thread, below `workers`), and returns when all
// have ended. Indices are handed out in increasing order. After a failure no higher index
// starts, and the failure of the lowest failing index is rethrown, so the outcome does not
// depend on timing.
void ForEachParallel(std::size_t count, int workers,
                     const std::function<void(std::size_t index, int worker)>& job);

} // namespace cvl::archive
