// The thumbnail cache: small JPEG renderings of loaded pictures kept in one
// file, keyed by the picture's path and stamped with its file date, so that
// a fitted picture can be shown again without decoding the source.
//
// The cache file (integers 32-bit little-endian; dates 64-bit doubles, days
// since 1899-12-30, the fraction the time of day, local time):
//
//   0  magic 127        4  version 103     8  application name, 10 bytes,
//   18 two zero bytes   20 entry count     24 entries, back to back
//
// An entry is a 56-byte record (name length, reserved, data size, thumbnail
// width and height, 4 unused bytes, time written, source file date, source
// file size, source width and height, reserved), then the picture's path
// (name length bytes), then the thumbnail (data size bytes of JPEG).
//
// No Qt here: the cache reads bytes that anyone may have written, so it is
// tested and fuzzed in the sanitizer build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "SysUtils.h"

namespace lv {

LV_EXCEPTION(EThumbError, Exception);

namespace msg {
inline constexpr const char* NotThumbFile = "%s\r\n  はサムネイルファイルではありません";
}

// The values of the cache entry being written or just read.
struct TThumbEntry {
    int32_t Reserved = 0;
    int32_t DataSize = 0;
    int32_t ThumbWidth = 0;
    int32_t ThumbHeight = 0;
    double WrittenTime = 0;
    double FileDate = 0;
    int32_t FileSize = 0;
    int32_t SrcWidth = 0;
    int32_t SrcHeight = 0;
    int32_t Reserved2 = 0;
};

// Where the cache file lives.
enum class TPathType { iptFree = 0, iptApp = 1, iptFolder = 2, iptWin = 3, iptTemp = 4 };
using enum TPathType;

// The cache file's header as last read or written.
struct TThumbHeader {
    int32_t Magic = 0;
    int32_t Version = 0;
    char AppName[10] = {};
    int32_t Count = 0;
};

// Where one entry of the cache file lies, learnt while scanning or writing.
struct TThumbIndexEntry {
    int64_t Offset = 0;
    std::string Path;
    double FileDate = 0;
    int64_t EndOffset = 0;  // just past the entry's data
};

// What tells one cache file from another of the same path: its creation
// time and, where the file system keeps none, its inode.
struct TThumbFileStamp {
    int64_t Creation = 0;  // nanoseconds since 1970; 0 when unknown
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TThumbFileStamp&) const = default;
};

class TThumb : public TPersistent {
public:
    static constexpr int32_t Magic = 127;
    static constexpr int32_t Version = 103;
    static constexpr int HeaderSize = 24;
    static constexpr int RecordSize = 56;
    static constexpr size_t AppNameSize = 10;
    // Bounds for what a record may announce: a path no longer than any file
    // system allows, a thumbnail no larger than a fitted picture can make.
    static constexpr int32_t MaxNameLength = 32768;
    static constexpr int32_t MaxDataSize = 64 * 1024 * 1024;

    TThumb();
    ~TThumb() override;
    TThumb(const TThumb&) = delete;
    TThumb& operator=(const TThumb&) = delete;
    const char* ClassName() const override { return "TThumb"; }

    // --- published properties
    const std::string& AppName() const { return FAppName; }
    // Keeps at most 10 bytes, never cutting a character in two.
    void SetAppName(const std::string& Value);
    // Folder of the cache file for iptFree.
    const std::string& Path() const { return FPath; }
    void SetPath(const std::string& Value) { FPath = Value; }
    // Cache file name; empty: the executable's name with ".dat".
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }
    TPathType PathType() const { return FPathType; }
    void SetPathType(TPathType Value) { FPathType = Value; }
    bool Active() const { return FActive; }
    // On: the next operation opens the file and keeps it open. Off: closes it.
    void SetActive(bool Value);

    // --- the current entry: set before WriteEntry, filled by ReadEntry
    TThumbEntry Entry;

    // --- operations
    // True when a current thumbnail of AFILENAME was copied into STREAM
    // (positioned at 0) and Entry holds its record. A thumbnail whose
    // picture changed since is removed from the cache.
    virtual bool ReadEntry(const std::string& AFileName, TStream& Stream);
    // Appends an entry for AFILENAME built from Entry and the whole of STREAM,
    // creating the cache file when it is missing. A file that is not a cache
    // file is left alone.
    virtual void WriteEntry(const std::string& AFileName, TStream& Stream);
    // Rewrites the cache without AFILENAME's entries (names compared without
    // regard to case); true when one was found. Raises EThumbError when the
    // file is not a cache file.
    bool DeleteEntry(const std::string& AFileName);
    // The cache file's path for the picture AFILENAME.
    std::string CachePath(const std::string& AFileName) const;

    // --- inspection
    const TThumbHeader& Header() const { return FHeader; }
    const std::vector<TThumbIndexEntry>& Index() const { return FIndex; }

    // The picture's file date as the cache stores it (local time), or the
    // current time when the file cannot be read.
    static double PictureDate(const std::string& AFileName);

private:
    bool Open(const std::string& AFileName, bool ForWrite);
    void Close();
    void CloseUnlessActive();
    void AddDescriptor(int64_t Offset, const std::string& APath, double FileDate, int64_t EndOffset);
    void WriteHeader(TStream& S, int32_t Count) const;

    std::string FAppName;
    std::string FPath;
    std::string FFileName;
    TPathType FPathType = iptFree;
    bool FActive = false;
    std::unique_ptr<TFileStream> FStream;
    std::string FOpenPath;  // the path held open while Active
    TThumbHeader FHeader;
    std::vector<TThumbIndexEntry> FIndex;
    std::string FIndexPath;  // the cache file the index was built for
    TThumbFileStamp FIndexStamp;
};

}  // namespace lv
