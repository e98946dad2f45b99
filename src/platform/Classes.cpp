/*
 * Implements the framework base classes: assigning between TPersistent objects, components freed
 * by their owner, a string list that reports changes unless an update is open, and streams.
 * TStream's helpers (ReadBuffer, WriteBuffer, CopyFrom, Size) rest only on each subclass's Read,
 * Write and Seek. TFileStream wraps a POSIX descriptor, admits only regular files and caps reads
 * at the size seen at open. The memory streams share one pointer, size and position, which
 * TMemoryStream keeps aimed at its own growing buffer.
 */
#include "Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace lv {

// ---------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(TPersistent* Source) {
    // Source is asked first through AssignTo; its default fails, so an assign succeeds only where
    // one side overrides for the other's class.
    if (Source) {
        Source->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) {
    // AssignError throws, so the line after this runs only when Dest is null.
    if (Dest) Dest->AssignError(this);
    AssignError(nullptr);
}

void TPersistent::AssignError(TPersistent* Source) {
    // A null source appears as "nil" in the error message.
    std::string src = Source ? Source->ClassName() : "nil";
    throw EConvertError(FormatMsg(msg::AssignError, {src, ClassName()}));
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    // Registering with the owner is what lets the owner's destructor free this component later.
    if (FOwner) FOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Owned components go first, newest first, as the framework frees them.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        // The owner is cleared before delete, so the child's destructor does not call
        // RemoveComponent on the list being emptied here.
        c->FOwner = nullptr;
        delete c;
    }
    // Unlinking from the owner's list stops the owner from deleting this component a second time.
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::RemoveComponent(TComponent* c) {
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end()) FComponents.erase(it);
}

// ---------------------------------------------------------------------------
// TStringList

const std::string& TStringList::Strings(int i) const {
    // Every indexed accessor checks 0 <= i < Count and raises EListError with the index.
    if (i < 0 || i >= Count()) throw EListError(FormatMsg(msg::ListIndexError, {IntToStr(i)}));
    return FItems[static_cast<size_t>(i)].S;
}

void TStringList::SetStrings(int i, std::string s) {
    if (i < 0 || i >= Count()) throw EListError(FormatMsg(msg::ListIndexError, {IntToStr(i)}));
    FItems[static_cast<size_t>(i)].S = std::move(s);
    Changed();
}

TObject* TStringList::Objects(int i) const {
    if (i < 0 || i >= Count()) throw EListError(FormatMsg(msg::ListIndexError, {IntToStr(i)}));
    return FItems[static_cast<size_t>(i)].O;
}

void TStringList::SetObjects(int i, TObject* o) {
    if (i < 0 || i >= Count()) throw EListError(FormatMsg(msg::ListIndexError, {IntToStr(i)}));
    FItems[static_cast<size_t>(i)].O = o;
}

int TStringList::Add(std::string s, TObject* o) {
    FItems.push_back({std::move(s), o});
    Changed();
    // A new item is always last, so its index is Count - 1.
    return Count() - 1;
}

void TStringList::Insert(int i, std::string s) {
    // i == Count is allowed here and appends.
    if (i < 0 || i > Count()) throw EListError(FormatMsg(msg::ListIndexError, {IntToStr(i)}));
    FItems.insert(FItems.begin() + i, Item{std::move(s), nullptr});
    Changed();
}

void TStringList::Delete(int i) {
    if (i < 0 || i >= Count()) throw EListError(FormatMsg(msg::ListIndexError, {IntToStr(i)}));
    FItems.erase(FItems.begin() + i);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list fires no OnChange.
    if (FItems.empty()) return;
    FItems.clear();
    Changed();
}

int TStringList::IndexOf(std::string_view s) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(FItems[static_cast<size_t>(i)].S, s)) return i;
    return -1;
}

