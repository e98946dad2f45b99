// The picture folder tree watched while the show runs: a folder watch
// whose changes are read on a thread of its own and handed on in batches.
// The walk adds folders as it reaches them, from its worker; the thread
// sleeps in poll() while nothing changes (no timer, no wake-ups).
//
// The thread holds its own share of the state, so stopping never waits for
// a walk that is held in a folder which does not answer.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FolderWatch.h"

namespace lv {

class TTreeWatcher {
public:
    // Called on the watcher's thread with what changed (never empty).
    using TSink = std::function<void(std::vector<TFolderEvent>&& Events)>;

    explicit TTreeWatcher(TSink Sink, size_t MaxWatches = 0);
    ~TTreeWatcher();
    TTreeWatcher(const TTreeWatcher&) = delete;
    TTreeWatcher& operator=(const TTreeWatcher&) = delete;

    // Any thread.
    TWatchResult SetRoot(const std::string& Root);
    TWatchResult Add(const std::string& Folder);
    void Clear();
    bool LimitReached() const;
    std::set<std::string> Unwatched() const;
    std::string Root() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

}  // namespace lv
