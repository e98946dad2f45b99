// The worker lanes and the prepare-ahead queue: jobs in order, cancelling,
// a stuck worker written off without holding up the rest, a lane closed
// with a worker still stuck, and the queue's pictures kept, handed on and
// thrown away as the show moves.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrepareQueue.h"
#include "WorkLane.h"
#include "inbox.h"

using namespace lv;
using namespace std::chrono_literals;

namespace {

// A gate a job waits at, as a read from a share that does not answer.
class Gate {
public:
    // Counts the arrival and wakes any AwaitWaiter before blocking, so a test can learn that a job
    // is really inside. The count is never lowered, and Open is one-way, so every later Wait on an
    // opened gate passes straight through.
    void Wait() {
        std::unique_lock lock(FM);
        ++FWaiting;
        FCv.notify_all();
        FCv.wait(lock, [this] { return FOpen; });
    }
    void Open() {
        std::lock_guard lock(FM);
        FOpen = true;
        FCv.notify_all();
    }
    // Returns false if no job reached the gate within T. Tests call it before acting so that
    // "stuck" means the worker is truly blocked and not merely not yet started.
    bool AwaitWaiter(std::chrono::milliseconds T = 5s) {
        std::unique_lock lock(FM);
        return FCv.wait_for(lock, T, [this] { return FWaiting > 0; });
    }

private:
    std::mutex FM;
    std::condition_variable FCv;
    bool FOpen = false;
    int FWaiting = 0;
};

// Shared by the test thread and the workers, so both sides lock M. Get returns a copy, so a
// comparison never holds the lock.
struct Log {
    std::mutex M;
    std::vector<std::string> Items;
    void Add(const std::string& S) {
        std::lock_guard lock(M);
        Items.push_back(S);
    }
    std::vector<std::string> Get() {
        std::lock_guard lock(M);
        return Items;
    }
};

// Polls F every millisecond until it holds. It returns false once T has passed, so a broken lane
// fails the ASSERT instead of hanging the test.
bool WaitFor(const std::function<bool()>& F, std::chrono::milliseconds T = 5s) {
    const auto end = std::chrono::steady_clock::now() + T;
    while (!F()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// The first job holds the lane's worker at the gate, so the next four jobs queue behind it. Their
// running order is then set by the queue alone: the urgent one jumps ahead, b is dropped, and a
// and c keep their order.
TEST(WorkLane, RunsJobsInOrderUrgentFirstAndSkipsCancelledOnes) {
    TWorkLane lane;
    Gate gate;
    Log log;
    lane.Submit([&](const TWorkTicket&) { gate.Wait(); });
    // Without this wait, the worker might take "a" before the gate job, and the expected order
    // would not hold.
    ASSERT_TRUE(gate.AwaitWaiter());
    lane.Submit([&](const TWorkTicket&) { log.Add("a"); });
    const auto b = lane.Submit([&](const TWorkTicket&) { log.Add("b"); });
    lane.Submit([&](const TWorkTicket&) { log.Add("c"); });
    lane.Submit([&](const TWorkTicket&) { log.Add("urgent"); }, true);
    // Cancel takes the ticket that Submit returned. b is still queued at this point, so it must
    // never run.
    lane.Cancel(b);
    gate.Open();
    // Waiting for exactly three entries. If b ran after all, the comparison below would show four.
    ASSERT_TRUE(WaitFor([&] { return log.Get().size() == 3; }));
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"urgent", "a", "c"}));
    // One worker did it all.
    EXPECT_EQ(lane.Threads(), 1);
}

// The stuck job is not cancelled yet, so "next" must wait behind it. Cancelling it is what lets
// the lane bring in a second worker.
TEST(WorkLane, AStuckJobWrittenOffDoesNotHoldUpTheQueue) {
    TWorkLane lane;
    Gate stuck;
    Log log;
    const auto t = lane.Submit([&](const TWorkTicket&) { stuck.Wait(); });
    ASSERT_TRUE(stuck.AwaitWaiter());
    lane.Submit([&](const TWorkTicket&) { log.Add("next"); });
    // While the stuck job is still wanted, the queue waits for it.
    std::this_thread::sleep_for(30ms);
    // After 30ms "next" has still not run. This shows the lane adds no worker while the stuck job
    // is still wanted.
    EXPECT_TRUE(log.Get().empty());
    lane.Cancel(t);
    ASSERT_TRUE(WaitFor([&] { return log.Get().size() == 1; }));
    // Two workers: the written-off one, still blocked at the gate, and the one that ran "next".
    EXPECT_EQ(lane.Threads(), 2);
    // The stuck one comes back, finds another worker and leaves.
    stuck.Open();
    // Once the gate opens, the written-off worker finishes its job and ends, because another
    // worker already serves the lane. The count falls back to one.
    ASSERT_TRUE(WaitFor([&] { return lane.Threads() == 1; }));
}

