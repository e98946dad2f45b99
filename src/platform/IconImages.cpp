#include "IconImages.h"

#include "Bmp.h"
#include "ByteOrder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lv {

namespace {

constexpr uint8_t PngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Resource tables of real programs hold a few hundred entries; a table that
// claims more is walked only this far.
constexpr size_t MaxResourceEntries = 65536;
constexpr size_t MaxIconsPerGroup = 256;

}  // namespace

bool TIconEntry::IsPng() const { return Data.size() >= 8 && std::memcmp(Data.data(), PngSig, 8) == 0; }

std::vector<TIconEntry> ReadIconDirectory(const uint8_t* Data, size_t Size) {
    std::vector<TIconEntry> out;
    if (!Data || Size < 6) return out;
    const uint16_t reserved = GetLE16(Data), type = GetLE16(Data + 2), count = GetLE16(Data + 4);
    if (reserved != 0 || (type != 1 && type != 2) || count == 0) return out;
    // The directory itself must be in the file.
    if (size_t(count) > (Size - 6) / 16) return out;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = Data + 6 + i * 16;
        const uint32_t bytes = GetLE32(e + 8), off = GetLE32(e + 12);
        if (bytes == 0 || bytes > IconMaxBytes || off > Size || bytes > Size - off) continue;
        TIconEntry ie;
        ie.Width = e[0] ? e[0] : 256;
        ie.Height = e[1] ? e[1] : 256;
        // Cursors keep the hot spot where icons keep planes and depth.
        ie.BitCount = type == 1 ? GetLE16(e + 6) : 0;
        ie.Data.assign(Data + off, Data + off + bytes);
        if (!ie.BitCount && !ie.IsPng() && bytes >= 16) ie.BitCount = GetLE16(ie.Data.data() + 14);
        out.push_back(std::move(ie));
    }
    return out;
}

TIconPixels DecodeDibIcon(const uint8_t* Data, size_t Size) {
    TIconPixels px;
    if (!Data || Size < 40) return px;
    const uint32_t hsize = GetLE32(Data);
    if (hsize < 40 || hsize > Size) return px;
    const int32_t w = static_cast<int32_t>(GetLE32(Data + 4));
    const int32_t h2 = static_cast<int32_t>(GetLE32(Data + 8));
    const int bpp = GetLE16(Data + 14);
    const uint32_t comp = GetLE32(Data + 16);
    // Icon pictures are at most 256 pixels a side; the height counts the
    // colour rows and the mask rows.
    if (w <= 0 || w > 256 || h2 <= 0 || h2 > 512) return px;
    const int h = h2 / 2 > 0 ? h2 / 2 : h2;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return px;
    if (comp != 0 && !(comp == 3 && bpp == 32)) return px;
    // The rows follow the header, its masks (standard ones assumed) and the
    // colour table.
    const int64_t head = DibHeaderBytes(Data, Size);
    if (head < 0 || static_cast<uint64_t>(head) > Size) return px;
    size_t pos = hsize;
    if (comp == 3 && hsize == 40) pos += 12;
    std::vector<uint32_t> table;
    if (bpp <= 8) {
        const size_t n = (static_cast<size_t>(head) - pos) / 4;
        if (n > 256) return px;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t* q = Data + pos + k * 4;
            table.push_back(0xFF000000u | (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0]);
        }
        table.resize(size_t(1) << bpp, 0xFF000000u);
    }
    pos = static_cast<size_t>(head);
    const size_t xorRow = ((size_t(w) * bpp + 31) / 32) * 4;
    const size_t andRow = ((size_t(w) + 31) / 32) * 4;
    if (pos > Size || xorRow * h > Size - pos) return px;
    const uint8_t* xorBits = Data + pos;
    const size_t afterXor = pos + xorRow * h;
    // Some 32-bit icons leave the mask out.
    const bool hasMask = andRow * h <= Size - afterXor;
    const uint8_t* andBits = hasMask ? Data + afterXor : nullptr;
    px.Width = w;
    px.Height = h;
    px.Argb.assign(size_t(w) * h, 0);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = xorBits + size_t(h - 1 - y) * xorRow;
        uint32_t* d = px.Argb.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            uint32_t c;
            switch (bpp) {
                case 1: c = table[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: c = table[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
                case 8: c = table[row[x]]; break;
                case 24: c = 0xFF000000u | (uint32_t(row[x * 3 + 2]) << 16) | (uint32_t(row[x * 3 + 1]) << 8) | row[x * 3]; break;
                default:
                    c = GetLE32(row + x * 4);
                    if (row[x * 4 + 3]) anyAlpha = true;
                    break;
            }
            d[x] = c;
        }
    }
    // 32-bit pictures carry their own alpha; the others (and 32-bit ones
    // whose alpha is all zero) are cut out by the mask.
    if (bpp == 32 && anyAlpha) return px;
    for (int y = 0; y < h; ++y) {
        uint32_t* d = px.Argb.data() + size_t(y) * w;
        const uint8_t* m = andBits ? andBits + size_t(h - 1 - y) * andRow : nullptr;
        for (int x = 0; x < w; ++x) {
            const bool transparent = m && ((m[x >> 3] >> (7 - (x & 7))) & 1);
            d[x] = transparent ? 0 : (d[x] | 0xFF000000u);
        }
    }
    return px;
}

