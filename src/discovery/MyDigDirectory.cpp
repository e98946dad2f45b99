#include "MyDigDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "FindFirst.h"
#include "Messages.h"

namespace lv {

namespace {
// Closes a listing on every way out of a folder, an exception included.
struct TListingCloser {
    HFIND Search;
    ~TListingCloser() { FindClose(Search); }
};

bool IsDots(std::string_view name) { return name == "." || name == ".."; }
}  // namespace

TMyDigDirectory::TMyDigDirectory(TComponent* AOwner) : TComponent(AOwner) { SetFileMask("*.*"); }

TMyDigDirectory::~TMyDigDirectory() = default;

void TMyDigDirectory::SetFileMask(const std::string& Value) {
    const std::string text = Value.empty() ? std::string("*.*") : Value;
    if (FMask && text == FFileMask) return;
    try {
        auto mask = std::make_unique<TMask>(text);
        FMask = std::move(mask);
        FFileMask = text;
    } catch (const EMaskException&) {
        // A bad mask leaves the one in force.
    }
}

void TMyDigDirectory::Execute() {
    if (!FFollowLinks) {
        Dig(Root, 0);
        return;
    }
    // A walk inside a walk (a handler that starts another one) has its own
    // set of folders; the outer one gets its own back afterwards.
    auto outer = std::move(FVisited);
    FVisited.clear();
    struct TRestore {
        TMyDigDirectory& Self;
        decltype(FVisited)& Outer;
        ~TRestore() { Self.FVisited = std::move(Outer); }
    } restore{*this, outer};
    if (!Root.empty()) FirstVisit(Root);
    Dig(Root, 0);
}

bool TMyDigDirectory::FirstVisit(const std::string& Path) {
    struct statx sx {};
    // A folder that cannot be looked at cannot be listed either: it is
    // reported as the walk without links would report it, and gives nothing.
    if (statx(AT_FDCWD, Path.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) return true;
    const TFolderId id{(static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor, sx.stx_ino};
    return FVisited.insert(id).second;
}

void TMyDigDirectory::Dig(const std::string& Folder, int32_t Level) {
    // An empty folder name would make "/" of it, the root of everything:
    // there is nothing sensible to walk, so it lists as empty.
    if (Folder.empty()) return;
    const std::string path = IncludeTrailingPathDelimiter(Folder);
    TFindData fd;
    // Only names and kinds are read here, so the listing need not look at
    // every inode.
    const bool follow = FFollowLinks;
    const HFIND search = FindFirstFileExA(path + "*.*", TFindDetail::KindOnly, fd,
                                          follow ? TFindLinks::Folders : TFindLinks::LeaveOutFolders);
    if (search == INVALID_HANDLE_VALUE) return;
    TListingCloser closer{search};
    // One buffer for the full paths of this folder's entries.
    std::string entry = path;
    do {
        ProcessMessages();
        const std::string_view name(fd.cFileName);
        if (IsDots(name)) continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entry.resize(path.size());
            entry += name;
            if (follow && !FirstVisit(entry)) continue;
            if (OnFound) OnFound(entry, false, Level, FDigDir, FCancel);
            if (FCancel) break;
            if (FDigDir) Dig(entry, Level + 1);
        } else if (follow && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;  // a dangling link: nothing to show
        } else if (FMask && FMask->Matches(name)) {
            if (OnFound) {
                entry.resize(path.size());
                entry += name;
                OnFound(entry, true, Level, FDigDir, FCancel);
            }
            if (FCancel) break;
        }
    } while (FindNextFileA(search, fd));
}

}  // namespace lv
