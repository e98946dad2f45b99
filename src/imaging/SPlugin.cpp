#include "SPlugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ByteOrder.h"
#include "FindFirst.h"
#include "ImgFileKinds.h"
#include "LocalMem.h"

namespace lv {

namespace {

constexpr int NotSupported = 200;

// The head of a file as the support query sees it: read once per host call,
// and only when some plug-in claims the extension.
struct THead {
    std::array<uint8_t, SPI_HEAD_SIZE> Bytes{};
    bool Read = false;
};

// Up to the first SPI_HEAD_SIZE bytes of the file; what cannot be read
// stays zero. Only regular files are read, without blocking, so a fifo or a
// device named like a picture neither hangs nor feeds us endless bytes.
void ReadHead(const std::string& FileName, THead& Head) {
    if (Head.Read) return;
    Head.Read = true;
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const size_t want = static_cast<size_t>(std::min<off_t>(st.st_size, SPI_HEAD_SIZE));
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, Head.Bytes.data() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
}

// The extension of a file as the entries list theirs: lower case, with the
// dot; empty when the name has none.
std::string ExtOf(const std::string& FileName) { return FileKindExt(FileName); }

// The support test with the file's extension EXT already taken: the entry
// must list exactly that extension (a file without one is nobody's), then
// the plug-in must say yes to the head of the file.
bool SupportsWith(const TSPluginEntry& E, const std::string& FileName, const std::string& Ext, THead& Head) {
    if (!E.SupportProc || Ext.empty() || Ext == ".") return false;
    bool listed = false;
    for (int i = 0; i < E.Extensions.Count() && !listed; ++i) listed = E.Extensions.Strings(i) == Ext;
    if (!listed) return false;
    ReadHead(FileName, Head);
    return E.SupportProc(FileName.c_str(), Head.Bytes.data()) != 0;
}

// A block locked for as long as the object lives.
struct TLocked {
    HLOCAL H;
    const uint8_t* Ptr;
    explicit TLocked(HLOCAL AH) : H(AH), Ptr(static_cast<const uint8_t*>(LocalLock(AH))) {}
    ~TLocked() {
        if (Ptr) LocalUnlock(H);
    }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;
};

constexpr uint32_t BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// Palette pictures become the target's true colour through their table in
// one pass (the bitmap's general conversion goes pixel by pixel).
void ExpandToTrueColor(TBitmap& B) {
    const int bits = B.BitsPerPixel();
    std::vector<TRGBQuad> colors = B.Colors();
    colors.resize(size_t(1) << bits);
    TBitmap out;
    out.NewImage(B.Width(), B.Height(), pf24bit, TPixelInit::Undefined);
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < B.Height(); ++y) {
        const uint8_t* s = static_cast<const TBitmap&>(B).ScanLine(y);
        uint8_t* d = out.ScanLine(y);
        for (int x = 0; x < B.Width(); ++x) {
            const int shift = (perByte - 1 - x % perByte) * bits;
            const TRGBQuad& q = colors[(s[x / perByte] >> shift) & mask];
            d[3 * x] = q.rgbBlue;
            d[3 * x + 1] = q.rgbGreen;
            d[3 * x + 2] = q.rgbRed;
        }
    }
    B.Assign(&out);
}

// Builds BITMAP from the two blocks of a successful read. False when the
// blocks cannot hold what their header says (nothing is changed then).
bool TransferDib(HLOCAL Info, HLOCAL Bits, TBitmap& Bitmap) {
    const size_t infoSize = LocalSize(Info), bitsSize = LocalSize(Bits);
    if (infoSize < 40 || bitsSize == 0) return false;
    TLocked info(Info), bits(Bits);
    if (!info.Ptr || !bits.Ptr) return false;
    const uint8_t* h = info.Ptr;
    const uint32_t hsize = GetLE32(h);
    if (hsize != 40 && hsize != 52 && hsize != 56 && hsize != 108 && hsize != 124) return false;
    if (hsize > infoSize) return false;
    const int32_t width = GetLES32(h + 4), height = GetLES32(h + 8);
    const uint32_t bpp = GetLE16(h + 14), compression = GetLE32(h + 16), clrUsed = GetLE32(h + 32);
    // Rows run bottom-up only: a negative height is refused.
    if (width <= 0 || height <= 0) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;

    const int64_t used = DibHeaderBytes(h, infoSize);
    if (used < 0 || static_cast<uint64_t>(used) > infoSize) return false;
    if (bpp <= 8 && clrUsed > (1u << bpp)) return false;
    if (compression == BI_RGB || compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
        const int64_t rowBytes = TBitmap::RowBytesFor(width, static_cast<int>(bpp));
        if (rowBytes > static_cast<int64_t>(bitsSize) / height) return false;
    }

    TBitmap tmp;
    ReadDib(h, infoSize, bits.Ptr, bitsSize, tmp);

    // The picture takes the target's pixel format, as the platform's set-bits
    // call converts into the bitmap it is given.
    const TPixelFormat want = Bitmap.PixelFormat();
    if (lv::BitsPerPixel(want) != 0 && tmp.PixelFormat() != want) {
        if (want == pf24bit && tmp.BitsPerPixel() <= 8) ExpandToTrueColor(tmp);
        else tmp.SetPixelFormat(want);
    }
    Bitmap.Assign(&tmp);
    return true;
}

void FreeBlock(HLOCAL& H) {
    if (H) LocalFree(H);
    H = nullptr;
}

// Extension patterns of the information export ("*.ppm;*.PGM") into the
// entry's list (".ppm", ".pgm"); wildcards other than the leading "*" are
// not extensions and are left out.
void AddPatterns(std::string_view Patterns, TStringList& Extensions) {
    size_t i = 0;
    while (i <= Patterns.size()) {
        size_t j = Patterns.find_first_of("; ,", i);
        if (j == std::string_view::npos) j = Patterns.size();
        std::string_view item = Patterns.substr(i, j - i);
        i = j + 1;
        if (item.size() < 3 || item.substr(0, 2) != "*.") continue;
        const std::string ext = LowerCase(item.substr(1));
        if (ext.find_first_of("*?/\t\r\n") != std::string::npos) continue;
        if (Extensions.IndexOf(ext) < 0) Extensions.Add(ext);
    }
}

template <class F>
F Export(void* Library, const char* Name) {
    return reinterpret_cast<F>(dlsym(Library, Name));
}

// Opens one library and makes its entry, or nullptr when it is not a
// picture reader with the entry points we need.
std::unique_ptr<TSPluginEntry> OpenPlugin(const std::string& Path) {
    void* lib = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto e = std::make_unique<TSPluginEntry>();
    e->Library = lib;  // closed with the entry from here on
    auto setMemory = Export<SPI_SetLocalMemory>(lib, "SetLocalMemory");
    auto info = Export<SPI_GetPluginInfo>(lib, "GetPluginInfo");
    e->SupportProc = Export<SPI_IsSupported>(lib, "IsSupported");
    e->PictureProc = Export<SPI_GetPicture>(lib, "GetPicture");
    e->PreviewProc = Export<SPI_GetPicture>(lib, "GetPreview");
    if (!setMemory || !info || !e->SupportProc || !e->PictureProc) return nullptr;

    std::array<char, 1024> buf{};
    auto infoText = [&](int32_t n) -> std::string_view {
        buf.fill(0);
        const int32_t len = info(n, buf.data(), static_cast<int32_t>(buf.size()));
        if (len <= 0) return {};
        buf.back() = 0;
        return std::string_view(buf.data(), strnlen(buf.data(), buf.size()));
    };
    if (infoText(0).substr(0, 4) != SPI_VERSION_IMAGE_READER) return nullptr;
    setMemory(&PluginMemory());
    // Format N's patterns are info 2N + 2; a plug-in lists a handful.
    for (int32_t n = 0; n < 64; ++n) {
        std::string_view p = infoText(2 * n + 2);
        if (p.empty()) break;
        AddPatterns(p, e->Extensions);
    }
    if (e->Extensions.Count() == 0) return nullptr;
    return e;
}


SPI_HLOCAL MemAlloc(uint32_t Flags, size_t Bytes) { return LocalAlloc(Flags, Bytes); }
void* MemLock(SPI_HLOCAL Mem) { return LocalLock(Mem); }
int32_t MemUnlock(SPI_HLOCAL Mem) { return LocalUnlock(Mem) ? 1 : 0; }
SPI_HLOCAL MemFree(SPI_HLOCAL Mem) { return LocalFree(Mem); }

}  // namespace

