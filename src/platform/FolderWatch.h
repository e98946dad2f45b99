// TFolderWatch: watches a folder tree for pictures that come and go, with
// one inotify watch per folder. The owner adds the folders as its walk
// reaches them (and as new ones appear), polls Fd() for readability and
// calls Read(), which turns what the kernel queued into events with full
// paths. Paths are bytes, as the file system holds them.
//
// What the owner hears:
// - FileReady: a file was written and closed, moved in, or linked in. A
//   file still being copied is not ready: the first bytes of a copy make no
//   event, only its end does. A file written again is ready again (the
//   owner loads it afresh).
// - FileGone: a file was deleted or moved out of the watched folders.
// - FolderAppeared: a folder was made or moved in (Link: it is a link to a
//   folder). The owner walks it and adds its folders.
// - FolderGone: a folder was deleted, moved out or unmounted; its watch and
//   the watches below it are dropped here. A mount point that was unmounted
//   is also reported as appeared again when a folder is left under it.
// - Renamed: Path became NewPath, both in the watched folders (a move from
//   one watched folder to another, or a rename). For a folder the watches
//   of it and below it go on under the new path.
// - RootGone: the root was deleted, moved or unmounted; every watch is
//   dropped. The owner halts and walks afresh when the root is back.
// - Overflow: the kernel's queue was full and events were lost; the
//   watches stay, and the owner re-walks to learn what changed.
//
// A move is a pair of kernel records (moved-from, moved-to) with one
// cookie; a pair seen within one Read() becomes one Renamed. A moved-from
// whose partner is not there is taken as a move out of the tree.
//
// The watch limit (fs.inotify.max_user_watches, or the maximum given to the
// constructor) refuses a folder with LimitReached; LimitReached() then
// stays true, so the owner says so once, and the refused folders are kept
// in Unwatched() for the owner's occasional re-walk.
//
// Not thread-safe: one owner calls everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace lv {

enum class TFolderEventKind { FileReady, FileGone, FolderAppeared, FolderGone, Renamed, RootGone, Overflow };

struct TFolderEvent {
    TFolderEventKind Kind = TFolderEventKind::Overflow;
    std::string Path;     // empty for Overflow
    std::string NewPath;  // Renamed only
    bool IsFolder = false;  // Renamed: a folder (or a link to one) was renamed; true for the folder kinds
    bool Link = false;      // FolderAppeared, FileReady: the new entry is a symbolic link
    bool operator==(const TFolderEvent&) const = default;
};

enum class TWatchResult {
    Added,
    AlreadyWatched,  // this folder (the same inode, under this or another path) has a watch
    LimitReached,    // the watch limit: the folder is kept in Unwatched()
    NotAFolder,
    Failed,          // missing, no access, or no inotify instance
};

class TFolderWatch {
public:
    // MaxWatches: a limit of our own below the system's (0: the system's only).
    explicit TFolderWatch(size_t MaxWatches = 0);
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // The non-blocking descriptor to poll; -1 when inotify is not available.
    int Fd() const { return FFd; }

    // Drops every watch and watches Root, the top of the tree.
    TWatchResult SetRoot(const std::string& Root);
    const std::string& Root() const { return FRoot; }
    // Watches a folder below the root (as the walk reaches it).
    TWatchResult Add(const std::string& Folder);
    // Drops the watches of Folder and every folder below it.
    void Remove(const std::string& Folder);
    // Drops everything (the root included).
    void Clear();

    // Reads every pending kernel record (without blocking) into events.
    std::vector<TFolderEvent> Read();

    size_t Count() const { return FWdOf.size(); }
    bool Watched(const std::string& Folder) const;
    bool LimitReached() const { return FLimitReached; }
    // Folders refused for the limit and not watched since, in byte order.
    const std::set<std::string>& Unwatched() const { return FUnwatched; }

private:
    using TPathMap = std::map<std::string, int>;  // folder -> watch
    void Forget(TPathMap::iterator It);
    void DropTree(const std::string& Folder);
    void RenameTree(const std::string& From, const std::string& To);
    bool ReadRecords(std::vector<char>& Buf);

    int FFd = -1;
    size_t FMax = 0;
    bool FLimitReached = false;
    bool FMaskCreate = true;  // the kernel knows IN_MASK_CREATE
    std::string FRoot;
    int FRootWd = -1;
    TPathMap FWdOf;
    std::unordered_map<int, TPathMap::iterator> FPathOf;  // watch -> its entry of FWdOf
    std::set<std::string> FUnwatched;
};

}  // namespace lv