// gate and seen are shared_ptrs captured by value, so the job can still use them after the lane
// and its scope are gone.
TEST(WorkLane, CloseLeavesAStuckWorkerBehindWithItsOwnState) {
    auto gate = std::make_shared<Gate>();
    auto seen = std::make_shared<std::atomic<bool>>(false);
    // LiveWorkers counts workers across all lanes in the process, so the test compares against
    // this baseline and not against zero.
    const int before = TWorkLane::LiveWorkers();
    {
        TWorkLane lane;
        lane.Submit([gate, seen](const TWorkTicket& T) {
            gate->Wait();
            seen->store(T.Cancelled());
        });
        ASSERT_TRUE(gate->AwaitWaiter());
        const auto start = std::chrono::steady_clock::now();
        // Close gives up after its 50ms timeout and returns false while a worker is still blocked.
        // The next check shows it did not wait for the stuck job.
        EXPECT_FALSE(lane.Close(50ms));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        // Jobs after the close are cancelled at once.
        EXPECT_TRUE(lane.Submit([](const TWorkTicket&) {})->Cancelled());
    }
    // The lane is destroyed, but its stuck worker still counts as alive.
    EXPECT_EQ(TWorkLane::LiveWorkers(), before + 1);
    // The lane is gone; the worker returns to state it shares and ends.
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return TWorkLane::LiveWorkers() == before; }));
    // The ticket the worker kept reports Cancelled, since the lane was closed while the job ran.
    EXPECT_TRUE(seen->load());
}

// The job that throws comes first. "after" can only be logged if the worker survived the exception
// and went on to the next job.
TEST(WorkLane, AJobThatThrowsDoesNotEndTheWorker) {
    TWorkLane lane;
    Log log;
    lane.Submit([](const TWorkTicket&) { throw std::runtime_error("x"); });
    lane.Submit([&](const TWorkTicket&) { log.Add("after"); });
    ASSERT_TRUE(WaitFor([&] { return log.Get().size() == 1; }));
}

namespace {

// Path lets a test tell which picture was handed on. PathOf static_casts to this type, so it is
// valid only for pictures made by QueueRig's maker.
struct Picture : TPreparedPicture {
    std::string Path;
};

// A queue whose making is logged and may be held at a gate per path.
struct QueueRig {
    lvtest::Inbox inbox;
    Log made;
    std::mutex gm;
    std::map<std::string, std::shared_ptr<Gate>> gates;
    TWorkLane lane;
    // The maker runs on the lane's worker. It copies the path's gate under gm and waits outside
    // the lock, so Hold on other paths is not blocked meanwhile. The third argument posts results
    // to the inbox, so callbacks run only when the test thread pumps it.
    TPrepareQueue queue{lane,
                        [this](const std::string& Path, const TWorkTicket&) -> TPreparedPtr {
                            std::shared_ptr<Gate> g;
                            {
                                std::lock_guard lock(gm);
                                if (gates.count(Path)) g = gates[Path];
                            }
                            if (g) g->Wait();
                            made.Add(Path);
                            auto p = std::make_shared<Picture>();
                            p->Path = Path;
                            p->Outcome = TShowOutcome::Shown;
                            return p;
                        },
                        [this](std::function<void()> F) { inbox.Post(std::move(F)); }};
    // Installs a fresh, closed gate for Path and replaces any earlier one. It must be called
    // before that path is made for the maker to stop there.
    std::shared_ptr<Gate> Hold(const std::string& Path) {
        std::lock_guard lock(gm);
        return gates[Path] = std::make_shared<Gate>();
    }
};

std::string PathOf(const TPreparedPtr& P) { return static_cast<const Picture&>(*P).Path; }

}  // namespace