const SPI_MEMORY& PluginMemory() {
    static const SPI_MEMORY m{sizeof(SPI_MEMORY), MemAlloc, MemLock, MemUnlock, MemFree};
    return m;
}

// ---------------------------------------------------------------------------
// Entries

TSPluginEntry::~TSPluginEntry() {
    if (Library) dlclose(Library);
}

bool TSPluginEntry::Supports(const std::string& FileName) const {
    THead head;
    return SupportsWith(*this, FileName, ExtOf(FileName), head);
}

int TSPluginEntry::ReadPicture(const std::string& FileName, TBitmap& Bitmap) {
    int code = SPI_INTERNAL_ERROR;
    HLOCAL info = nullptr, bits = nullptr;
    auto call = [&](SPI_GetPicture Proc) {
        info = bits = nullptr;
        const int r = Proc(FileName.c_str(), 0, 0, &info, &bits, nullptr, 0);
        // A failed read hands nothing back; blocks it left behind anyway
        // are ours to free (freeing a handle twice does no harm).
        if (r != SPI_OK) {
            FreeBlock(info);
            FreeBlock(bits);
        }
        return r;
    };
    try {
        if (!PictureProc) {
            code = SPI_NOT_IMPLEMENTED;
        } else if (Preview && PreviewProc) {
            code = call(PreviewProc);
            if (code != SPI_OK) code = call(PictureProc);
        } else {
            code = call(PictureProc);
        }
        if (code == SPI_OK && !TransferDib(info, bits, Bitmap)) code = SPI_BAD_BLOCKS;
    } catch (const EOutOfResources&) {
        if (code == SPI_OK) code = SPI_NO_MEMORY;
    } catch (const std::bad_alloc&) {
        if (code == SPI_OK) code = SPI_NO_MEMORY;
    } catch (...) {
        // A picture we could not take is a failed read, never a success.
        if (code == SPI_OK) code = SPI_BAD_BLOCKS;
    }
    FreeBlock(info);
    FreeBlock(bits);
    return code;
}

