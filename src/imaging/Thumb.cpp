/*
 * Reads and writes the thumbnail cache file, a header followed by entries appended back to back,
 * each made of a fixed record, the picture's path and the thumbnail bytes. Open checks or creates
 * the header, and it keeps the in-memory index of entry offsets only while the file's stamp still
 * matches. ReadEntry and WriteEntry extend that index as they scan, and DeleteEntry rewrites the
 * file through a temporary copy. With Active set the stream stays open between calls; otherwise
 * each operation closes it on the way out.
 */
#include "Thumb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteOrder.h"
#include "CodePage.h"
#include "DateTime.h"

namespace lv {

namespace {

// Stores the double's bit pattern as two little-endian 32-bit halves, low half first, which is the
// byte order GetDouble reads back with one 64-bit little-endian load.
void PutDouble(uint8_t* p, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    PutLE32(p, static_cast<uint32_t>(u));
    PutLE32(p + 4, static_cast<uint32_t>(u >> 32));
}

double GetDouble(const uint8_t* p) {
    const uint64_t u = GetLE64(p);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// One entry's 56-byte record.
struct TRecord {
    int32_t NameLength = 0;
    TThumbEntry E;
};

// The record is zeroed first, so bytes 20 to 23, which no field covers, are always written as
// zero.
void EncodeRecord(const TRecord& R, uint8_t* p) {
    std::memset(p, 0, TThumb::RecordSize);
    PutLE32(p + 0, R.NameLength);
    PutLE32(p + 4, R.E.Reserved);
    PutLE32(p + 8, R.E.DataSize);
    PutLE32(p + 12, R.E.ThumbWidth);
    PutLE32(p + 16, R.E.ThumbHeight);
    PutDouble(p + 24, R.E.WrittenTime);
    PutDouble(p + 32, R.E.FileDate);
    PutLE32(p + 40, R.E.FileSize);
    PutLE32(p + 44, R.E.SrcWidth);
    PutLE32(p + 48, R.E.SrcHeight);
    PutLE32(p + 52, R.E.Reserved2);
}

// The offsets mirror EncodeRecord, and bytes 20 to 23 are not read.
TRecord DecodeRecord(const uint8_t* p) {
    TRecord r;
    r.NameLength = GetLES32(p + 0);
    r.E.Reserved = GetLES32(p + 4);
    r.E.DataSize = GetLES32(p + 8);
    r.E.ThumbWidth = GetLES32(p + 12);
    r.E.ThumbHeight = GetLES32(p + 16);
    r.E.WrittenTime = GetDouble(p + 24);
    r.E.FileDate = GetDouble(p + 32);
    r.E.FileSize = GetLES32(p + 40);
    r.E.SrcWidth = GetLES32(p + 44);
    r.E.SrcHeight = GetLES32(p + 48);
    r.E.Reserved2 = GetLES32(p + 52);
    return r;
}

// Reads one entry's record and name at the stream's position. False at the
// end of the file and for a record whose name or data would run past it (a
// truncated or damaged tail holds no more entries).
bool ReadRecord(TStream& S, int64_t FileSize, TRecord& R, std::string& Name) {
    uint8_t buf[TThumb::RecordSize];
    const int64_t at = S.Position();
    // The whole record must fit between the position and FILESIZE; a negative position reported by
    // the stream also ends the scan.
    if (at < 0 || FileSize - at < TThumb::RecordSize) return false;
    S.ReadBuffer(buf, sizeof buf);
    R = DecodeRecord(buf);
    // The lengths are bounded before anything is allocated, so a damaged record cannot ask for a
    // huge or negative name buffer.
    if (R.NameLength < 0 || R.NameLength > TThumb::MaxNameLength) return false;
    if (R.E.DataSize < 0 || R.E.DataSize > TThumb::MaxDataSize) return false;
    const int64_t rest = FileSize - at - TThumb::RecordSize;
    // The sum is taken in 64 bits so two large 32-bit values cannot wrap. For example, a record at
    // 24 in a 100-byte file leaves rest = 100 - 24 - 56 = 20, so a 12-byte name with 10 bytes of
    // data (22) is rejected.
    if (int64_t{R.NameLength} + R.E.DataSize > rest) return false;
    Name.assign(static_cast<size_t>(R.NameLength), '\0');
    // Only the name is read, which leaves the stream at the start of the data for the caller to
    // copy or skip.
    if (R.NameLength > 0) S.ReadBuffer(Name.data(), R.NameLength);
    return true;
}

bool RegularFile(const std::string& P) {
    struct stat st;
    return ::stat(P.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The birth time counts only when statx reports it. The device number packs major into the high 32
// bits and minor into the low 32. When statx fails the stamp stays all zero.
TThumbFileStamp StampOf(const std::string& P) {
    TThumbFileStamp s;
    struct statx sx {};
    if (statx(AT_FDCWD, P.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_INO, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME) s.Creation = sx.stx_btime.tv_sec * int64_t{1000000000} + sx.stx_btime.tv_nsec;
        s.Device = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
        s.Inode = sx.stx_ino;
    }
    return s;
}

int32_t PictureSize(const std::string& P) {
    struct stat st;
    if (::stat(P.c_str(), &st) != 0) return 0;
    // The record holds 32 bits; nothing reads the size back.
    return static_cast<int32_t>(std::min<int64_t>(st.st_size, INT32_MAX));
}

std::string NotThumbMessage(const std::string& P) { return FormatMsg(msg::NotThumbFile, {P}); }

}  // namespace

// ---------------------------------------------------------------------------

TThumb::TThumb() = default;

TThumb::~TThumb() { Close(); }

// The modification time goes to FILETIME, then to local time (UTC is kept when that conversion
// fails), then to a date value. ReadEntry compares this value exactly with the stored FileDate, so
// any change of mtime makes a thumbnail stale.
double TThumb::PictureDate(const std::string& AFileName) {
    struct stat st;
    if (::stat(AFileName.c_str(), &st) != 0) return Now();
    const FILETIME utc = UnixTimeToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    FILETIME local;
    if (!FileTimeToLocalFileTime(utc, local)) local = utc;
    return FileTimeToDateTime(local);
}

void TThumb::SetAppName(const std::string& Value) {
    if (Value == FAppName) return;
    if (Value.size() <= AppNameSize) {
        FAppName = Value;
        return;
    }
    // Whole characters only: a double-byte character that would straddle
    // the 10th byte is left out.
    size_t keep = 0;
    while (keep < AppNameSize) {
        // The max with 1 keeps the loop moving when CharLength reports 0. For example, with nine
        // single-byte characters followed by a two-byte one, keep reaches 9, then 9 + 2 > 10
        // breaks, so 9 bytes are kept.
        const size_t n = std::max<size_t>(1, CharLength(Value, keep));
        if (keep + n > AppNameSize) break;
        keep += n;
    }
    FAppName = Value.substr(0, keep);
}

void TThumb::SetActive(bool Value) {
    if (Value == FActive) return;
    FActive = Value;
    // Turning Active off forgets the held path and closes the stream, so the next operation opens
    // the file afresh.
    if (!Value) {
        FOpenPath.clear();
        Close();
    }
}

// Only the stream is dropped; the header and the index stay for the next Open to reuse or discard.
void TThumb::Close() { FStream.reset(); }

void TThumb::CloseUnlessActive() {
    if (!FActive) Close();
}

// With iptFolder the cache sits beside each picture, so pictures in different folders use
// different cache files. For example, FFileName "thumbs" with iptFree and FPath "/x" gives
// "/x/thumbs.dat".
std::string TThumb::CachePath(const std::string& AFileName) const {
    std::string folder;
    switch (FPathType) {
        case iptFree: folder = IncludeTrailingPathDelimiter(FPath); break;
        case iptApp: folder = ExtractFilePath(ApplicationExeName()); break;
        case iptFolder: folder = ExtractFilePath(AFileName); break;
        case iptWin: {
            // This platform has no Windows folder; the user's cache folder
            // ($XDG_CACHE_HOME, else ~/.cache) is the per-machine, writable
            // place that plays its part.
            const char* xdg = std::getenv("XDG_CACHE_HOME");
            const char* home = std::getenv("HOME");
            std::string dir = xdg && *xdg ? xdg : std::string(home ? home : "") + PathDelim + ".cache";
            folder = ExcludeTrailingPathDelimiter(dir) + PathDelim;
            break;
        }
        case iptTemp: {
            // "TEMP" is always set on Windows; here it seldom is, so TMPDIR
            // and then /tmp stand in rather than the root folder.
            const char* env = std::getenv("TEMP");
            if (!env || !*env) env = std::getenv("TMPDIR");
            std::string dir = env && *env ? env : "/tmp";
            if (dir.size() > 255) dir.resize(255);
            folder = ExcludeTrailingPathDelimiter(dir) + PathDelim;
            break;
        }
    }
    if (!FFileName.empty()) {
        std::string name = folder + FFileName;
        if (ExtractFileExt(FFileName).empty()) name += ".dat";
        return name;
    }
    return folder + ChangeFileExt(ExtractFileName(ApplicationExeName()), ".dat");
}

void TThumb::WriteHeader(TStream& S, int32_t Count) const {
    // These are the header bytes after the magic: version, the name zero-padded to 10 bytes, two
    // zero bytes, then the count. The caller writes the magic first or positions the stream at 4.
    uint8_t h[HeaderSize - 4] = {};
    PutLE32(h, Version);
    std::memcpy(h + 4, FAppName.data(), std::min(FAppName.size(), AppNameSize));
    PutLE32(h + 16, Count);
    S.WriteBuffer(h, sizeof h);
}

bool TThumb::Open(const std::string& AFileName, bool ForWrite) {
    const std::string path = CachePath(AFileName);
    // Already open on this path while Active: the stream, header and index are reused untouched.
    if (FActive && FStream && FOpenPath == path) return true;
    Close();
    // A file kept open serves reads and writes alike.
    if (FActive) ForWrite = true;
    try {
        if (FileExists(path)) {
            // A pipe or device named like the cache would block or never end.
            if (!RegularFile(path)) throw EFOpenError(FormatMsg(msg::FOpenError, {path}));
            FStream = std::make_unique<TFileStream>(path, ForWrite ? TFileMode::fmOpenReadWrite : TFileMode::fmOpenRead);
            uint8_t h[HeaderSize];
            const int64_t got = FStream->Read(h, HeaderSize);
            // A short header counts as an empty cache only when it is too short to hold the magic
            // or begins with it. A 10-byte file starting with anything else falls through to the
            // magic check and is rejected.
            if (got < HeaderSize && (got < 4 || GetLES32(h) == Magic)) {
                // A cache cut short before its header was complete (a crash
                // right after it was made) holds nothing: reads find nothing,
                // and a write starts it afresh rather than failing for ever.
                if (!ForWrite) throw EReadError(msg::ReadError);
                FStream->SetSize(0);
                FStream->SetPosition(0);
                uint8_t m[4];
                PutLE32(m, Magic);
                FStream->WriteBuffer(m, 4);
                WriteHeader(*FStream, 0);
                FHeader = TThumbHeader{};
                FHeader.Magic = Magic;
                FIndex.clear();
                FIndexPath.clear();
                FIndexStamp = {};
                if (FActive) FOpenPath = path;
                return true;
            }
            if (GetLES32(h) != Magic) throw EThumbError(NotThumbMessage(path));
            FHeader.Magic = Magic;
            FHeader.Version = GetLES32(h + 4);
            std::memcpy(FHeader.AppName, h + 8, sizeof FHeader.AppName);
            FHeader.Count = GetLES32(h + 20);
            const TThumbFileStamp stamp = StampOf(path);
            // A file replaced under the same path has a different stamp, so its stale offsets are
            // dropped rather than followed.
            if (FIndexPath != path || !(FIndexStamp == stamp)) {
                FIndex.clear();
                FIndexPath = path;
                FIndexStamp = stamp;
            }
        } else {
            // Reading a missing cache is a miss, not an error, and no file is created.
            if (!ForWrite) return false;
            FStream = std::make_unique<TFileStream>(path, TFileMode::fmCreate);
            // The whole header at once: a file left by a crash right now is
            // an empty cache, not a broken one.
            uint8_t m[4];
            PutLE32(m, Magic);
            FStream->WriteBuffer(m, 4);
            WriteHeader(*FStream, 0);
            FHeader = TThumbHeader{};
            FHeader.Magic = Magic;
            FIndex.clear();
            FIndexPath.clear();
            FIndexStamp = {};
        }
    } catch (const std::exception&) {
        // Every failure ends here: not a regular file, a wrong magic, or an open error. WriteEntry
        // then does nothing and ReadEntry misses.
        Close();
        return false;
    }
    if (FActive) FOpenPath = path;
    return true;
}

void TThumb::AddDescriptor(int64_t Offset, const std::string& APath, double FileDate, int64_t EndOffset) {
    // A path already listed with the same date is not added twice, so rescanning the same records
    // leaves the index unchanged.
    if (APath.empty()) return;
    for (const auto& d : FIndex)
        if (d.Path == APath && d.FileDate == FileDate) return;
    FIndex.push_back({Offset, APath, FileDate, EndOffset});
}

bool TThumb::ReadEntry(const std::string& AFileName, TStream& Stream) {
    if (!Open(AFileName, false)) return false;
    const double d = PictureDate(AFileName);

    bool found = false;
    bool hinted = false;
    int64_t hint = 0;
    // The index lookup compares paths exactly, while the scan below compares them without regard
    // to case.
    for (const auto& desc : FIndex) {
        if (desc.Path != AFileName) continue;
        if (desc.FileDate != d) {
            // The picture changed since its thumbnail was made.
            DeleteEntry(AFileName);
            return false;
        }
        found = true;
        hint = desc.Offset;
        break;
    }
    // When the index holds fewer entries than the header counts, the scan resumes just past the
    // last indexed entry instead of at the header.
    if (!found && !FIndex.empty() && static_cast<int64_t>(FIndex.size()) < FHeader.Count) {
        hinted = true;
        hint = FIndex.back().EndOffset;
    }

    bool hit = false;
    TRecord rec;
    int64_t recAt = 0;
    try {
        const int64_t size = FStream->Size();
        if (found || hinted) {
            // An offset outside the header-to-end range, for example from a file that has since
            // shrunk, is treated as a miss.
            if (hint < HeaderSize || hint >= size) {
                CloseUnlessActive();
                return false;
            }
            FStream->SetPosition(hint);
        } else if (static_cast<int64_t>(FIndex.size()) >= FHeader.Count) {
            CloseUnlessActive();
            return false;
        } else {
            FStream->SetPosition(HeaderSize);
        }
        // After a jump to a known offset, the first record read is already in the index, so it is
        // not added again.
        bool skipAdd = found;
        std::string name;
        while (true) {
            recAt = FStream->Position();
            if (!ReadRecord(*FStream, size, rec, name)) break;
            // For example, a record at 24 with a 20-byte name and 1000 bytes of data ends at 24 +
            // 56 + 20 + 1000 = 1100, where the next record starts.
            const int64_t end = recAt + RecordSize + rec.NameLength + rec.E.DataSize;
            if (SameText(name, AFileName)) {
                hit = true;
                break;
            }
            if (!skipAdd) AddDescriptor(recAt, name, rec.E.FileDate, end);
            skipAdd = false;
            FStream->SetPosition(end);
        }
        if (!hit) {
            CloseUnlessActive();
            return false;
        }
        // Entries reached by scanning get the same exact date check that indexed ones get above.
        if (rec.E.FileDate != d) {
            DeleteEntry(AFileName);
            return false;
        }
        // The thumbnail is appended at STREAM's current position, anything after it is cut off,
        // and the stream is rewound to 0.
        const int64_t start = Stream.Position();
        if (rec.E.DataSize > 0) Stream.CopyFrom(*FStream, rec.E.DataSize);
        Stream.SetSize(start + rec.E.DataSize);
        Stream.SetPosition(0);
        Entry = rec.E;
        // Entries reached through the index are already listed there; only scanned hits are added.
        if (!found) AddDescriptor(recAt, AFileName, rec.E.FileDate, recAt + RecordSize + rec.NameLength + rec.E.DataSize);
    } catch (const EStreamError&) {
        // The file changed or shrank under us: nothing cached.
        Close();
        FOpenPath.clear();
        return false;
    }
    CloseUnlessActive();
    return true;
}

void TThumb::WriteEntry(const std::string& AFileName, TStream& Stream) {
    if (!Open(AFileName, true)) return;
    // The new entry goes right after the last whole entry. A file whose tail
    // was cut by a crash, or whose header miscounts its entries, would hide
    // everything appended after the damage, so the damage is cut off and the
    // header counts what is really there. When the index already describes
    // the whole file, no scan is needed.
    const int64_t size = FStream->Size();
    // The index's last end offset is where the new entry should go, provided the index and header
    // agree with the file.
    int64_t at = FIndex.empty() ? HeaderSize : FIndex.back().EndOffset;
    int32_t entries = static_cast<int32_t>(FIndex.size());
    if (entries != FHeader.Count || at != size) {
        at = HeaderSize;
        entries = 0;
        FStream->SetPosition(HeaderSize);
        TRecord rec;
        std::string name;
        while (ReadRecord(*FStream, size, rec, name)) {
            const int64_t end = at + RecordSize + rec.NameLength + rec.E.DataSize;
            // A record is added only when the index holds exactly the records before it, which
            // keeps the index in file order.
            if (static_cast<int32_t>(FIndex.size()) == entries) AddDescriptor(at, name, rec.E.FileDate, end);
            ++entries;
            at = end;
            FStream->SetPosition(at);
        }
        // For example, if three whole records end at 2000 in a 2100-byte file that claims five,
        // the file is cut to 2000 and the header will say 4.
        if (at < size) FStream->SetSize(at);
    }
    const int32_t count = entries + 1;
    // The header, already counting the new entry, is rewritten before the entry is appended.
    FStream->SetPosition(4);
    WriteHeader(*FStream, count);
    FHeader.Version = Version;
    std::memset(FHeader.AppName, 0, sizeof FHeader.AppName);
    std::memcpy(FHeader.AppName, FAppName.data(), std::min(FAppName.size(), AppNameSize));
    FHeader.Count = count;
    FStream->SetPosition(at);

    TRecord rec;
    rec.NameLength = static_cast<int32_t>(AFileName.size());
    rec.E = Entry;
    const int64_t dataSize = Stream.Size();
    // The size is clamped to 32 bits, and only that many bytes are copied below.
    rec.E.DataSize = static_cast<int32_t>(std::min<int64_t>(dataSize, INT32_MAX));
    rec.E.WrittenTime = Now();
    // This date is the value ReadEntry will later compare exactly with the picture's current date.
    rec.E.FileDate = PictureDate(AFileName);
    rec.E.FileSize = PictureSize(AFileName);
    uint8_t buf[RecordSize];
    EncodeRecord(rec, buf);
    FStream->WriteBuffer(buf, sizeof buf);
    // The path is stored as given; lookups compare it without regard to case.
    FStream->WriteBuffer(AFileName.data(), rec.NameLength);
    if (rec.E.DataSize > 0) {
        Stream.SetPosition(0);
        FStream->CopyFrom(Stream, rec.E.DataSize);
    }
    // The index is extended only when it already covered every earlier entry, so its offsets stay
    // in file order.
    if (count == static_cast<int32_t>(FIndex.size()) + 1)
        AddDescriptor(at, AFileName, rec.E.FileDate, at + RecordSize + rec.NameLength + rec.E.DataSize);
    CloseUnlessActive();
}

bool TThumb::DeleteEntry(const std::string& AFileName) {
    // Active is dropped during the rewrite so no stream holds the file. It is restored on every
    // way out, including when an exception is rethrown.
    const bool wasActive = FActive;
    SetActive(false);
    Close();
    const std::string path = CachePath(AFileName);
    bool result = false;
    if (RegularFile(path)) {
        const std::string work = ChangeFileExt(path, ".~tmp");
        // The index survives the rewrite only when it described this very file.
        const bool indexValid = FIndexPath == path && FIndexStamp == StampOf(path);
        int32_t kept = 0;
        try {
            TFileStream src(path, TFileMode::fmOpenRead);
            TFileStream dst(work, TFileMode::fmCreate);
            uint8_t h[HeaderSize];
            // A file that is not a cache raises EThumbError to the caller after the work file is
            // removed. A short header makes ReadBuffer throw.
            if (src.Read(h, 4) != 4 || GetLES32(h) != Magic) throw EThumbError(NotThumbMessage(path));
            src.ReadBuffer(h + 4, HeaderSize - 4);
            const int32_t count = GetLES32(h + 20);
            uint8_t m[4];
            PutLE32(m, Magic);
            dst.WriteBuffer(m, 4);
            // The header carries the old count for now and is corrected once the kept entries are
            // counted.
            WriteHeader(dst, count);

            const int64_t size = src.Size();
            TRecord rec;
            std::string name;
            while (true) {
                const int64_t at = src.Position();
                if (!ReadRecord(src, size, rec, name)) break;
                const int64_t len = RecordSize + int64_t{rec.NameLength} + rec.E.DataSize;
                if (SameText(name, AFileName)) {
                    result = true;
                    // Every entry matching the name, compared without regard to case, is dropped.
                    // Later descriptors shift back by its length; for example, removing 500 bytes
                    // at 1100 moves a descriptor at 1600..2000 to 1100..1500.
                    for (auto it = FIndex.begin(); it != FIndex.end();) {
                        if (it->Offset == at) {
                            it = FIndex.erase(it);
                            continue;
                        }
                        if (it->Offset > at) {
                            it->Offset -= len;
                            it->EndOffset -= len;
                        }
                        ++it;
                    }
                    // The removed entry's name and data are skipped.
                    src.SetPosition(at + len);
                    continue;
                }
                uint8_t buf[RecordSize];
                EncodeRecord(rec, buf);
                dst.WriteBuffer(buf, sizeof buf);
                dst.WriteBuffer(name.data(), rec.NameLength);
                // ReadRecord left SRC just past the name, so the data is copied straight across.
                if (rec.E.DataSize > 0) dst.CopyFrom(src, rec.E.DataSize);
                ++kept;
            }
            // The header counts what the file holds, whatever the old
            // header said.
            dst.SetPosition(4);
            WriteHeader(dst, kept);
        } catch (...) {
            ::unlink(work.c_str());
            if (wasActive) SetActive(true);
            throw;
        }
        if (!result) {
            ::unlink(work.c_str());  // nothing to take out: the cache stays as it is
        } else if (kept == 0) {
            ::unlink(work.c_str());
            ::unlink(path.c_str());
            FIndex.clear();
            FIndexPath.clear();
            FIndexStamp = {};
        } else if (::rename(work.c_str(), path.c_str()) == 0) {
            // One step: a crash leaves either the old cache or the new one.
            if (indexValid)
                FIndexStamp = StampOf(path);
            else
                FIndex.clear();
        } else {
            ::unlink(work.c_str());
            result = false;
        }
    }
    if (wasActive) SetActive(true);
    return result;
}

}  // namespace lv
