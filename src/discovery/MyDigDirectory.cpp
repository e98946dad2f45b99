#include "MyDigDirectory.h"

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

void TMyDigDirectory::Execute() { Dig(Root, 0); }

void TMyDigDirectory::Dig(const std::string& Folder, int32_t Level) {
    // An empty folder name would make "/" of it, the root of everything:
    // there is nothing sensible to walk, so it lists as empty.
    if (Folder.empty()) return;
    const std::string path = IncludeTrailingPathDelimiter(Folder);
    TFindData fd;
    // Only names and kinds are read here, so the listing need not look at
    // every inode.
    const HFIND search = FindFirstFileExA(path + "*.*", TFindDetail::KindOnly, fd);
    if (search == INVALID_HANDLE_VALUE) return;
    TListingCloser closer{search};
    do {
        ProcessMessages();
        const std::string_view name(fd.cFileName);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (IsDots(name)) continue;
            std::string sub = path;
            sub += name;
            if (OnFound) OnFound(sub, false, Level, FDigDir, FCancel);
            if (FCancel) break;
            if (FDigDir) Dig(sub, Level + 1);
        } else if (!IsDots(name) && FMask && FMask->Matches(name)) {
            if (OnFound) {
                std::string file = path;
                file += name;
                OnFound(file, true, Level, FDigDir, FCancel);
            }
            if (FCancel) break;
        }
    } while (FindNextFileA(search, fd));
}

}  // namespace lv
