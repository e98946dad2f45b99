#include "ImgOrient.h"

#include <cstring>
#include <memory>
#include <vector>

#include <libexif/exif-data.h>

#include "ExifBlocks.h"

namespace lv {

namespace {

struct TExifDataFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};

// The orientation tag of an Exif block ("Exif\0\0" and a TIFF structure),
// parsed by libexif.
TExifOrientation FromExifBlock(const uint8_t* Block, size_t Size) {
    if (Size < 14 || Size > exif::MaxExifBlock) return eoNormal;
    std::unique_ptr<ExifData, TExifDataFree> ed(exif_data_new());
    if (!ed) return eoNormal;
    // Read the block as it is: no tags added or "fixed" on the way in.
    exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(ed.get(), Block, static_cast<unsigned int>(Size));
    // The picture's own directory holds the tag; a thumbnail's does not count.
    ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!e || !e->data || e->size < 2 || e->components < 1 || e->format != EXIF_FORMAT_SHORT) return eoNormal;
    const ExifShort v = exif_get_short(e->data, exif_data_get_byte_order(ed.get()));
    if (v < eoNormal || v > eoRotate270) return eoNormal;
    return static_cast<TExifOrientation>(v);
}

// The orientation of the Exif block the file holds, if any.
TExifOrientation FromSource(const exif::TByteSource& Src) {
    const std::optional<exif::TExifBlock> b = exif::FindExifBlock(Src);
    if (!b) return eoNormal;
    // libexif takes the block with its "Exif\0\0" header in front.
    const size_t head = b->HasHeader ? 0 : 6;
    std::vector<uint8_t> block(head + static_cast<size_t>(b->Size));
    if (head) std::memcpy(block.data(), "Exif\0\0", head);
    if (!Src.ReadAt(b->Offset, block.data() + head, static_cast<size_t>(b->Size))) return eoNormal;
    return FromExifBlock(block.data(), block.size());
}

}  // namespace

TExifOrientation ExifOrientationOf(const uint8_t* Data, size_t Size) {
    return FromSource(exif::TMemorySource(Data, Size));
}

TExifOrientation ExifOrientationOfFile(const std::string& FileName) {
    return FromSource(exif::TFileSource(FileName));
}

std::vector<uint8_t> ExifThumbnailOf(const uint8_t* Data, size_t Size) {
    const exif::TMemorySource src(Data, Size);
    const std::optional<exif::TExifBlock> b = exif::FindExifBlock(src);
    if (!b || b->Size < 14) return {};
    const size_t head = b->HasHeader ? 0 : 6;
    std::vector<uint8_t> block(head + static_cast<size_t>(b->Size));
    if (head) std::memcpy(block.data(), "Exif\0\0", head);
    if (!src.ReadAt(b->Offset, block.data() + head, static_cast<size_t>(b->Size))) return {};
    std::unique_ptr<ExifData, TExifDataFree> ed(exif_data_new());
    if (!ed) return {};
    exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(ed.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(ed.get(), block.data(), static_cast<unsigned int>(block.size()));
    // libexif keeps the thumbnail's bytes whole, within the block it read.
    if (!ed->data || ed->size < 4 || ed->size > block.size()) return {};
    if (ed->data[0] != 0xFF || ed->data[1] != 0xD8) return {};
    return std::vector<uint8_t>(ed->data, ed->data + ed->size);
}
}  // namespace lv
