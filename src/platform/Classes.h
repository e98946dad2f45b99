// Components, events, string lists and streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SysUtils.h"

namespace lv {

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
public:
    const char* ClassName() const override { return "TPersistent"; }
    // Copies Source into this object. The base asks Source to assign itself
    // here (AssignTo) and fails with the framework's assign error otherwise.
    virtual void Assign(TPersistent* Source);

protected:
    virtual void AssignTo(TPersistent* Dest);
    [[noreturn]] void AssignError(TPersistent* Source);
};

// A component with an owner. The owner frees the components it owns when it
// is freed itself: create owned components with new and hand them the owner.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    const char* ClassName() const override { return "TComponent"; }

    TComponent* Owner() const { return FOwner; }
    std::string Name;
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int i) const { return FComponents[static_cast<size_t>(i)]; }
    // The framework's after-loading notification (form data applied).
    virtual void Loaded() {}

private:
    void InsertComponent(TComponent* c) { FComponents.push_back(c); }
    void RemoveComponent(TComponent* c);
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
};

// Ordered list of strings with an optional object per entry.
class TStringList : public TPersistent {
public:
    const char* ClassName() const override { return "TStringList"; }
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& Strings(int i) const;
    void SetStrings(int i, std::string s);
    TObject* Objects(int i) const;
    void SetObjects(int i, TObject* o);
    int Add(std::string s, TObject* o = nullptr);
    void Insert(int i, std::string s);
    void Delete(int i);
    void Clear();
    int IndexOf(std::string_view s) const;  // case-insensitive, as the framework's
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }
    // Lines joined by line feeds, and split again (CR LF, LF and CR end a line).
    std::string Text() const;
    void SetText(std::string_view text);
    void Assign(TPersistent* Source) override;
    TNotifyEvent OnChange;

private:
    void Changed();
    struct Item {
        std::string S;
        TObject* O = nullptr;
    };
    std::vector<Item> FItems;
    int FUpdateCount = 0;
};

// ---------------------------------------------------------------------------
// Streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    const char* ClassName() const override { return "TStream"; }
    // Reads up to Count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t p) { Seek(p, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t NewSize);

    // All or nothing: a short read raises EReadError, a short write EWriteError.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);
    // Copies Count bytes from Source (0: all of Source from its start).
    int64_t CopyFrom(TStream& Source, int64_t Count);
};

enum class TFileMode { fmOpenRead, fmOpenWrite, fmOpenReadWrite, fmCreate };

// A stream over a regular file. Anything else (a folder, a FIFO, a device)
// fails to open as an unreadable file does. Reads end at the size the file
// had when it was opened (plus what this stream wrote itself).
class TFileStream : public TStream {
public:
    // Raises EFOpenError / EFCreateError when the file cannot be opened.
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    const char* ClassName() const override { return "TFileStream"; }
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    const std::string& FileName() const { return FFileName; }

private:
    int FHandle = -1;
    std::string FFileName;
    int64_t FPosition = 0;
    int64_t FLimit = 0;  // the end of what is read
};

// Stream over a block of memory. The block is exposed (Memory) so that
// readers can work on the bytes in place without copying them.
class TCustomMemoryStream : public TStream {
public:
    const char* ClassName() const override { return "TCustomMemoryStream"; }
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }
    const uint8_t* Memory() const { return FMemory; }
    uint8_t* Memory() { return FMemory; }
    void SaveToStream(TStream& Stream);
    void SaveToFile(const std::string& FileName);

protected:
    void SetPointer(uint8_t* Ptr, int64_t Size) {
        FMemory = Ptr;
        FSize = Size;
    }
    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
    const char* ClassName() const override { return "TMemoryStream"; }
    int64_t Write(const void* Buffer, int64_t Count) override;
    void SetSize(int64_t NewSize) override;
    void Clear();
    void LoadFromStream(TStream& Stream);
    void LoadFromFile(const std::string& FileName);

private:
    void Reserve(int64_t Capacity);
    std::unique_ptr<uint8_t[]> FData;
    int64_t FCapacity = 0;
};

// Read-only stream over memory owned by someone else (a file image, a test
// buffer). Writing raises EWriteError.
class TReadOnlyMemoryStream : public TCustomMemoryStream {
public:
    TReadOnlyMemoryStream(const void* Data, int64_t Size) {
        SetPointer(static_cast<uint8_t*>(const_cast<void*>(Data)), Size);
    }
    const char* ClassName() const override { return "TReadOnlyMemoryStream"; }
    int64_t Write(const void*, int64_t) override;
};

}  // namespace lv