// Ahead starts making "b" without anyone waiting for it. Once Ready, Want hands it over
// synchronously, and the slot is freed.
TEST(PrepareQueue, APictureMadeAheadIsHandedOnAtOnceWhenWanted) {
    QueueRig rig;
    rig.queue.Ahead(1, "b");
    ASSERT_TRUE(rig.inbox.RunUntil([&] { return rig.queue.Ready(1, "b"); }));
    std::string got;
    rig.queue.Want(1, "b", [&](const TPreparedPtr& P) { got = PathOf(P); });
    // got is already set here, because a ready picture is handed on inside Want without going
    // through the inbox.
    EXPECT_EQ(got, "b");  // before Want returned
    EXPECT_EQ(rig.queue.Slots(), 0u);
    EXPECT_EQ(rig.made.Get(), std::vector<std::string>{"b"});
}

// "a" is held at its gate while the list changes. "x" must still arrive, so making "x" does not
// wait behind the stuck "a".
TEST(PrepareQueue, AWantedPictureComesWhenMadeAndAnOldListsPictureNever) {
    QueueRig rig;
    auto gate = rig.Hold("a");
    std::vector<std::string> got;
    rig.queue.Want(1, "a", [&](const TPreparedPtr& P) { got.push_back(PathOf(P)); });
    ASSERT_TRUE(gate->AwaitWaiter());
    // A new list: the picture of the old one is made but never handed on.
    rig.queue.Forget();
    rig.queue.Want(2, "x", [&](const TPreparedPtr& P) { got.push_back(PathOf(P)); });
    ASSERT_TRUE(rig.inbox.RunUntil([&] { return !got.empty(); }));
    gate->Open();
    // Pumping the inbox for 50ms after the gate opens gives any late callback for "a" time to run.
    // The check below shows none did.
    rig.inbox.RunFor(50ms);
    EXPECT_EQ(got, std::vector<std::string>{"x"});
}

// Each Ahead replaces the picture made ahead, so after a through d only d is kept. Wanting e and
// asking ahead for f drops d again, leaving two slots.
TEST(PrepareQueue, HoldsNoMoreThanTheWantedAndTheNextPicture) {
    QueueRig rig;
    for (const char* p : {"a", "b", "c", "d"}) rig.queue.Ahead(1, p);
    ASSERT_TRUE(rig.inbox.RunUntil([&] { return rig.queue.Ready(1, "d"); }));
    EXPECT_EQ(rig.queue.Slots(), 1u);
    auto gate = rig.Hold("e");
    bool done = false;
    rig.queue.Want(1, "e", [&](const TPreparedPtr&) { done = true; });
    rig.queue.Ahead(1, "f");
    EXPECT_EQ(rig.queue.Slots(), 2u);  // e wanted, f ahead; d went
    gate->Open();
    ASSERT_TRUE(rig.inbox.RunUntil([&] { return done && rig.queue.Ready(1, "f"); }));
    // Once e is handed on, only f remains.
    EXPECT_EQ(rig.queue.Slots(), 1u);
}

TEST(PrepareQueue, AChangedFileIsMadeAfresh) {
    QueueRig rig;
    rig.queue.Ahead(1, "a");
    ASSERT_TRUE(rig.inbox.RunUntil([&] { return rig.queue.Ready(1, "a"); }));
    // Invalidate drops the ready picture of "a", so the next Want makes it again. The log shows
    // two makings.
    rig.queue.Invalidate("a");
    EXPECT_FALSE(rig.queue.Ready(1, "a"));
    bool done = false;
    rig.queue.Want(1, "a", [&](const TPreparedPtr&) { done = true; });
    ASSERT_TRUE(rig.inbox.RunUntil([&] { return done; }));
    EXPECT_EQ(rig.made.Get(), (std::vector<std::string>{"a", "a"}));
}

// The lane and inbox are declared outside the block, so they outlive the queue. The maker is still
// blocked when the queue is destroyed.
TEST(PrepareQueue, AQueueGoneBeforeItsPictureIsMadeIsNotCalled) {
    lvtest::Inbox inbox;
    TWorkLane lane;
    auto gate = std::make_shared<Gate>();
    bool called = false;
    {
        TPrepareQueue queue(
            lane,
            [gate](const std::string&, const TWorkTicket&) -> TPreparedPtr {
                gate->Wait();
                return std::make_shared<Picture>();
            },
            [&](std::function<void()> F) { inbox.Post(std::move(F)); });
        queue.Want(1, "a", [&](const TPreparedPtr&) { called = true; });
        ASSERT_TRUE(gate->AwaitWaiter());
    }
    gate->Open();
    inbox.RunFor(50ms);
    // The picture was made after the queue was gone, and the pumped inbox never called the dropped
    // callback.
    EXPECT_FALSE(called);
}
