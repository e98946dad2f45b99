/*
 * Changes under a folder watch are read on a detached thread that sleeps in poll() on the watch's
 * descriptor and on the read end of a wake pipe, then handed to the sink in batches. Every public
 * method and the thread reach the watch only under M. The destructor sets Stop, writes one byte to
 * the pipe to end the poll, and waits up to 200 ms for Ended. The thread holds its own shared_ptr
 * to the state, so the state outlives a watcher whose thread has not ended yet.
 */
#include "TreeWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lv {

struct TTreeWatcher::TState {
    explicit TState(size_t MaxWatches) : Watch(MaxWatches) {}
    ~TState() {
        if (Wake[0] >= 0) ::close(Wake[0]);
        if (Wake[1] >= 0) ::close(Wake[1]);
    }
    mutable std::mutex M;
    TFolderWatch Watch;
    TSink Sink;
    int Wake[2] = {-1, -1};
    std::atomic<bool> Stop{false};
    std::mutex EndM;
    std::condition_variable EndCv;
    bool Ended = false;

    void Run() {
        pollfd fds[2] = {{Watch.Fd(), POLLIN, 0}, {Wake[0], POLLIN, 0}};
        while (!Stop.load()) {
            fds[0].revents = fds[1].revents = 0;
            // A failed poll just retries; the while condition sees Stop again first.
            if (::poll(fds, 2, -1) < 0) continue;  // EINTR
            // The wake byte is never read: once Stop is set, the loop ends here.
            if (Stop.load()) break;
            std::vector<TFolderEvent> events;
            {
                std::lock_guard lock(M);
                events = Watch.Read();
            }
            // The sink runs outside M, so a sink that calls Add or SetRoot does not deadlock on
            // the non-recursive mutex.
            if (!events.empty() && !Stop.load()) Sink(std::move(events));
        }
        std::lock_guard lock(EndM);
        Ended = true;
        EndCv.notify_all();
    }
};

TTreeWatcher::TTreeWatcher(TSink Sink, size_t MaxWatches) : FState(std::make_shared<TState>(MaxWatches)) {
    FState->Sink = std::move(Sink);
    // No thread is started here, and Ended lets the destructor's wait return at once.
    if (FState->Watch.Fd() < 0 || ::pipe2(FState->Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        FState->Ended = true;  // no inotify here: nothing is heard
        return;
    }
    std::thread([state = FState] { state->Run(); }).detach();
}

TTreeWatcher::~TTreeWatcher() {
    FState->Stop.store(true);
    if (FState->Wake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(FState->Wake[1], &b, 1);
    }
    // The thread only waits in poll() or, briefly, for a walk adding a
    // folder; one that does not come back at once is left to end by itself.
    std::unique_lock lock(FState->EndM);
    FState->EndCv.wait_for(lock, std::chrono::milliseconds(200), [this] { return FState->Ended; });
}

TWatchResult TTreeWatcher::SetRoot(const std::string& Root) {
    std::lock_guard lock(FState->M);
    return FState->Watch.SetRoot(Root);
}

TWatchResult TTreeWatcher::Add(const std::string& Folder) {
    std::lock_guard lock(FState->M);
    return FState->Watch.Add(Folder);
}

void TTreeWatcher::Clear() {
    std::lock_guard lock(FState->M);
    FState->Watch.Clear();
}

bool TTreeWatcher::LimitReached() const {
    std::lock_guard lock(FState->M);
    return FState->Watch.LimitReached();
}

std::set<std::string> TTreeWatcher::Unwatched() const {
    std::lock_guard lock(FState->M);
    return FState->Watch.Unwatched();
}

std::string TTreeWatcher::Root() const {
    std::lock_guard lock(FState->M);
    return FState->Watch.Root();
}

}  // namespace lv
