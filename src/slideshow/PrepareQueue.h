// The pictures of the show made on a worker: the one a tick asks for, and
// the one the next tick will ask for, made while the first is on view.
//
// The queue lives on the user-interface thread; only the making runs on a
// worker lane. A made picture comes back through POST (which runs a
// function on the user-interface thread) and is kept until it is wanted, or
// dropped when it no longer can be: a new list (another generation), a
// request given up, a file changed since. At most two pictures are held:
// the one wanted and the one ahead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SlideShow.h"
#include "WorkLane.h"

namespace lv {

// A picture made for the box: immutable once made.
struct TPreparedPicture {
    virtual ~TPreparedPicture() = default;
    TShowOutcome Outcome = TShowOutcome::Kept;
};
using TPreparedPtr = std::shared_ptr<const TPreparedPicture>;

// Makes the picture of PATH on a worker; checks TICKET between its steps.
using TPrepareFn = std::function<TPreparedPtr(const std::string& Path, const TWorkTicket& Ticket)>;
// Runs a function on the user-interface thread, later; or drops it when
// that thread is gone.
using TPostFn = std::function<void(std::function<void()>)>;

class TPrepareQueue {
public:
    using TDone = std::function<void(const TPreparedPtr& Picture)>;

    // LANE must outlive the queue.
    TPrepareQueue(TWorkLane& Lane, TPrepareFn Make, TPostFn Post);
    ~TPrepareQueue();
    TPrepareQueue(const TPrepareQueue&) = delete;
    TPrepareQueue& operator=(const TPrepareQueue&) = delete;

    // The picture of PATH in list GENERATION is wanted now. DONE runs on
    // this thread with it: before Want returns when it is made already,
    // else as soon as it is. Any other picture but the one ahead is dropped.
    void Want(uint64_t Generation, const std::string& Path, TDone Done);
    // The picture of PATH will be wanted next: it is made now, behind a
    // wanted one.
    void Ahead(uint64_t Generation, const std::string& Path);
    // The picture of PATH is no longer wanted.
    void Drop(uint64_t Generation, const std::string& Path);
    // Every picture goes (a new list).
    void Forget();
    // The file PATH has changed: a picture made of it goes.
    void Invalidate(const std::string& Path);

    // Pictures held or being made.
    size_t Slots() const;
    // True when the picture of PATH is made and waiting.
    bool Ready(uint64_t Generation, const std::string& Path) const;

private:
    struct TCore;
    std::shared_ptr<TCore> FCore;
};

}  // namespace lv