void TStringList::EndUpdate() {
    // An EndUpdate with no open update does nothing. Only the outermost EndUpdate fires, and it
    // fires one Changed for the whole batch.
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TStringList::Changed() {
    // Changes made during an update are reported only by the final EndUpdate.
    if (FUpdateCount == 0 && OnChange) OnChange(this);
}

std::string TStringList::Text() const {
    std::string r;
    for (const auto& it : FItems) {
        // Every line, the last one included, gets a line feed: ["a", "b"] gives "a\nb\n", and
        // SetText of that gives two items back, not three.
        r += it.S;
        r += '\n';
    }
    return r;
}

void TStringList::SetText(std::string_view text) {
    // The update bracket makes a reload fire one OnChange instead of one per line.
    BeginUpdate();
    FItems.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\n' && text[j] != '\r') ++j;
        FItems.push_back({std::string(text.substr(i, j - i)), nullptr});
        // CR LF counts as a single break: "a\r\nb" gives "a", "b", while "a\n\nb" gives "a", "",
        // "b".
        if (j < text.size() && text[j] == '\r') ++j;
        if (j < text.size() && text[j] == '\n') ++j;
        i = j;
    }
    EndUpdate();
}

void TStringList::Assign(TPersistent* Source) {
    if (auto* src = dynamic_cast<TStringList*>(Source)) {
        // Assigning a list to itself returns at once and fires no event.
        if (src == this) return;
        // The object pointers are copied; the objects themselves are shared.
        FItems = src->FItems;
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------
// TStream

int64_t TStream::Size() {
    // Size is found by seeking to the end, and the old position is restored afterwards.
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    // A zero or negative count does nothing and never raises.
    if (Count <= 0) return;
    if (Read(Buffer, Count) != Count) throw EReadError(msg::ReadError);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    if (Count <= 0) return;
    if (Write(Buffer, Count) != Count) throw EWriteError(msg::WriteError);
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    // Count 0 rewinds Source and copies all of it.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    const int64_t total = Count;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(Count, 1 << 16)) + 1);
    while (Count > 0) {
        int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(buf.size()));
        // Each chunk is all or nothing, so a short source raises EReadError after the earlier
        // chunks are already written.
        Source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        Count -= n;
    }
    return total;
}

// ---------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
    // Opened without blocking: a FIFO or a device named like a picture would
    // otherwise hold the open (a FIFO waits for a writer) or never end a
    // read (/dev/zero). Only regular files are streamed.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (Mode) {
        case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
        case TFileMode::fmOpenWrite: flags |= O_WRONLY; break;
        case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
        case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    // The descriptor is closed here because a destructor does not run when a constructor throws.
    auto fail = [&] {
        if (FHandle >= 0) ::close(FHandle);
        FHandle = -1;
        if (Mode == TFileMode::fmCreate) throw EFCreateError(FormatMsg(msg::FCreateError, {FileName}));
        throw EFOpenError(FormatMsg(msg::FOpenError, {FileName}));
    };
    do {
        FHandle = ::open(FileName.c_str(), flags, 0666);
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0) fail();
    // A folder opens fine for reading on POSIX but is no file; neither is
    // a FIFO, a socket or a device.
    struct stat st;
    if (fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) fail();
    const int fl = fcntl(FHandle, F_GETFL);
    // O_NONBLOCK is cleared once the file is known to be regular, so later reads and writes behave
    // as ordinary blocking calls.
    if (fl >= 0) fcntl(FHandle, F_SETFL, fl & ~O_NONBLOCK);
    // What is read is the file as it was at the open: a file that keeps
    // growing (a log being written) cannot make a read endless.
    FLimit = static_cast<int64_t>(st.st_size);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    // Reads stop at FLimit even when the file on disk has grown since.
    if (Count <= 0 || FPosition >= FLimit) return 0;
    Count = std::min(Count, FLimit - FPosition);
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(Buffer);
    while (done < Count) {
        // Each read call asks for at most 1 GiB. EINTR retries; end of file or an error ends the
        // loop with a short count.
        ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    FPosition += done;
    return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(Buffer);
    while (done < Count) {
        ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    FPosition += done;
    FLimit = std::max(FLimit, FPosition);  // what we wrote can be read back
    return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    // The end is the end the stream knows (see FLimit), not wherever a
    // writer elsewhere has taken the file since.
    const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : FLimit;
    // A sum that would overflow int64 returns -1 instead of wrapping.
    if (Offset > 0 && base > INT64_MAX - Offset) return -1;
    const int64_t target = base + Offset;
    // A negative target returns -1 and leaves the position unchanged.
    if (target < 0) return -1;
    // The absolute target is sought with SEEK_SET, so soEnd means FLimit rather than the file's
    // current end.
    const off_t r = ::lseek(FHandle, static_cast<off_t>(target), SEEK_SET);
    if (r < 0) return -1;
    FPosition = static_cast<int64_t>(r);
    return FPosition;
}

void TFileStream::SetSize(int64_t NewSize) {
    // FLimit follows the new size so reads see it, and a position past the new end is pulled back
    // to it.
    if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) throw EWriteError(msg::WriteError);
    FLimit = NewSize;
    if (Position() > NewSize) SetPosition(NewSize);
}

// ---------------------------------------------------------------------------
// Memory streams

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition >= FSize) return 0;
    int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : FSize;
    int64_t p = base + Offset;
    // Negative targets are clamped to 0, but positions past FSize are kept: Read then returns 0,
    // and Write fills the gap with zeros.
    if (p < 0) p = 0;
    FPosition = p;
    return FPosition;
}