// ---------------------------------------------------------------------------
// The host

TSPlugin::TSPlugin() = default;
TSPlugin::~TSPlugin() = default;

TSPluginEntry* TSPlugin::Entries(int Index) const {
    return Index >= 0 && Index < Count() ? FEntries[static_cast<size_t>(Index)].get() : nullptr;
}

int TSPlugin::FindPlugin(const std::string& FileName) {
    const std::string ext = ExtOf(FileName);
    THead head;
    int result = -1;
    for (int i = 0; i < Count() && result < 0; ++i)
        if (SupportsWith(*FEntries[static_cast<size_t>(i)], FileName, ext, head)) result = i;
    FFoundFile = FileName;
    FFoundIndex = result;
    return result;
}

int TSPlugin::LoadPicture(const std::string& FileName, TBitmap& Bitmap) {
    const std::string ext = ExtOf(FileName);
    // The answer of the FindPlugin just before, for this file: the plug-ins
    // before the one it found said no, and that one said yes; neither is
    // asked again. The answer serves one load.
    const bool known = FileName == FFoundFile;
    const int found = known ? FFoundIndex : -1;
    FFoundFile.clear();
    FFoundIndex = -1;
    int result = NotSupported;
    THead head;
    for (int i = known && found >= 0 ? found : 0; i < Count(); ++i) {
        if (known && found < 0) break;  // nobody supports it
        TSPluginEntry& e = *FEntries[static_cast<size_t>(i)];
        if (!(known && i == found) && !SupportsWith(e, FileName, ext, head)) continue;
        e.Preview = Preview;
        result = e.ReadPicture(FileName, Bitmap);
        if (result == SPI_OK) break;
    }
    return result;
}

std::string TSPlugin::PluginFolder() { return ExtractFilePath(ApplicationExeName()) + "plugins"; }

int TSPlugin::LoadPlugins(const std::string& Folder) {
    const std::string dir = IncludeTrailingPathDelimiter(Folder);
    std::vector<std::string> names;
    TFindData fd;
    HFIND h = FindFirstFileA(dir + "*.so", fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(fd.cFileName);
    } while (FindNextFileA(h, fd));
    FindClose(h);

    int added = 0;
    for (const std::string& name : names) {
        // The same library (by its real path) is loaded once.
        char* real = realpath((dir + name).c_str(), nullptr);
        if (!real) continue;
        const std::string path = real;
        std::free(real);
        bool known = false;
        for (const auto& e : FEntries) known = known || e->LibraryPath == path;
        if (known) continue;
        auto e = OpenPlugin(path);
        if (!e) continue;
        e->LibraryPath = path;
        AddPlugin(name, std::move(e));
        ++added;
    }
    return added;
}

void TSPlugin::AddPlugin(const std::string& Name, std::unique_ptr<TSPluginEntry> Entry) {
    if (!Entry) return;
    FNames.Add(Name);
    FEntries.push_back(std::move(Entry));
    FFoundFile.clear();
    FFoundIndex = -1;
}

}  // namespace lv
