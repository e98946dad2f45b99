// Work that must not run on the user-interface thread (opening, reading,
// walking, decoding) runs on a lane: a queue of jobs served by a worker
// thread of the lane's own.
//
// A job that is no longer wanted is cancelled: a queued one never runs, a
// running one sees its flag at its next check. A file on a dead network
// share can hold a worker in a system call for good; its job is then
// written off: the lane serves the rest of its queue on a fresh thread, and
// the stuck one ends by itself once the call returns.
//
// Every worker holds its own share of the lane's state, so a lane can be
// closed without joining a stuck worker: nothing the worker touches goes
// away under it. Jobs must keep the same rule: they hold what they use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lv {

// The flag of one job: set when the job is no longer wanted.
class TWorkTicket {
public:
    void Cancel() { FCancelled.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return FCancelled.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> FCancelled{false};
};
using TWorkTicketPtr = std::shared_ptr<TWorkTicket>;

class TWorkLane {
public:
    using TJob = std::function<void(const TWorkTicket& Ticket)>;

    // MAXTHREADS bounds the threads of the lane, stuck ones included: past
    // it, jobs wait for a thread to come back.
    explicit TWorkLane(int MaxThreads = 8);
    // Closes the lane with a short grace (see Close), unless it was closed
    // before.
    ~TWorkLane();
    TWorkLane(const TWorkLane&) = delete;
    TWorkLane& operator=(const TWorkLane&) = delete;

    // Queues JOB at the back, or at the front when URGENT. The ticket
    // cancels it.
    TWorkTicketPtr Submit(TJob Job, bool Urgent = false);
    // Cancels one job; a worker stuck on it no longer holds up the queue.
    void Cancel(const TWorkTicketPtr& Ticket);
    // Cancels every queued and running job.
    void CancelAll();
    // Ends the lane: queued jobs are dropped, running ones cancelled, and
    // the call waits up to GRACE for the workers to return. A worker still
    // busy after that (stuck in a system call) is left to end by itself.
    // True when every worker has ended.
    bool Close(std::chrono::milliseconds Grace);

    // The lane's live threads (busy or waiting).
    int Threads() const;

    // Worker threads of every lane that are still running: at the end of
    // the process, a stuck one means the process ends without running
    // static destructors under it.
    static int LiveWorkers();

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

}  // namespace lv