// Writes all FSize bytes from the start, whatever the position is.
void TCustomMemoryStream::SaveToStream(TStream& Stream) { Stream.WriteBuffer(FMemory, FSize); }

void TCustomMemoryStream::SaveToFile(const std::string& FileName) {
    TFileStream f(FileName, TFileMode::fmCreate);
    SaveToStream(f);
}

// Every write raises, whatever the count.
int64_t TReadOnlyMemoryStream::Write(const void*, int64_t) { throw EWriteError(msg::WriteError); }

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    // With FSize 10, FPosition 14 and Count 4, bytes 10 to 13 are zeroed and FSize becomes 18.
    int64_t end = FPosition + Count;
    if (end > FSize) {
        if (end > FCapacity) Reserve(end);
        if (FPosition > FSize) std::memset(FData.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FData.get() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    // FMemory is kept aimed at FData, because Reserve can replace the buffer.
    FMemory = FData.get();
    return Count;
}

void TMemoryStream::Reserve(int64_t Capacity) {
    if (Capacity <= FCapacity) return;
    // Grow geometrically so that many small writes stay linear overall.
    int64_t cap = std::max<int64_t>(Capacity, FCapacity + FCapacity / 2);
    // Rounds up to a multiple of 8192: a first request for 10000 bytes reserves 16384.
    cap = (cap + 8191) & ~int64_t(8191);
    std::unique_ptr<uint8_t[]> n(new uint8_t[static_cast<size_t>(cap)]);
    // Only the FSize used bytes are copied; the rest stays uninitialised until it is written or
    // zeroed.
    if (FSize > 0) std::memcpy(n.get(), FData.get(), static_cast<size_t>(FSize));
    FData = std::move(n);
    FCapacity = cap;
    FMemory = FData.get();
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) NewSize = 0;
    if (NewSize > FCapacity) Reserve(NewSize);
    // Bytes gained by growing are zeroed; shrinking keeps the buffer and its capacity.
    if (NewSize > FSize) std::memset(FData.get() + FSize, 0, static_cast<size_t>(NewSize - FSize));
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
    FMemory = FData.get();
}

void TMemoryStream::Clear() {
    FData.reset();
    FCapacity = 0;
    FSize = 0;
    FPosition = 0;
    FMemory = nullptr;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    // The whole source is loaded from its start, and this stream's position is reset to 0
    // afterwards.
    Stream.SetPosition(0);
    int64_t n = Stream.Size();
    SetSize(n);
    if (n > 0) Stream.ReadBuffer(FData.get(), n);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    // The file stream is closed when f goes out of scope, even if the load raises.
    TFileStream f(FileName, TFileMode::fmOpenRead);
    LoadFromStream(f);
}

}  // namespace lv
