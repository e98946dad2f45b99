// TMyDigDirectory: walks a folder tree depth-first and reports every
// sub-folder and every file whose name matches a mask. It lets waiting
// user-interface events through for every entry, so a stop button works
// while it runs, and it can be stopped from outside (SetCancel) or from the
// handler (its Cancel argument).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "Classes.h"
#include "Masks.h"

namespace lv {

// Path: the walked folder with a trailing delimiter, then the entry name.
// IsFile: false for a sub-folder. Level: 0 for entries directly in Root.
// DigDir and Cancel are the walker's own flags: a change stays in force.
using TFoundEvent =
    std::function<void(const std::string& Path, bool IsFile, int32_t Level, bool& DigDir, bool& Cancel)>;

class TMyDigDirectory : public TComponent {
public:
    explicit TMyDigDirectory(TComponent* AOwner);
    ~TMyDigDirectory() override;
    const char* ClassName() const override { return "TMyDigDirectory"; }

    // A user sets both before each walk; a set Cancel stays until then.
    bool Cancel() const { return FCancel; }
    void SetCancel(bool Value) { FCancel = Value; }
    void SetDigDir(bool Value) { FDigDir = Value; }

    // Off (the default): links to folders are left out of the walk, links to
    // files are taken as the files they point to, and a dangling link is
    // taken as a file of its own name. On: links to folders are walked as
    // folders (under the link's path), each real folder (device and inode)
    // at most once per walk, Root included, so a loop of links or a link to
    // an ancestor ends; a folder reached a second time is neither reported
    // nor entered. Dangling links are passed over.
    bool FollowLinks() const { return FFollowLinks; }
    void SetFollowLinks(bool Value) { FFollowLinks = Value; }

    const std::string& FileMask() const { return FFileMask; }
    // "" stands for "*.*". A text that is not a valid mask is ignored and the
    // previous mask stays.
    void SetFileMask(const std::string& Value);

    std::string Root;
    TFoundEvent OnFound;

    // Walks Root at level 0. Resets neither flag. An exception of the
    // handler ends the walk and passes on; listings are closed on the way.
    void Execute();

protected:
    virtual void Dig(const std::string& Folder, int32_t Level);

private:
    // Whether the folder at Path is one this walk has not been in yet; it
    // is then remembered.
    bool FirstVisit(const std::string& Path);

    struct TFolderId {
        uint64_t Dev, Ino;
        bool operator==(const TFolderId&) const = default;
    };
    struct TFolderIdHash {
        size_t operator()(const TFolderId& Id) const { return Id.Ino * 0x9E3779B97F4A7C15ull ^ Id.Dev; }
    };
    std::unordered_set<TFolderId, TFolderIdHash> FVisited;
    bool FFollowLinks = false;
    std::string FFileMask;
    std::unique_ptr<TMask> FMask;
    bool FCancel = false;
    bool FDigDir = false;
};

}  // namespace lv
