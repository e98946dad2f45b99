// TFindFirstLoop walks the entries of one wildcard pattern; TFindFile
// searches a folder, or the whole tree below it breadth-first, for entries
// matching a wildcard, filters them by time, size and attributes, and reports
// each through OnFind with the folder it was found in.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Classes.h"
#include "FindFirst.h"

namespace lv {

LV_EXCEPTION(EFindFirstLoopCancel, Exception);

using TFindFirstLoopOnFind = std::function<void(TObject* Sender, const TFindData& FindData, bool& Cancel)>;

class TFindFirstLoop : public TComponent {
public:
    explicit TFindFirstLoop(TComponent* AOwner);
    const char* ClassName() const override { return "TFindFirstLoop"; }

    const std::string& Path() const { return FPath; }
    // Ignored while the loop is busy.
    void SetPath(const std::string& Value);
    bool ExceptionOnCancel() const { return FExceptionOnCancel; }
    void SetExceptionOnCancel(bool Value) { FExceptionOnCancel = Value; }
    bool Busy() const { return FBusy; }
    // How much of each record the listing fills (Full unless a user needs
    // less and wants the speed).
    TFindDetail Detail() const { return FDetail; }
    void SetDetail(TFindDetail Value) { FDetail = Value; }

    TFindFirstLoopOnFind OnFind;

    // 0 when every entry was handed out (a folder that cannot be listed
    // counts as empty), 1223 when the handler cancelled, otherwise the
    // system's error code.
    virtual uint32_t Enumerate();

private:
    std::string FPath;
    bool FExceptionOnCancel = false;
    bool FBusy = false;
    TFindDetail FDetail = TFindDetail::Full;
};

enum TFindFileCondition : uint8_t {
    fcLastWriteTime = 0,
    fcCreationTime = 1,
    fcLastAccessTime = 2,
    fcSize = 3,
    fcReadOnly = 4,
    fcHidden = 5,
    fcSystem = 6,
    fcDirectory = 7,
    fcArchive = 8,
};

// A set of conditions (bit n for the condition of value n).
class TFindFileConditions {
public:
    constexpr TFindFileConditions() = default;
    constexpr TFindFileConditions(std::initializer_list<TFindFileCondition> l) {
        for (auto c : l) FBits = static_cast<uint16_t>(FBits | (1u << c));
    }
    constexpr bool Contains(TFindFileCondition c) const { return (FBits >> c) & 1u; }
    constexpr void Include(TFindFileCondition c) { FBits = static_cast<uint16_t>(FBits | (1u << c)); }
    constexpr void Exclude(TFindFileCondition c) { FBits = static_cast<uint16_t>(FBits & ~(1u << c)); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint16_t Bits() const { return FBits; }
    constexpr bool operator==(const TFindFileConditions&) const = default;

private:
    uint16_t FBits = 0;
};

using TFindFileOnFind = std::function<void(TObject* Sender, const TFindData& FindData,
                                           const std::string& CurrentDir, bool& Cancel)>;

class TFindFile : public TComponent {
public:
    explicit TFindFile(TComponent* AOwner);
    ~TFindFile() override;
    const char* ClassName() const override { return "TFindFile"; }

    // Time bounds as packed local FAT date-times. Writing 0 to a From bound
    // stores the earliest packed date-time, to a To bound the latest.
    int32_t FromLastWriteTime() const { return GetTime(FFromLastWrite); }
    void SetFromLastWriteTime(int32_t Value) { SetTime(FFromLastWrite, Value, MinDosDateTime); }
    int32_t ToLastWriteTime() const { return GetTime(FToLastWrite); }
    void SetToLastWriteTime(int32_t Value) { SetTime(FToLastWrite, Value, MaxDosDateTime); }
    int32_t FromCreationTime() const { return GetTime(FFromCreation); }
    void SetFromCreationTime(int32_t Value) { SetTime(FFromCreation, Value, MinDosDateTime); }
    int32_t ToCreationTime() const { return GetTime(FToCreation); }
    void SetToCreationTime(int32_t Value) { SetTime(FToCreation, Value, MaxDosDateTime); }
    int32_t FromLastAccessTime() const { return GetTime(FFromLastAccess); }
    void SetFromLastAccessTime(int32_t Value) { SetTime(FFromLastAccess, Value, MinDosDateTime); }
    int32_t ToLastAccessTime() const { return GetTime(FToLastAccess); }
    void SetToLastAccessTime(int32_t Value) { SetTime(FToLastAccess, Value, MaxDosDateTime); }

