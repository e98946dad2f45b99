#include "WorkLane.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace lv {

namespace {
std::atomic<int> gLiveWorkers{0};
}  // namespace

struct TWorkLane::TState {
    struct TWorker {
        TWorkTicketPtr Current;  // the job it runs, none while it waits
    };
    struct TQueued {
        TJob Job;
        TWorkTicketPtr Ticket;
    };

    std::mutex M;
    std::condition_variable Wake;   // workers wait here for jobs
    std::condition_variable Ended;  // Close waits here for workers
    std::deque<TQueued> Queue;
    std::list<std::shared_ptr<TWorker>> Workers;
    int Waiting = 0;
    int Max = 8;
    bool Closed = false;

    // A new worker is started when the queue has work, nobody waits for
    // it, and every worker there is holds a job nobody wants any more
    // (probably stuck in a system call): those are written off.
    void ServeQueue(std::shared_ptr<TState> Self) {
        if (Closed || Queue.empty()) return;
        if (Waiting > 0) {
            Wake.notify_one();
            return;
        }
        if (static_cast<int>(Workers.size()) >= Max) return;
        for (const auto& w : Workers)
            if (!w->Current || !w->Current->Cancelled()) return;  // one will come back soon
        auto worker = std::make_shared<TWorker>();
        Workers.push_back(worker);
        gLiveWorkers.fetch_add(1, std::memory_order_relaxed);
        std::thread([self = std::move(Self), worker] { self->Run(worker); }).detach();
    }

    void Run(const std::shared_ptr<TWorker>& Me) {
        std::unique_lock lock(M);
        for (;;) {
            while (!Closed && Queue.empty()) {
                ++Waiting;
                Wake.wait(lock);
                --Waiting;
            }
            if (Closed) break;
            TQueued next = std::move(Queue.front());
            Queue.pop_front();
            if (next.Ticket->Cancelled()) continue;
            Me->Current = next.Ticket;
            lock.unlock();
            try {
                next.Job(*next.Ticket);
            } catch (...) {
                // A job reports its own failures; nothing may end the worker.
            }
            next = {};  // what the job held goes outside the lock
            lock.lock();
            Me->Current.reset();
            // A worker that was written off and comes back finds another
            // one serving the lane: it leaves.
            if (Waiting > 0 && Workers.size() > 1) break;
        }
        Workers.remove(Me);
        gLiveWorkers.fetch_sub(1, std::memory_order_relaxed);
        Ended.notify_all();
    }
};

TWorkLane::TWorkLane(int MaxThreads) : FState(std::make_shared<TState>()) {
    FState->Max = MaxThreads < 1 ? 1 : MaxThreads;
}

TWorkLane::~TWorkLane() {
    // A lane closed before has had its wait.
    bool closed;
    {
        std::lock_guard lock(FState->M);
        closed = FState->Closed;
    }
    if (!closed) Close(std::chrono::milliseconds(500));
}

TWorkTicketPtr TWorkLane::Submit(TJob Job, bool Urgent) {
    auto ticket = std::make_shared<TWorkTicket>();
    std::lock_guard lock(FState->M);
    if (FState->Closed) {
        ticket->Cancel();
        return ticket;
    }
    if (Urgent)
        FState->Queue.push_front({std::move(Job), ticket});
    else
        FState->Queue.push_back({std::move(Job), ticket});
    FState->ServeQueue(FState);
    return ticket;
}

void TWorkLane::Cancel(const TWorkTicketPtr& Ticket) {
    if (!Ticket) return;
    std::lock_guard lock(FState->M);
    Ticket->Cancel();
    FState->ServeQueue(FState);
}

void TWorkLane::CancelAll() {
    std::deque<TState::TQueued> dropped;
    {
        std::lock_guard lock(FState->M);
        for (auto& q : FState->Queue) q.Ticket->Cancel();
        dropped.swap(FState->Queue);
        for (const auto& w : FState->Workers)
            if (w->Current) w->Current->Cancel();
    }
}

bool TWorkLane::Close(std::chrono::milliseconds Grace) {
    std::deque<TState::TQueued> dropped;
    std::unique_lock lock(FState->M);
    FState->Closed = true;
    for (auto& q : FState->Queue) q.Ticket->Cancel();
    dropped.swap(FState->Queue);
    for (const auto& w : FState->Workers)
        if (w->Current) w->Current->Cancel();
    FState->Wake.notify_all();
    return FState->Ended.wait_for(lock, Grace, [this] { return FState->Workers.empty(); });
}

int TWorkLane::Threads() const {
    std::lock_guard lock(FState->M);
    return static_cast<int>(FState->Workers.size());
}

int TWorkLane::LiveWorkers() { return gLiveWorkers.load(std::memory_order_relaxed); }

}  // namespace lv