int BestIconEntry(const std::vector<TIconEntry>& Entries, int Size) {
    int best = -1;
    auto score = [&](const TIconEntry& e) {
        // Lower is better: exact size first, then larger ones by nearness,
        // then smaller ones; more colours break ties.
        const int d = e.Width - Size;
        const int sizeRank = d == 0 ? 0 : d > 0 ? d : 1000 - d;
        return sizeRank * 64 - std::min(e.BitCount, 63);
    };
    for (size_t i = 0; i < Entries.size(); ++i)
        if (best < 0 || score(Entries[i]) < score(Entries[size_t(best)])) best = static_cast<int>(i);
    return best;
}

// ---------------------------------------------------------------------------
// PE resources

TPeIcons::TPeIcons(TByteReader Reader, uint64_t FileSize) : FReader(std::move(Reader)), FSize(FileSize) { Walk(); }

TPeIcons::TPeIcons(const uint8_t* Data, size_t Size) : FSize(Size) {
    FReader = [Data, Size](uint64_t Off, void* Buf, size_t Len) {
        if (!Data || Off > Size || Len > Size - Off) return false;
        std::memcpy(Buf, Data + Off, Len);
        return true;
    };
    Walk();
}

bool TPeIcons::Read(uint64_t Off, void* Buf, size_t Len) const {
    if (Off > FSize || Len > FSize - Off) return false;
    return FReader(Off, Buf, Len);
}

bool TPeIcons::RvaToOffset(uint32_t Rva, uint32_t Len, uint64_t& Off) const {
    for (const auto& s : FSections) {
        const uint32_t span = std::max(s.VSize, s.RawSize);
        if (Rva < s.Va || Rva - s.Va >= span) continue;
        const uint64_t inside = Rva - s.Va;
        // The bytes must lie in the section's data in the file.
        if (inside > s.RawSize || Len > s.RawSize - inside) return false;
        Off = uint64_t(s.RawOff) + inside;
        return Off <= FSize && Len <= FSize - Off;
    }
    return false;
}

