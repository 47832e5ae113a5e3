/*
 * Holds a test override for the decoding thread count and two counters, reports how many cores may
 * be used, and runs indexed jobs on a pool that includes the calling thread. A live
 * ForcedDecodingThreads sets the atomics that its static readers and UsableCores consult.
 * ForEachParallel hands out indices from one shared atomic counter and keeps the lowest failing
 * index, so the exception it rethrows after all threads have joined is the same on every run.
 */
#include "platform/archive/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace cvl::archive {

namespace {

std::atomic<int> forcedThreads{0};
std::atomic<quint64> blocksDecoded{0};
std::atomic<quint64> gaveUp{0};

} // namespace

ForcedDecodingThreads::ForcedDecodingThreads(int threads)
{
    // Values below 1 become 1, so UsableCores always sees a positive override; the counters
    // restart at zero for each test.
    forcedThreads = std::max(threads, 1);
    blocksDecoded = 0;
    gaveUp = 0;
}

ForcedDecodingThreads::~ForcedDecodingThreads()
{
    // Zero means no override, so UsableCores goes back to the CPU affinity.
    forcedThreads = 0;
}

quint64 ForcedDecodingThreads::BlocksDecoded()
{
    return blocksDecoded.load();
}

quint64 ForcedDecodingThreads::GaveUp()
{
    return gaveUp.load();
}

void ForcedDecodingThreads::CountBlock()
{
    blocksDecoded.fetch_add(1, std::memory_order_relaxed);
}

void ForcedDecodingThreads::CountGiveUp()
{
    gaveUp.fetch_add(1, std::memory_order_relaxed);
}

int UsableCores()
{
    if (const int forced = forcedThreads.load(); forced > 0)
        return forced;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void ForEachParallel(std::size_t count, int workers,
                     const std::function<void(std::size_t index, int worker)>& job)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{count};
    std::vector<std::exception_ptr> failures(count);
    const auto work = [&](int worker) {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            // Indices above the lowest recorded failure stop, but lower ones still run and may
            // fail as well: with failures at 5 and then 3, index 3 is rethrown.
            if (index >= count || index > firstFailure.load())
                return;
            try {
                job(index, worker);
            } catch (...) {
                failures[index] = std::current_exception();
                std::size_t seen = firstFailure.load();
                // Only ever lowers the value; a failed exchange reloads `seen`, and the loop ends
                // once another thread has stored a lower index.
                while (index < seen && !firstFailure.compare_exchange_weak(seen, index)) {
                }
            }
        }
    };
    // With count 0 no thread is started and work(0) returns at once.
    const int threads = int(std::min<std::size_t>(std::size_t(std::max(workers, 1)), count));
    std::vector<std::thread> pool;
    for (int worker = 1; worker < threads; ++worker) {
        try {
            pool.emplace_back(work, worker);
        } catch (const std::system_error&) {
            break; // fewer threads do the same work
        }
    }
    work(0);
    for (std::thread& thread : pool)
        thread.join();
    if (firstFailure.load() < count)
        std::rethrow_exception(failures[firstFailure.load()]);
}

} // namespace cvl::archive
