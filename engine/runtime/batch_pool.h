// The driver of the batch analysis functions: a list of independent items
// worked off by threads started for one call, or on the calling thread when
// one thread suffices.
//
// Unlike the process-wide ThreadPool, these threads live for one call only;
// the calling thread starts and joins them and claims no item itself (the
// threads work for its call, core/stop.h, and stop with it). Items
// are claimed one at a time through one atomic counter, so a thread that
// draws cheap items goes on to others while an expensive one still runs.
// Per-thread caches that a worker's evaluations create end with the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace ravek {

// Works off item i (writes its own result slot and nothing else shared).
using BatchItemFn = std::function<void(int32_t)>;

// Threads for n_items items: n_threads (below 1: every hardware thread),
// never more than the machine's hardware threads (more only add start-up
// cost and per-thread caches) nor than the items. 1 or less: the calling
// thread works alone.
int32_t batch_worker_count(int32_t n_items, int32_t n_threads, int32_t hardware_threads);

// Calls item(i) once for every i in [0, n_items): on the calling thread, in
// order, when batch_worker_count gives 1 or less, otherwise on that many
// threads of its own. An exception of any item (or a failure to start a
// thread) stops the claiming of further items; every started thread is
// joined before the first exception is rethrown on the calling thread, so
// nothing an item uses may go away while a worker still runs.
void run_batch(int32_t n_items, int32_t n_threads, const BatchItemFn& item);

// Starts one worker thread running `body`.
using BatchThreadStarter = std::function<std::thread(std::function<void()>)>;

// run_batch with an exact thread count (2 or more starts threads) and the
// means of starting them, so that a failing start can be tested.
void run_batch_on(int32_t n_items, int32_t n_workers, const BatchItemFn& item, const BatchThreadStarter& start);

}  // namespace ravek
