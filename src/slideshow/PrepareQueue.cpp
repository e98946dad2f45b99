/*
 * A core held by a shared pointer keeps one slot per requested picture, keyed by generation and
 * path. Start submits the making to the lane. The job posts its result back, and the posted call
 * reaches the core only through a weak pointer, so results that arrive after the queue is gone are
 * dropped. Made, on the interface thread, either stores the picture or hands it to the waiting
 * Done. The public calls prune slots through DropUnless, which cancels any work not yet made.
 */
#include "PrepareQueue.h"

#include <algorithm>
#include <utility>

namespace lv {

struct TPrepareQueue::TCore {
    // Id separates successive makings of the same path, so a late result from a dropped or
    // restarted slot never lands in a newer one.
    struct TSlot {
        uint64_t Id = 0;
        uint64_t Generation = 0;
        std::string Path;
        TWorkTicketPtr Ticket;
        TPreparedPtr Picture;  // set once made
        TDone Done;            // set while it is wanted
    };

    TCore(TWorkLane& L, TPrepareFn M, TPostFn P)
        : Lane(L), Make(std::make_shared<TPrepareFn>(std::move(M))), Post(std::move(P)) {}

    TWorkLane& Lane;
    // Held by a shared pointer so that a job still running on the lane keeps the function alive
    // after the core is gone.
    std::shared_ptr<const TPrepareFn> Make;
    TPostFn Post;
    std::vector<TSlot> Slots;
    uint64_t NextId = 0;

    std::vector<TSlot>::iterator Find(uint64_t Generation, const std::string& Path) {
        return std::find_if(Slots.begin(), Slots.end(),
                            [&](const TSlot& s) { return s.Generation == Generation && s.Path == Path; });
    }

    void Cancel(TSlot& S) {
        // A made picture needs no cancelling; only a job that is still pending or running is
        // stopped.
        if (S.Ticket && !S.Picture) Lane.Cancel(S.Ticket);
    }

    // Drops every slot KEEP does not take.
    template <class Keep>
    void DropUnless(Keep&& keep) {
        for (auto it = Slots.begin(); it != Slots.end();) {
            if (keep(*it)) {
                ++it;
            } else {
                Cancel(*it);
                it = Slots.erase(it);
            }
        }
    }

    // Ids rise from 1. The returned reference is valid only until Slots next changes, so callers
    // attach Done right away.
    TSlot& Start(const std::shared_ptr<TCore>& Self, uint64_t Generation, const std::string& Path, bool Urgent) {
        TSlot slot;
        slot.Id = ++NextId;
        slot.Generation = Generation;
        slot.Path = Path;
        const std::weak_ptr<TCore> weak = Self;
        slot.Ticket = Lane.Submit(
            [weak, make = Make, post = Post, path = Path, id = slot.Id](const TWorkTicket& Ticket) {
                // Cancellation is checked before and after making, so a dropped slot costs at most
                // one making and posts nothing; a null picture posts nothing either.
                if (Ticket.Cancelled()) return;
                TPreparedPtr picture = (*make)(path, Ticket);
                if (Ticket.Cancelled() || !picture) return;
                post([weak, id, picture = std::move(picture)] {
                    if (const auto core = weak.lock()) core->Made(id, picture);
                });
            },
            Urgent);
        Slots.push_back(std::move(slot));
        return Slots.back();
    }

    void Made(uint64_t Id, const TPreparedPtr& Picture) {
        const auto it = std::find_if(Slots.begin(), Slots.end(), [&](const TSlot& s) { return s.Id == Id; });
        if (it == Slots.end()) return;  // dropped meanwhile
        if (!it->Done) {
            it->Picture = Picture;
            return;
        }
        // Wanted: it goes on view and leaves the queue.
        const TDone done = std::move(it->Done);
        // The slot is erased before done runs, so done may call back into the queue without
        // finding it.
        Slots.erase(it);
        done(Picture);
    }
};

TPrepareQueue::TPrepareQueue(TWorkLane& Lane, TPrepareFn Make, TPostFn Post)
    : FCore(std::make_shared<TCore>(Lane, std::move(Make), std::move(Post))) {}

// Cancels every job not yet made; results posted later find the core gone and are dropped.
TPrepareQueue::~TPrepareQueue() { Forget(); }

void TPrepareQueue::Want(uint64_t Generation, const std::string& Path, TDone Done) {
    TCore& c = *FCore;
    // What is wanted now, and what was made ahead for later, stay.
    c.DropUnless([&](const TCore::TSlot& s) {
        // Slots of another generation, and wanted slots for any other path, are dropped and their
        // work cancelled.
        return (s.Generation == Generation && s.Path == Path) || (s.Generation == Generation && !s.Done);
    });
    auto it = c.Find(Generation, Path);
    if (it == c.Slots.end()) {
        // Nothing is made or being made yet, so the making starts as urgent, with this Done
        // attached.
        c.Start(FCore, Generation, Path, true).Done = std::move(Done);
        return;
    }
    // The picture was made ahead, so its slot leaves the queue and Done runs before Want returns.
    if (it->Picture) {
        const TPreparedPtr picture = std::move(it->Picture);
        c.Slots.erase(it);
        Done(picture);
        return;
    }
    // The picture is still being made, so Made will hand it over; a Done given earlier for this
    // slot is replaced.
    it->Done = std::move(Done);
}

void TPrepareQueue::Ahead(uint64_t Generation, const std::string& Path) {
    TCore& c = *FCore;
    // A slot already exists for this generation and path, wanted or ahead, so nothing starts.
    if (c.Find(Generation, Path) != c.Slots.end()) return;
    // One picture ahead: an older one made ahead goes, a wanted one stays.
    c.DropUnless([](const TCore::TSlot& s) { return static_cast<bool>(s.Done); });
    // The new slot has no Done, so a later Want for the same generation and path finds it and
    // takes the picture.
    c.Start(FCore, Generation, Path, false);
}

void TPrepareQueue::Drop(uint64_t Generation, const std::string& Path) {
    TCore& c = *FCore;
    c.DropUnless([&](const TCore::TSlot& s) { return !(s.Generation == Generation && s.Path == Path); });
}

void TPrepareQueue::Forget() {
    FCore->DropUnless([](const TCore::TSlot&) { return false; });
}

void TPrepareQueue::Invalidate(const std::string& Path) {
    TCore& c = *FCore;
    const std::shared_ptr<TCore> self = FCore;
    // Matches every generation. Made or ahead pictures of Path simply go, while each wanted one
    // keeps its Done and is started again.
    std::vector<std::pair<uint64_t, TDone>> again;
    for (auto it = c.Slots.begin(); it != c.Slots.end();) {
        if (it->Path != Path) {
            ++it;
            continue;
        }
        c.Cancel(*it);
        if (it->Done) again.emplace_back(it->Generation, std::move(it->Done));
        it = c.Slots.erase(it);
    }
    // A picture wanted now is made afresh.
    for (auto& [generation, done] : again) c.Start(self, generation, Path, true).Done = std::move(done);
}

size_t TPrepareQueue::Slots() const { return FCore->Slots.size(); }

bool TPrepareQueue::Ready(uint64_t Generation, const std::string& Path) const {
    const auto it = FCore->Find(Generation, Path);
    // False while the picture is still being made, and also after it has been handed to a Done,
    // because that removes its slot.
    return it != FCore->Slots.end() && it->Picture;
}

}  // namespace lv
