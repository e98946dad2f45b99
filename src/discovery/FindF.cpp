#include "FindF.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CodePage.h"
#include "DateTime.h"
#include "Messages.h"

namespace lv {

namespace {
struct TSearchCloser {
    HFIND Search;
    ~TSearchCloser() { FindClose(Search); }
};

struct TBusyGuard {
    bool& Busy;
    ~TBusyGuard() { Busy = false; }
};

bool IsDots(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }
}  // namespace

// ---------------------------------------------------------------------------
// TFindFirstLoop

TFindFirstLoop::TFindFirstLoop(TComponent* AOwner) : TComponent(AOwner) {}

void TFindFirstLoop::SetPath(const std::string& Value) {
    if (!FBusy) FPath = Value;
}

uint32_t TFindFirstLoop::Enumerate() {
    if (!OnFind) return ERROR_SUCCESS;
    FBusy = true;
    TBusyGuard busy{FBusy};
    TFindData fd;
    const HFIND search = FindFirstFileExA(FPath, FDetail, fd);
    // A folder that is missing or cannot be read counts as empty.
    if (search == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
    TSearchCloser closer{search};

    bool cancel = false;
    OnFind(this, fd, cancel);
    if (cancel) {
        if (FExceptionOnCancel) throw EFindFirstLoopCancel("TFindFirstLoop Cancelled");
        return ERROR_CANCELLED;
    }
    while (FindNextFileA(search, fd)) {
        cancel = false;
        OnFind(this, fd, cancel);
        if (cancel) {
            if (FExceptionOnCancel) throw EFindFirstLoopCancel("Search Canceled");
            return ERROR_CANCELLED;
        }
    }
    const uint32_t result = GetLastError();
    return result == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : result;
}

// ---------------------------------------------------------------------------
// TFindFile

// What the entry pass listed of one folder: names and attributes, enough to
// hand the folder pass the same entries without reading the folder again.
struct TFindFile::TPassRecord {
    struct TItem {
        uint32_t Attributes;
        uint32_t Offset;
        uint32_t Length;
    };
    std::string Names;
    std::vector<TItem> Items;
    void Add(const TFindData& fd) {
        const size_t len = std::strlen(fd.cFileName);
        Items.push_back({fd.dwFileAttributes, static_cast<uint32_t>(Names.size()), static_cast<uint32_t>(len)});
        Names.append(fd.cFileName, len);
    }
};

// Stands for the Windows folder: a system folder that every machine has.
const char* const TFindFile::SystemFolder = "/usr";

TFindFile::TFindFile(TComponent* AOwner) : TComponent(AOwner) {
    FFileLoop = new TFindFirstLoop(this);
    FFileLoop->OnFind = [this](TObject* Sender, const TFindData& fd, bool& Cancel) {
        if (FRecord) FRecord->Add(fd);
        HandleFileEntry(Sender, fd, Cancel);
    };
    FDirLoop = new TFindFirstLoop(this);
    FDirLoop->OnFind = [this](TObject* Sender, const TFindData& fd, bool& Cancel) {
        HandleDirEntry(Sender, fd, Cancel);
    };
    // The folder pass reads nothing but names and the directory bit.
    FDirLoop->SetDetail(TFindDetail::KindOnly);

    const TDateTime today = Date();
    const int32_t from = DateTimeToFileDate(today), to = DateTimeToFileDate(today + 1);
    SetFromLastWriteTime(from);
    SetToLastWriteTime(to);
    SetFromCreationTime(from);
    SetToCreationTime(to);
    SetFromLastAccessTime(from);
    SetToLastAccessTime(to);
    FBaseDir = SystemFolder;
    SetSearchSubDir(false);
}

TFindFile::~TFindFile() = default;

int32_t TFindFile::GetTime(const FILETIME& Utc) {
    FILETIME local;
    uint16_t date = 0, time = 0;
    if (!FileTimeToLocalFileTime(Utc, local) || !FileTimeToDosDateTime(local, date, time)) return 0;
    return static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
}

void TFindFile::SetTime(FILETIME& Utc, int32_t Value, int32_t ZeroMeans) {
    if (Value == 0) Value = ZeroMeans;
    const uint32_t v = static_cast<uint32_t>(Value);
    FILETIME local, utc;
    // A packed value whose fields are out of range (month 13, hour 25...)
    // names no time at all; the bound keeps its value.
    if (!DosDateTimeToFileTime(static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v), local)) return;
    if (!LocalFileTimeToFileTime(local, utc)) return;
    Utc = utc;
}

void TFindFile::SetBaseDir(const std::string& Value) {
    // The root is this platform's drive root: kept without its delimiter,
    // which the search patterns put back ("" + "/" + "*.*").
    if (Value.size() == 1 && Value[0] == PathDelim) {
        FBaseDir.clear();
        return;
    }
    if (Value.size() < 2) return;
    std::string v = Value;
    // The final delimiter goes unless it is the second byte of a double-byte
    // character (Shift-JIS names may end in such a byte).
    if (v.back() == PathDelim && !IsTrailByteAt(ActiveCodePage(), v, v.size() - 1)) v.pop_back();
    FBaseDir = std::move(v);
}

void TFindFile::SetSearchSubDir(bool Value) {
    FSearchSubDir = Value;
    FRunner = Value ? &TFindFile::RunRecursive : &TFindFile::RunFlat;
}

void TFindFile::Loaded() {
    TComponent::Loaded();
    SetSearchSubDir(FSearchSubDir);
}

uint32_t TFindFile::Run() {
    if (!OnFind) return ERROR_SUCCESS;
    FTests.clear();
    if (FConditions.Contains(fcLastWriteTime)) FTests.push_back(TTest::LastWrite);
    if (FConditions.Contains(fcCreationTime)) FTests.push_back(TTest::Creation);
    if (FConditions.Contains(fcLastAccessTime)) FTests.push_back(TTest::LastAccess);
    if (FConditions.Contains(fcSize)) FTests.push_back(TTest::Size);
    if (FConditions.Contains(fcReadOnly) || FConditions.Contains(fcHidden) || FConditions.Contains(fcSystem) ||
        FConditions.Contains(fcDirectory) || FConditions.Contains(fcArchive))
        FTests.push_back(TTest::Attributes);

    FMustBeSet = FMustBeClear = 0;
    auto mask = [this](TFindFileCondition c, uint32_t bit, bool required) {
        if (FConditions.Contains(c)) (required ? FMustBeSet : FMustBeClear) |= bit;
    };
    mask(fcArchive, FILE_ATTRIBUTE_ARCHIVE, FAttrArchive);
    mask(fcDirectory, FILE_ATTRIBUTE_DIRECTORY, FAttrDirectory);
    mask(fcHidden, FILE_ATTRIBUTE_HIDDEN, FAttrHidden);
    mask(fcReadOnly, FILE_ATTRIBUTE_READONLY, FAttrReadOnly);
    mask(fcSystem, FILE_ATTRIBUTE_SYSTEM, FAttrSystem);

    const bool needInodes = FConditions.Contains(fcLastWriteTime) || FConditions.Contains(fcCreationTime) ||
                            FConditions.Contains(fcLastAccessTime) || FConditions.Contains(fcSize) ||
                            FConditions.Contains(fcReadOnly);
    FFileLoop->SetDetail(needInodes ? TFindDetail::Full : FFileDetail);

    return (this->*FRunner)();
}

uint32_t TFindFile::RunFlat() {
    // A flat search started from a handler of a recursive one keeps out of
    // that one's record.
    TPassRecord* const outer = FRecord;
    FRecord = nullptr;
    struct TRestore {
        TPassRecord*& Slot;
        TPassRecord* Value;
        ~TRestore() { Slot = Value; }
    } restore{FRecord, outer};
    FCurrentDir = FBaseDir;
    FFileLoop->SetPath(FCurrentDir + PathDelim + FFileMask);
    return FFileLoop->Enumerate();
}

uint32_t TFindFile::RunRecursive() {
    FDirectoryQueue.clear();
    FDirectoryQueue.push_back(FBaseDir);
    // When both passes use the same mask they list the same entries, so the
    // folder pass takes them from the entry pass instead of reading the
    // folder a second time. It still sees every entry in listing order, one
    // waiting-events call each, exactly as from its own listing.
    const bool samePattern = FFileMask == FDirMask;
    TPassRecord record;
    TPassRecord* const outer = FRecord;  // a search started from a handler keeps its own
    struct TRestore {
        TPassRecord*& Slot;
        TPassRecord* Value;
        ~TRestore() { Slot = Value; }
    } restore{FRecord, outer};

    // Breadth-first: the queue grows at its end while it is worked through.
    for (size_t i = 0; i < FDirectoryQueue.size(); ++i) {
        FCurrentDir = FDirectoryQueue[i];
        record.Names.clear();
        record.Items.clear();
        FRecord = samePattern ? &record : nullptr;
        FFileLoop->SetPath(FCurrentDir + PathDelim + FFileMask);
        const uint32_t r = FFileLoop->Enumerate();
        FRecord = outer;
        if (r) return r;
        if (samePattern) {
            TFindData fd;
            for (const auto& item : record.Items) {
                fd.dwFileAttributes = item.Attributes;
                std::memcpy(fd.cFileName, record.Names.data() + item.Offset, item.Length);
                fd.cFileName[item.Length] = 0;
                bool cancel = false;
                HandleDirEntry(FDirLoop, fd, cancel);
                if (cancel) return ERROR_CANCELLED;
            }
        } else {
            FDirLoop->SetPath(FCurrentDir + PathDelim + FDirMask);
            if (const uint32_t r2 = FDirLoop->Enumerate()) return r2;
        }
    }
    return ERROR_SUCCESS;
}

bool TFindFile::Passes(const TFindData& fd) const {
    auto inRange = [](const FILETIME& t, const FILETIME& from, const FILETIME& to) {
        return CompareFileTime(from, t) <= 0 && CompareFileTime(t, to) <= 0;
    };
    for (const TTest t : FTests) {
        switch (t) {
            case TTest::LastWrite:
                if (!inRange(fd.ftLastWriteTime, FFromLastWrite, FToLastWrite)) return false;
                break;
            case TTest::Creation:
                if (IsZeroFileTime(fd.ftCreationTime) || !inRange(fd.ftCreationTime, FFromCreation, FToCreation))
                    return false;
                break;
            case TTest::LastAccess:
                if (IsZeroFileTime(fd.ftLastAccessTime) ||
                    !inRange(fd.ftLastAccessTime, FFromLastAccess, FToLastAccess))
                    return false;
                break;
            case TTest::Size: {
                // The low half alone, as the record's size is tested; in 64
                // bits so that no bound can overflow the comparison.
                const int64_t size = fd.nFileSizeLow;
                if (size < FMinSize || size > FMaxSize) return false;
                break;
            }
            case TTest::Attributes:
                if ((fd.dwFileAttributes & FMustBeSet) != FMustBeSet || (fd.dwFileAttributes & FMustBeClear) != 0)
                    return false;
                break;
        }
    }
    return true;
}

void TFindFile::HandleFileEntry(TObject*, const TFindData& FindData, bool& Cancel) {
    ProcessMessages();
    if (IsDots(FindData.cFileName)) return;
    if (!Passes(FindData)) return;
    if (OnFind) OnFind(this, FindData, FCurrentDir, Cancel);
}

void TFindFile::HandleDirEntry(TObject*, const TFindData& FindData, bool&) {
    ProcessMessages();
    if (!(FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsDots(FindData.cFileName)) return;
    std::string dir = FCurrentDir;
    dir += PathDelim;
    dir += FindData.cFileName;
    FDirectoryQueue.push_back(std::move(dir));
}

}  // namespace lv