bool TPeIcons::Walk() {
    uint8_t mz[64];
    if (!Read(0, mz, sizeof mz) || mz[0] != 'M' || mz[1] != 'Z') return false;
    const uint32_t pe = GetLE32(mz + 0x3C);
    uint8_t coff[24];
    if (!Read(pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
    const uint16_t nSections = GetLE16(coff + 6), optSize = GetLE16(coff + 20);
    const uint64_t opt = uint64_t(pe) + 24;
    uint8_t o[240] = {};
    if (optSize < 2 || !Read(opt, o, std::min<size_t>(optSize, sizeof o))) return false;
    const uint16_t magic = GetLE16(o);
    size_t nDirsAt, dirsAt;
    if (magic == 0x10B) nDirsAt = 92, dirsAt = 96;
    else if (magic == 0x20B) nDirsAt = 108, dirsAt = 112;
    else return false;
    if (optSize < dirsAt + 24) return false;
    if (GetLE32(o + nDirsAt) < 3) return false;
    const uint32_t resRva = GetLE32(o + dirsAt + 16), resSize = GetLE32(o + dirsAt + 20);
    if (resRva == 0 || resSize == 0) return false;
    const uint64_t secAt = opt + optSize;
    for (uint16_t i = 0; i < nSections && i < 96; ++i) {
        uint8_t s[40];
        if (!Read(secAt + uint64_t(i) * 40, s, sizeof s)) break;
        FSections.push_back({GetLE32(s + 12), GetLE32(s + 8), GetLE32(s + 20), GetLE32(s + 16)});
    }
    // The resource tables: as large as the directory entry says, clipped to
    // the section holding them.
    uint32_t len = resSize;
    uint64_t off = 0;
    while (len > 16 && !RvaToOffset(resRva, len, off)) len /= 2;
    if (len < 16 || !RvaToOffset(resRva, len, off)) return false;
    FResOff = off;
    FResSize = len;
    // Offsets inside the tables are relative to their start; data entries
    // hold RVAs.
    Directory(0, 0, 0, 0, false);
    return true;
}

void TPeIcons::Directory(uint64_t DirOff, int Level, uint32_t Type, uint32_t Id, bool Named) {
    // Three levels (type, name, language) and nothing deeper: a table that
    // points back at itself cannot make the walk loop.
    if (Level > 2 || DirOff > FResSize || FResSize - DirOff < 16) return;
    uint8_t h[16];
    if (!Read(FResOff + DirOff, h, sizeof h)) return;
    const size_t n = size_t(GetLE16(h + 12)) + GetLE16(h + 14);
    for (size_t i = 0; i < n; ++i) {
        if (++FVisited > MaxResourceEntries) return;
        const uint64_t eOff = DirOff + 16 + i * 8;
        if (eOff > FResSize || FResSize - eOff < 8) return;
        uint8_t e[8];
        if (!Read(FResOff + eOff, e, sizeof e)) return;
        const uint32_t name = GetLE32(e), target = GetLE32(e + 4);
        const bool isNamed = name & 0x80000000u;
        const uint32_t ident = name & 0x7FFFFFFFu;
        if (Level == 0) {
            if (isNamed || (ident != 3 && ident != 14)) continue;
            if (target & 0x80000000u) Directory(target & 0x7FFFFFFFu, 1, ident, 0, false);
            continue;
        }
        if (Level == 1) {
            if (target & 0x80000000u) Directory(target & 0x7FFFFFFFu, 2, Type, ident, isNamed);
            continue;
        }
        // Language level: the first data entry stands for the resource.
        if (target & 0x80000000u) continue;
        uint8_t d[16];
        if (target > FResSize || FResSize - target < 16 || !Read(FResOff + target, d, sizeof d)) return;
        const uint32_t rva = GetLE32(d), size = GetLE32(d + 4);
        uint64_t off;
        if (size == 0 || size > IconMaxBytes || !RvaToOffset(rva, size, off)) return;
        TRes r{Id, Named, off, size};
        auto& list = Type == 14 ? FGroups : FIcons;
        if (list.size() < MaxResourceEntries) list.push_back(r);
        return;
    }
}

std::vector<TIconEntry> TPeIcons::Icon(int Index) const {
    std::vector<TIconEntry> out;
    const TRes* group = nullptr;
    if (Index >= 0) {
        if (static_cast<size_t>(Index) < FGroups.size()) group = &FGroups[static_cast<size_t>(Index)];
    } else if (Index < -1) {
        const uint32_t id = static_cast<uint32_t>(-static_cast<int64_t>(Index));
        for (const auto& g : FGroups)
            if (!g.Named && g.Id == id) {
                group = &g;
                break;
            }
    }
    if (!group || group->Size < 6) return out;
    std::vector<uint8_t> dir(group->Size);
    if (!Read(group->Offset, dir.data(), dir.size())) return out;
    const uint16_t count = GetLE16(dir.data() + 4);
    // Group entries are 14 bytes: the icon directory's, with a resource
    // number in place of the file offset.
    for (size_t i = 0; i < count && i < MaxIconsPerGroup && 6 + (i + 1) * 14 <= dir.size(); ++i) {
        const uint8_t* e = dir.data() + 6 + i * 14;
        const uint16_t id = GetLE16(e + 12);
        for (const auto& ic : FIcons) {
            if (ic.Named || ic.Id != id) continue;
            TIconEntry ie;
            ie.Width = e[0] ? e[0] : 256;
            ie.Height = e[1] ? e[1] : 256;
            ie.BitCount = GetLE16(e + 6);
            ie.Data.resize(ic.Size);
            if (!Read(ic.Offset, ie.Data.data(), ie.Data.size())) break;
            out.push_back(std::move(ie));
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Animated cursors

std::vector<TIconEntry> ReadAniFirstFrame(const uint8_t* Data, size_t Size) {
    std::vector<TIconEntry> none;
    if (!Data || Size < 12 || std::memcmp(Data, "RIFF", 4) != 0 || std::memcmp(Data + 8, "ACON", 4) != 0) return none;
    // A RIFF that claims more than the file holds is read to the file's end.
    const size_t riff = GetLE32(Data + 4);
    const size_t end = riff <= Size - 8 ? riff + 8 : Size;
    // Frames in file order, and the sequence that says which one plays first.
    std::vector<std::pair<size_t, size_t>> frames;
    int64_t first = -1;
    bool rawFrames = false;
    // Two levels: the chunks of the RIFF, and those of its LIST "fram".
    struct TSpan {
        size_t At, End;
    };
    std::vector<TSpan> todo = {{12, end}};
    size_t steps = 0;
    while (!todo.empty()) {
        TSpan s = todo.back();
        todo.pop_back();
        size_t p = s.At;
        while (p <= s.End && s.End - p >= 8) {
            if (++steps > 100000) return none;
            const uint8_t* c = Data + p;
            const size_t len = GetLE32(c + 4);
            if (len > s.End - p - 8) break;  // a chunk past its container ends the walk
            const size_t body = p + 8;
            if (std::memcmp(c, "anih", 4) == 0 && len >= 36) {
                rawFrames = !(GetLE32(Data + body + 32) & 1);
            } else if (std::memcmp(c, "seq ", 4) == 0 && len >= 4 && first < 0) {
                first = GetLE32(Data + body);
            } else if (std::memcmp(c, "LIST", 4) == 0 && len >= 4 && std::memcmp(Data + body, "fram", 4) == 0 &&
                       todo.size() < 4) {
                todo.push_back({body + 4, body + len});
            } else if (std::memcmp(c, "icon", 4) == 0 && frames.size() < 65536) {
                frames.emplace_back(body, len);
            }
            p = body + len + (len & 1);
        }
    }
    if (frames.empty()) return none;
    size_t pick = first >= 0 && static_cast<size_t>(first) < frames.size() ? static_cast<size_t>(first) : 0;
    const auto [at, len] = frames[pick];
    if (rawFrames) {
        // Frames without the icon flag are bare DIBs.
        if (len > IconMaxBytes) return none;
        TIconEntry e;
        e.Data.assign(Data + at, Data + at + len);
        if (len >= 16) {
            e.Width = static_cast<int>(GetLE32(Data + at + 4));
            e.Height = static_cast<int>(GetLE32(Data + at + 8)) / 2;
            e.BitCount = GetLE16(Data + at + 14);
        }
        if (e.Width <= 0 || e.Width > 256 || e.Height <= 0 || e.Height > 256) return none;
        return {e};
    }
    return ReadIconDirectory(Data + at, len);
}

}  // namespace lv