    int32_t MinSize() const { return FMinSize; }
    void SetMinSize(int32_t Value) { FMinSize = Value; }
    int32_t MaxSize() const { return FMaxSize; }
    void SetMaxSize(int32_t Value) { FMaxSize = Value; }

    bool AttrReadOnly() const { return FAttrReadOnly; }
    void SetAttrReadOnly(bool Value) { FAttrReadOnly = Value; }
    bool AttrArchive() const { return FAttrArchive; }
    void SetAttrArchive(bool Value) { FAttrArchive = Value; }
    bool AttrDirectory() const { return FAttrDirectory; }
    void SetAttrDirectory(bool Value) { FAttrDirectory = Value; }
    bool AttrHidden() const { return FAttrHidden; }
    void SetAttrHidden(bool Value) { FAttrHidden = Value; }
    bool AttrSystem() const { return FAttrSystem; }
    void SetAttrSystem(bool Value) { FAttrSystem = Value; }

    TFindFileConditions Conditions() const { return FConditions; }
    void SetConditions(TFindFileConditions Value) { FConditions = Value; }

    const std::string& BaseDir() const { return FBaseDir; }
    // A value shorter than 2 bytes is ignored, except the root "/", which is
    // kept as "" (as a drive root loses its delimiter); a final path
    // delimiter that is not the second byte of a double-byte character is
    // removed.
    void SetBaseDir(const std::string& Value);
    bool SearchSubDir() const { return FSearchSubDir; }
    void SetSearchSubDir(bool Value);
    const std::string& FileMask() const { return FFileMask; }
    void SetFileMask(const std::string& Value) { FFileMask = Value; }
    const std::string& DirMask() const { return FDirMask; }
    void SetDirMask(const std::string& Value) { FDirMask = Value; }

    TFindFileOnFind OnFind;

    // How much of each record the finder reads for its reports. Full (the
    // default) hands OnFind complete records. KindOnly hands it names and
    // kinds alone (see FindFirst.h) and saves one inode query per entry, for
    // handlers that read no more than the name; a time, size or read-only
    // condition still gets complete records.
    TFindDetail FileDetail() const { return FFileDetail; }
    void SetFileDetail(TFindDetail Value) { FFileDetail = Value; }

    // 0 when done, 1223 when a handler cancelled, otherwise the system's
    // error code. Exceptions of OnFind pass out.
    virtual uint32_t Run();
    void Loaded() override;

    // Folders of the last recursive run, in the order they were searched.
    const std::vector<std::string>& DirectoryQueue() const { return FDirectoryQueue; }

    // The folder that stands for the system folder default of BaseDir.
    static const char* const SystemFolder;

protected:
    virtual void HandleFileEntry(TObject* Sender, const TFindData& FindData, bool& Cancel);
    virtual void HandleDirEntry(TObject* Sender, const TFindData& FindData, bool& Cancel);

private:
    enum class TTest : uint8_t { LastWrite, Creation, LastAccess, Size, Attributes };
    static int32_t GetTime(const FILETIME& Utc);
    static void SetTime(FILETIME& Utc, int32_t Value, int32_t ZeroMeans);
    uint32_t RunFlat();
    uint32_t RunRecursive();
    bool Passes(const TFindData& fd) const;

    FILETIME FFromLastWrite, FToLastWrite, FFromCreation, FToCreation, FFromLastAccess, FToLastAccess;
    int32_t FMinSize = 0;
    int32_t FMaxSize = 2147483647;
    bool FAttrReadOnly = false, FAttrArchive = false, FAttrDirectory = false, FAttrHidden = false,
         FAttrSystem = false;
    TFindFileConditions FConditions;
    std::string FBaseDir;
    bool FSearchSubDir = false;
    std::string FFileMask = "*.*";
    std::string FDirMask = "*.*";
    TFindDetail FFileDetail = TFindDetail::Full;

    TFindFirstLoop* FFileLoop;  // owned as components
    TFindFirstLoop* FDirLoop;
    std::vector<std::string> FDirectoryQueue;
    std::string FCurrentDir;
    uint32_t (TFindFile::*FRunner)() = &TFindFile::RunFlat;
    struct TPassRecord;
    TPassRecord* FRecord = nullptr;  // the entry pass's listing, while one is kept
    std::vector<TTest> FTests;
    uint32_t FMustBeSet = 0, FMustBeClear = 0;
};

}  // namespace lv
