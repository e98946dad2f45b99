// The two ways the show's list is filled from the file system, as jobs for
// a worker: the walk of the picture folder, and the search of what was
// dropped. Both hand what they find on in batches, in the order found, so
// the show can start with the first pictures of a long walk; both stop at
// once when their ticket is cancelled (the stop button, a new fill).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "FindF.h"
#include "WorkLane.h"

namespace lv {

// A part of a fill.
struct TFillBatch {
    std::vector<std::string> Paths;
    // The picture folder as the fill leaves it so far ("" for no change).
    std::string ImageFolder;
};

// Gathers found paths and hands them on: at once for the first (so the
// show can start), then in batches of up to BatchSize, or whatever has
// come when a folder ends or MaxDelay has passed since the last hand-over.
class TFillBatcher {
public:
    using TSend = std::function<void(TFillBatch&& Batch)>;
    static constexpr size_t BatchSize = 512;
    static constexpr std::chrono::milliseconds MaxDelay{100};

    explicit TFillBatcher(TSend Send) : FSend(std::move(Send)) {}
    void Add(std::string Path);
    void SetImageFolder(std::string Folder);
    // A folder boundary: what has gathered goes, so a folder that is slow
    // to list does not hold back what came before it.
    void Boundary();
    // Hands on the rest.
    void Flush();

private:
    TSend FSend;
    TFillBatch FBatch;
    bool FSentAny = false;
    std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
};

using TPathTest = std::function<bool(std::string_view Path)>;

// The walk of the picture folder ROOT (with its trailing delimiter): every
// file of the tree whose path ACCEPT takes, in walk order. Links to folders
// are followed, each real folder once (albums kept as links count; a link
// loop ends). ONFOLDER, when given, hears of each folder as it is reached.
void WalkPictureFolder(const std::string& Root, const TPathTest& Accept, TFillBatcher& Out, const TWorkTicket& Ticket,
                       const std::function<void(const std::string& Folder)>& OnFolder = {});

// The search of a drop: the dropped NAMES in the order given; a folder
// (ISFOLDER) gives every entry the finder reports in it and below it, a
// file is taken when ACCEPT takes it. The picture folder becomes the
// folder of the last folder or picture taken.
void SearchDrop(const std::vector<std::string>& Names, const TPathTest& IsFolder, const TPathTest& Accept,
                TFillBatcher& Out, const TWorkTicket& Ticket,
                const std::function<void(const std::string& Folder)>& OnFolder = {});

// The settings of the finder as the main window's form gives them.
void LoadFindFile1FormSettings(TFindFile& Finder);

}  // namespace lv
