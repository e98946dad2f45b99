// The main window's living folder: the tree the show was filled from is
// watched, and the list follows it. A picture copied in joins the list where
// a fresh walk would put it, one deleted leaves it before its turn, one
// changed is made afresh; a folder that goes away halts the show once and
// is looked for every few seconds until it is back.
//
// Everything that touches the file system runs on a worker (the watch lane):
// the listings a new picture's place is found from, the walk of a folder
// moved in, the look for a folder that went away. The user-interface thread
// only changes the list.
#include <QTimer>
#include <map>

#include "Forms.h"
#include "ImgFileKinds.h"
#include "SysUtils.h"
#include "TaskTrayMini.h"
#include "UiHelpers.h"
#include "UiText.h"
#include "UnitMein.h"

namespace lv {

namespace {

// How often a folder that went away is looked for.
constexpr int kRootCheckMs = 3000;
// The tray's tip when the folders are too many to watch them all.
constexpr const char* kWatchLimitText = "フォルダが多すぎて変更を見張りきれません。数分ごとに確かめます";

// A batcher that keeps everything a job finds for one hand-over at its end.
struct TCollected {
    std::vector<std::string> Paths;
    TFillBatcher Out{[this](TFillBatch&& B) { Paths.insert(Paths.end(), B.Paths.begin(), B.Paths.end()); }};
};

// The listings a placement below ROOT may ask for: FOLDER's and its
// parents' up to ROOT, read now.
std::map<std::string, TListing> ListingsUpTo(const std::string& Root, std::string Folder) {
    std::map<std::string, TListing> out;
    for (int depth = 0; depth < 256; ++depth) {
        out[Folder] = ListFolderAsWalked(Folder, true);
        if (Folder == Root || Folder.size() <= Root.size()) break;
        Folder = ExtractFileDir(Folder);
    }
    return out;
}

TLister CachedLister(std::shared_ptr<const std::map<std::string, TListing>> Listings) {
    return [Listings](const std::string& Folder) {
        const auto it = Listings->find(Folder);
        return it == Listings->end() ? TListing{} : it->second;
    };
}

}  // namespace

std::shared_ptr<TTreeWatcher> TFormMein::BeginWatch(TFillKind Kind, const std::string& Root,
                                                    const std::vector<std::string>& DropNames) {
    StopWatch();
    const uint64_t watch = ++FWatchNo;
    FWatchKind = Kind;
    FWatchRoot = Root.size() > 1 ? ExcludeTrailingPathDelimiter(Root) : Root;
    FDropNames = DropNames;
    FWatcher = std::make_shared<TTreeWatcher>(
        [watch, port = FPort](std::vector<TFolderEvent>&& Events) {
            port->Post([watch, events = std::move(Events)](TFormMein& W) mutable { W.WatchEvents(watch, events); });
        },
        MaxWatches);
    return FWatcher;
}

void TFormMein::StopWatch() {
    ++FWatchNo;
    FWatcher.reset();
    FWatchKind = TFillKind::None;
    FRootGone = false;
    if (FRootCheck) FRootCheck->stop();
    if (FReWalkTimer) FReWalkTimer->stop();
    if (FDropSettle) FDropSettle->stop();
}

void TFormMein::WatchEvents(uint64_t Watch, std::vector<TFolderEvent>& Events) {
    if (Watch != FWatchNo || !FWatcher || FClosing) return;
    CheckWatchLimit();
    if (FWatchKind == TFillKind::Drop) {
        // A drop's list is the finder's: it is searched again, a moment
        // after the last change.
        FDropSettle->start();
        return;
    }
    auto& items = Show.Playlist.Items();
    for (const TFolderEvent& e : Events) {
        switch (e.Kind) {
            case TFolderEventKind::FileReady:
                if (!IsImageFile(e.Path)) break;
                if (std::find(items.begin(), items.end(), e.Path) != items.end()) {
                    // Changed: made afresh for its turn.
                    if (FPrepare) FPrepare->Invalidate(e.Path);
                } else {
                    PlacePicture(e.Path);
                }
                break;
            case TFolderEventKind::FileGone:
                if (FPrepare) FPrepare->Invalidate(e.Path);
                ApplyPlaylistChange(PlaylistRemove(items, e.Path));
                break;
            case TFolderEventKind::FolderAppeared:
                PlaceFolder(e.Path);
                break;
            case TFolderEventKind::FolderGone:
                ApplyPlaylistChange(PlaylistRemoveTree(items, e.Path));
                break;
            case TFolderEventKind::Renamed:
                if (e.IsFolder) {
                    // The pictures keep their turns under the new names.
                    PlaylistRenameTree(items, e.Path, e.NewPath);
                    Show.ApplyChange({}, 0, 0);
                } else {
                    if (FPrepare) FPrepare->Invalidate(e.Path);
                    ApplyPlaylistChange(PlaylistRemove(items, e.Path));
                    if (IsImageFile(e.NewPath)) PlacePicture(e.NewPath);
                }
                break;
            case TFolderEventKind::RootGone: RootGone(); return;
            case TFolderEventKind::Overflow: ReWalk(); return;
        }
    }
}

void TFormMein::CheckWatchLimit() {
    if (!FWatcher || !FWatcher->LimitReached()) return;
    // The part of the tree left unwatched is walked again now and then
    // (names only, nothing decoded).
    if (!FReWalkTimer->isActive()) {
        FReWalkTimer->setInterval(ReWalkMs);
        FReWalkTimer->start();
    }
    if (FLimitSaid) return;
    // Said once, in the tray's tip.
    FLimitSaid = true;
    TaskTrayMini1->SetIcon(TrayModify, *FAppIcon, "Lumvista - " + TrMessage(kWatchLimitText));
}

void TFormMein::ApplyPlaylistChange(const TPlaylistChange& Change) {
    if (Change.Removed.empty() && Change.Inserted == 0) return;
    Show.ApplyChange(Change.Removed, Change.InsertedAt, Change.Inserted);
    // Pictures that came to a show halted for want of any start it.
    if (Change.Inserted > 0 && Show.Halted && !FRootGone) Show.Resume();
}

void TFormMein::PlacePicture(const std::string& Path) {
    const uint64_t watch = FWatchNo;
    FWatchLane->Submit([watch, port = FPort, root = FWatchRoot, path = Path](const TWorkTicket& Ticket) {
        auto listings = std::make_shared<const std::map<std::string, TListing>>(ListingsUpTo(root, ExtractFileDir(path)));
        if (Ticket.Cancelled()) return;
        port->Post([watch, root, path, listings](TFormMein& W) {
            if (watch != W.FWatchNo) return;
            auto& items = W.Show.Playlist.Items();
            W.ApplyPlaylistChange(PlaylistInsert(items, root, path, CachedLister(listings)));
        });
    });
}

void TFormMein::PlaceFolder(const std::string& Folder) {
    const uint64_t watch = FWatchNo;
    FWatchLane->Submit([watch, port = FPort, root = FWatchRoot, folder = Folder, watcher = FWatcher,
                        test = PictureTest](const TWorkTicket& Ticket) {
        // The folder moved in is walked (its folders watched as they are
        // reached), and its parents listed for its place.
        TCollected found;
        if (watcher) watcher->Add(folder);
        WalkPictureFolder(IncludeTrailingPathDelimiter(folder), test, found.Out, Ticket, [&](const std::string& F) {
            if (watcher) watcher->Add(F);
        });
        auto listings = std::make_shared<const std::map<std::string, TListing>>(ListingsUpTo(root, ExtractFileDir(folder)));
        if (Ticket.Cancelled()) return;
        port->Post([watch, root, folder, listings, pictures = std::move(found.Paths)](TFormMein& W) {
            if (watch != W.FWatchNo) return;
            auto& items = W.Show.Playlist.Items();
            W.ApplyPlaylistChange(PlaylistInsertTree(items, root, folder, pictures, CachedLister(listings)));
        });
    });
}

void TFormMein::ReWalk() {
    const uint64_t watch = FWatchNo;
    if (FWatchKind != TFillKind::Folder) return;
    FWatchLane->Submit([watch, port = FPort, root = FWatchRoot, watcher = FWatcher,
                        test = PictureTest](const TWorkTicket& Ticket) {
        TCollected found;
        WalkPictureFolder(IncludeTrailingPathDelimiter(root), test, found.Out, Ticket, [&](const std::string& F) {
            if (watcher) watcher->Add(F);
        });
        if (Ticket.Cancelled()) return;
        port->Post([watch, pictures = std::move(found.Paths)](TFormMein& W) mutable {
            if (watch != W.FWatchNo) return;
            W.Show.ReplaceKeepingPlace(std::move(pictures));
            if (W.Show.Halted && W.Show.Playlist.Count() > 0 && !W.FRootGone) W.Show.Resume();
        });
    });
}

void TFormMein::CreateWatchTimers() {
    FWatchLane = std::make_unique<TWorkLane>();
    FRootCheck = new QTimer(this);
    FRootCheck->setInterval(kRootCheckMs);
    QObject::connect(FRootCheck, &QTimer::timeout, this, [this] { Guarded([this] { CheckRootBack(); }); });
    FReWalkTimer = new QTimer(this);
    FReWalkTimer->setInterval(ReWalkMs);
    QObject::connect(FReWalkTimer, &QTimer::timeout, this, [this] { Guarded([this] { ReWalk(); }); });
    FDropSettle = new QTimer(this);
    FDropSettle->setSingleShot(true);
    FDropSettle->setInterval(400);
    QObject::connect(FDropSettle, &QTimer::timeout, this, [this] { Guarded([this] { SearchDropAgain(); }); });
}

void TFormMein::SearchDropAgain() {
    if (FWatchKind != TFillKind::Drop) return;
    const uint64_t watch = FWatchNo;
    FWatchLane->Submit([watch, port = FPort, names = FDropNames, watcher = FWatcher](const TWorkTicket& Ticket) {
        TCollected found;
        SearchDrop(
            names, [](std::string_view P) { return IsFolder(std::string(P)); },
            [](std::string_view P) { return IsImageFile(P); }, found.Out, Ticket,
            [&](const std::string& F) {
                if (watcher) watcher->Add(F);
            });
        if (Ticket.Cancelled()) return;
        port->Post([watch, paths = std::move(found.Paths)](TFormMein& W) mutable {
            if (watch != W.FWatchNo) return;
            W.Show.ReplaceKeepingPlace(std::move(paths));
            if (W.Show.Halted && W.Show.Playlist.Count() > 0) W.Show.Resume();
        });
    });
}

void TFormMein::RootGone() {
    if (FRootGone) return;
    FRootGone = true;
    // Nothing of the list can be read now: the show halts, once, with the
    // message of a folder without pictures, and the folder is looked for.
    Show.Playlist.Clear();
    if (FPrepare) FPrepare->Forget();
    FRootCheck->start();
    Show.fumeinafail("ファイルがみつかりませんでした");
}

void TFormMein::CheckRootBack() {
    if (!FRootGone) {
        FRootCheck->stop();
        return;
    }
    // A look that has not come back means the share still does not answer:
    // it is not asked again meanwhile.
    if (FRootProbe && !FRootProbe->load()) return;
    const uint64_t watch = FWatchNo;
    auto done = std::make_shared<std::atomic<bool>>(false);
    FRootProbe = done;
    FWatchLane->Submit([watch, port = FPort, root = FWatchRoot, done](const TWorkTicket&) {
        // Back when it is a folder with something in it (an empty mount
        // point is a stick not yet back).
        const bool back = FolderExists(root) && !ListFolderAsWalked(root, true).empty();
        done->store(true);
        if (!back) return;
        port->Post([watch](TFormMein& W) {
            if (watch != W.FWatchNo || !W.FRootGone) return;
            W.FRootGone = false;
            W.FRootCheck->stop();
            W.fail_set();
        });
    });
}

}  // namespace lv
