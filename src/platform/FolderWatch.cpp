#include "FolderWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace lv {

namespace {

#ifndef IN_MASK_CREATE
constexpr uint32_t IN_MASK_CREATE = 0x10000000;
#endif

// What a folder's watch listens for. Files are taken when their writer
// closes them (not when they are created: a copy still running is not a
// picture yet), or when they are moved in; folders when they are made.
constexpr uint32_t WatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Folder paths keep no trailing delimiter, except "/" itself.
std::string Normal(std::string Path) {
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    return Path;
}

std::string Join(const std::string& Folder, std::string_view Name) {
    std::string p = Folder;
    if (p.empty() || p.back() != '/') p += '/';
    p += Name;
    return p;
}

// What is below Folder starts with this.
std::string TreePrefix(const std::string& Folder) { return Folder.back() == '/' ? Folder : Folder + '/'; }

bool IsFolderNow(const std::string& Path) {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One kernel record, its name copied out.
struct TRecord {
    int Wd;
    uint32_t Mask;
    uint32_t Cookie;
    std::string Name;
};

}  // namespace

TFolderWatch::TFolderWatch(size_t MaxWatches) : FMax(MaxWatches) { FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

TFolderWatch::~TFolderWatch() {
    if (FFd >= 0) close(FFd);  // the kernel drops the watches with it
}

TWatchResult TFolderWatch::SetRoot(const std::string& Root) {
    Clear();
    if (Root.empty()) return TWatchResult::Failed;
    FRoot = Normal(Root);
    const TWatchResult r = Add(FRoot);
    if (r == TWatchResult::Added) FRootWd = FWdOf.at(FRoot);
    return r;
}

TWatchResult TFolderWatch::Add(const std::string& Folder) {
    if (FFd < 0 || Folder.empty()) return TWatchResult::Failed;
    const std::string path = Normal(Folder);
    if (FWdOf.count(path)) return TWatchResult::AlreadyWatched;
    auto refuse = [&] {
        FLimitReached = true;
        FUnwatched.insert(path);
        return TWatchResult::LimitReached;
    };
    if (FMax && FWdOf.size() >= FMax) return refuse();
    int wd = inotify_add_watch(FFd, path.c_str(), WatchMask | (FMaskCreate ? IN_MASK_CREATE : 0));
    if (wd < 0 && errno == EINVAL && FMaskCreate) {
        // A kernel before 4.18: without the flag a second path to a folder
        // already watched gets the same watch back, which is caught below.
        FMaskCreate = false;
        wd = inotify_add_watch(FFd, path.c_str(), WatchMask);
    }
    if (wd < 0) {
        switch (errno) {
            case ENOSPC:
                return refuse();
            case EEXIST:
                return TWatchResult::AlreadyWatched;
            case ENOTDIR:
                return TWatchResult::NotAFolder;
            default:
                return TWatchResult::Failed;
        }
    }
    if (FPathOf.count(wd)) return TWatchResult::AlreadyWatched;
    FUnwatched.erase(path);
    FPathOf[wd] = FWdOf.emplace(path, wd).first;
    return TWatchResult::Added;
}

bool TFolderWatch::Watched(const std::string& Folder) const { return FWdOf.count(Normal(Folder)) != 0; }

void TFolderWatch::Forget(TPathMap::iterator It) {
    // The kernel may have dropped the watch already (the folder went);
    // then this fails and changes nothing.
    inotify_rm_watch(FFd, It->second);
    if (It->second == FRootWd) FRootWd = -1;
    FPathOf.erase(It->second);
    FWdOf.erase(It);
}

// The folder itself and every path that starts with it and a delimiter:
// "/a/b" takes "/a/b/c" but not "/a/bc" (which sorts between the two).
template <typename TOrdered, typename TFn>
static void ForTree(TOrdered& Set, const std::string& Folder, TFn Fn) {
    auto key = [](auto it) -> const std::string& {
        if constexpr (requires { it->first; }) return it->first;
        else return *it;
    };
    if (auto it = Set.find(Folder); it != Set.end()) Fn(it);
    const std::string prefix = TreePrefix(Folder);
    for (auto it = Set.lower_bound(prefix); it != Set.end() && key(it).starts_with(prefix);) Fn(it++);
}

void TFolderWatch::DropTree(const std::string& Folder) {
    ForTree(FWdOf, Folder, [this](TPathMap::iterator it) { Forget(it); });
    ForTree(FUnwatched, Folder, [this](std::set<std::string>::iterator it) { FUnwatched.erase(it); });
}

void TFolderWatch::RenameTree(const std::string& From, const std::string& To) {
    std::vector<TPathMap::node_type> moved;
    ForTree(FWdOf, From, [&](TPathMap::iterator it) { moved.push_back(FWdOf.extract(it)); });
    for (auto& node : moved) {
        node.key() = To + node.key().substr(From.size());
        const int wd = node.mapped();
        auto res = FWdOf.insert(std::move(node));
        if (res.inserted) {
            FPathOf[wd] = res.position;
        } else {
            // A watched folder already had that name (it was replaced by
            // the move): the kernel keeps both watches, we keep the one
            // that is still reachable under the name.
            inotify_rm_watch(FFd, res.position->second);
            FPathOf.erase(res.position->second);
            res.position->second = wd;
            FPathOf[wd] = res.position;
        }
    }
    std::vector<std::string> names;
    ForTree(FUnwatched, From, [&](std::set<std::string>::iterator it) {
        names.push_back(To + it->substr(From.size()));
        FUnwatched.erase(it);
    });
    FUnwatched.insert(names.begin(), names.end());
}

void TFolderWatch::Remove(const std::string& Folder) {
    if (!Folder.empty()) DropTree(Normal(Folder));
}

void TFolderWatch::Clear() {
    while (!FWdOf.empty()) Forget(FWdOf.begin());
    FUnwatched.clear();
    FRoot.clear();
    FRootWd = -1;
    FLimitReached = false;
}

// Appends every byte the kernel has for us to Buf. False on an error that
// is not "nothing more now".
bool TFolderWatch::ReadRecords(std::vector<char>& Buf) {
    // A buffer for many records at once; one record is at most the header
    // and a name of NAME_MAX bytes with its terminator, far below this.
    constexpr size_t Chunk = 64 * 1024;
    for (;;) {
        const size_t at = Buf.size();
        Buf.resize(at + Chunk);
        const ssize_t n = read(FFd, Buf.data() + at, Chunk);
        if (n <= 0) {
            Buf.resize(at);
            if (n < 0 && errno == EINTR) continue;
            return n == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
        }
        Buf.resize(at + static_cast<size_t>(n));
    }
}

std::vector<TFolderEvent> TFolderWatch::Read() {
    std::vector<TFolderEvent> events;
    if (FFd < 0) return events;
    std::vector<char> buf;
    std::vector<TRecord> records;
    size_t parsed = 0;
    auto parse = [&] {
        // Every length in a record is checked against what was read before
        // it is used.
        while (buf.size() - parsed >= sizeof(inotify_event)) {
            inotify_event head;
            std::memcpy(&head, buf.data() + parsed, sizeof head);
            const size_t rest = buf.size() - parsed - sizeof head;
            if (head.len > rest) break;  // cannot happen with whole records; never read past them
            const char* name = buf.data() + parsed + sizeof head;
            records.push_back({head.wd, head.mask, head.cookie, std::string(name, strnlen(name, head.len))});
            parsed += sizeof head + head.len;
        }
    };
    ReadRecords(buf);
    parse();
    // The two halves of a move are queued together; should the reading
    // have come between them, the second is a moment away.
    if (!records.empty() && (records.back().Mask & IN_MOVED_FROM)) {
        pollfd p{FFd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            ReadRecords(buf);
            parse();
        }
    }

    // The moved-to half of each cookie, to pair the moved-from halves with.
    std::unordered_map<uint32_t, size_t> movedTo;
    for (size_t i = 0; i < records.size(); ++i)
        if ((records[i].Mask & IN_MOVED_TO) && records[i].Cookie) movedTo.emplace(records[i].Cookie, i);
    std::vector<bool> used(records.size(), false);

    std::unordered_set<std::string> gone;  // folders reported gone in this read
    auto folderGone = [&](const std::string& path) {
        DropTree(path);
        if (gone.insert(path).second) events.push_back({TFolderEventKind::FolderGone, path, {}, true, false});
    };
    auto rootGone = [&] {
        events.push_back({TFolderEventKind::RootGone, FRoot, {}, true, false});
        const std::string root = FRoot;
        Clear();
        FRoot = root;  // kept, so the owner knows what to wait for
    };
    // A new entry that is not a folder by the record: a link to a folder is
    // a folder to the owner that follows links.
    auto arrived = [&](const std::string& path, bool isDir) {
        if (isDir) {
            events.push_back({TFolderEventKind::FolderAppeared, path, {}, true, false});
            return;
        }
        struct stat st {};
        const bool link = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (link && IsFolderNow(path))
            events.push_back({TFolderEventKind::FolderAppeared, path, {}, true, true});
        else
            events.push_back({TFolderEventKind::FileReady, path, {}, false, link});
    };

    for (size_t i = 0; i < records.size(); ++i) {
        if (used[i]) continue;
        const TRecord& r = records[i];
        if (r.Mask & IN_Q_OVERFLOW) {
            events.push_back({TFolderEventKind::Overflow, {}, {}, false, false});
            continue;
        }
        const auto at = FPathOf.find(r.Wd);
        if (at == FPathOf.end()) continue;  // a watch dropped before this record was read
        const std::string folder = at->second->first;
        const bool isRoot = r.Wd == FRootWd;

        if (r.Mask & (IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (isRoot) {
                rootGone();
            } else if (r.Mask & IN_IGNORED) {
                // The kernel dropped a watch on its own, with no word of
                // the folder going: the folder joins those the owner looks
                // at now and then.
                const bool there = IsFolderNow(folder);
                Forget(at->second);
                if (there) FUnwatched.insert(folder);
            } else if (r.Mask & IN_UNMOUNT) {
                // What was mounted here is gone; what the folder holds
                // beneath the mount is there again.
                folderGone(folder);
                if (IsFolderNow(folder)) events.push_back({TFolderEventKind::FolderAppeared, folder, {}, true, false});
            } else if (r.Mask & IN_MOVE_SELF) {
                // A move inside the tree has renamed it already (its parent's
                // records come first); a folder reached through a link that
                // was moved away is not where the link points any more.
                if (!IsFolderNow(folder)) folderGone(folder);
            } else {
                folderGone(folder);
            }
            continue;
        }
        if (r.Name.empty()) continue;
        const std::string path = Join(folder, r.Name);
        const bool isDir = (r.Mask & IN_ISDIR) != 0;
        // A link to a folder that we followed is a folder to us.
        const bool watchedFolder = !isDir && FWdOf.count(path);

        if (r.Mask & IN_MOVED_FROM) {
            const auto to = r.Cookie ? movedTo.find(r.Cookie) : movedTo.end();
            if (to != movedTo.end() && to->second > i && !used[to->second]) {
                used[to->second] = true;
                const TRecord& t = records[to->second];
                const auto toAt = FPathOf.find(t.Wd);
                if (toAt != FPathOf.end()) {
                    const std::string newPath = Join(toAt->second->first, t.Name);
                    const bool folderMove = isDir || watchedFolder;
                    if (folderMove) RenameTree(path, newPath);
                    events.push_back({TFolderEventKind::Renamed, path, newPath, folderMove, false});
                    continue;
                }
            }
            if (isDir || watchedFolder)
                folderGone(path);
            else
                events.push_back({TFolderEventKind::FileGone, path, {}, false, false});
        } else if (r.Mask & IN_MOVED_TO) {
            arrived(path, isDir);
        } else if (r.Mask & IN_DELETE) {
            if (isDir || watchedFolder)
                folderGone(path);
            else
                events.push_back({TFolderEventKind::FileGone, path, {}, false, false});
        } else if (r.Mask & IN_CREATE) {
            if (isDir) {
                events.push_back({TFolderEventKind::FolderAppeared, path, {}, true, false});
                continue;
            }
            // A plain new file waits for its writer to close it. A link, or
            // a second name of a file that exists (a hard link), is whole
            // at once: no close will follow.
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) arrived(path, false);
        } else if (r.Mask & IN_CLOSE_WRITE) {
            if (!isDir) events.push_back({TFolderEventKind::FileReady, path, {}, false, false});
        }
    }
    return events;
}

}  // namespace lv
