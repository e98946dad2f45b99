#include "FillJobs.h"

#include "MyDigDirectory.h"
#include "SysUtils.h"

namespace lv {

void TFillBatcher::Add(std::string Path) {
    FBatch.Paths.push_back(std::move(Path));
    if (!FSentAny || FBatch.Paths.size() >= BatchSize || std::chrono::steady_clock::now() - FLast >= MaxDelay)
        Flush();
}

void TFillBatcher::SetImageFolder(std::string Folder) { FBatch.ImageFolder = std::move(Folder); }

void TFillBatcher::Boundary() {
    if (!FBatch.Paths.empty()) Flush();
}

void TFillBatcher::Flush() {
    if (FBatch.Paths.empty() && FBatch.ImageFolder.empty()) return;
    FSentAny = FSentAny || !FBatch.Paths.empty();
    FLast = std::chrono::steady_clock::now();
    TFillBatch out = std::move(FBatch);
    FBatch = {};
    FSend(std::move(out));
}

void WalkPictureFolder(const std::string& Root, const TPathTest& Accept, TFillBatcher& Out, const TWorkTicket& Ticket,
                       const std::function<void(const std::string& Folder)>& OnFolder) {
    TMyDigDirectory walker(nullptr);
    walker.Root = Root;
    walker.SetFollowLinks(true);
    walker.SetDigDir(true);
    walker.SetCancel(false);
    walker.SetFileMask("*.*");
    walker.OnFound = [&](const std::string& Path, bool IsFile, int32_t, bool&, bool& Cancel) {
        if (Ticket.Cancelled()) {
            Cancel = true;
            return;
        }
        if (!IsFile) {
            Out.Boundary();
            if (OnFolder) OnFolder(Path);
        } else if (Accept(Path)) {
            Out.Add(Path);
        }
    };
    walker.Execute();
    Out.Flush();
}

void SearchDrop(const std::vector<std::string>& Names, const TPathTest& IsFolder, const TPathTest& Accept,
                TFillBatcher& Out, const TWorkTicket& Ticket,
                const std::function<void(const std::string& Folder)>& OnFolder) {
    TFindFile finder(nullptr);
    LoadFindFile1FormSettings(finder);
    finder.OnFind = [&](TObject*, const TFindData& FindData, const std::string& CurrentDir, bool& Cancel) {
        if (Ticket.Cancelled()) {
            Cancel = true;
            return;
        }
        std::string path = CurrentDir + PathDelim + FindData.cFileName;
        if (FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Out.Boundary();
            if (OnFolder) OnFolder(path);
        }
        Out.Add(std::move(path));
    };
    for (const std::string& name : Names) {
        if (Ticket.Cancelled()) break;
        if (IsFolder(name)) {
            finder.SetBaseDir(name);
            // The picture folder is this one from now on, even while its
            // search is still held by a slow folder.
            Out.SetImageFolder(finder.BaseDir());
            Out.Flush();
            finder.SetFileMask("*.*");
            finder.Run();
            Out.Boundary();
        } else if (Accept(name)) {
            Out.SetImageFolder(ExtractFilePath(name));
            Out.Add(name);
        }
    }
    Out.Flush();
}

// The settings the window's FindFile1 is made with, then the after-loading
// notification: all From bounds 2020-04-19 00:00, all To bounds 2020-04-20
// 00:00, sizes 0..2147483647, no attributes, no conditions, the home folder
// (the drive root of the design) as BaseDir, the whole tree, "*.jpg", "*.*";
// and, since the handler reads nothing but the name, records of names and
// kinds only (FileDetail KindOnly).
void LoadFindFile1FormSettings(TFindFile& Finder) {
    constexpr int32_t From = 1351811072;  // 2020-04-19 00:00
    constexpr int32_t To = 1351876608;    // 2020-04-20 00:00
    Finder.SetFromLastWriteTime(From);
    Finder.SetToLastWriteTime(To);
    Finder.SetFromCreationTime(From);
    Finder.SetToCreationTime(To);
    Finder.SetFromLastAccessTime(From);
    Finder.SetToLastAccessTime(To);
    Finder.SetMinSize(0);
    Finder.SetMaxSize(2147483647);
    Finder.SetAttrReadOnly(false);
    Finder.SetAttrArchive(false);
    Finder.SetAttrDirectory(false);
    Finder.SetAttrHidden(false);
    Finder.SetAttrSystem(false);
    Finder.SetConditions({});
    Finder.SetBaseDir(HomeFolder());
    Finder.SetSearchSubDir(true);
    Finder.SetFileMask("*.jpg");
    Finder.SetDirMask("*.*");
    // The main window's handler reads the names alone: no inode query per
    // entry (conditions that need one still get complete records).
    Finder.SetFileDetail(TFindDetail::KindOnly);
    Finder.Loaded();
}

}  // namespace lv
