// BMP, GIF, TIFF, PSD, TGA, PCX, DCX, ICO, CUR, WBMP and PNM through ImageMagick's Magick++.
// The coder is named explicitly from our own sniffing, so ImageMagick never picks a coder of its
// own (text, vector or delegate formats) for what we took for a picture. The size is pinged (or,
// for PNM, read from the header) and checked against the pixel limit before any pixel is decoded.
#include "platform/image_loader_decoders.h"

#include <Magick++.h>
#include <QtGlobal>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace imgload {

namespace {

void initMagick()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        // Upper bounds of our own; a system policy can only lower them.
        Magick::ResourceLimits::memory(MagickCore::MagickSizeType(1) << 30);
        Magick::ResourceLimits::map(MagickCore::MagickSizeType(2) << 30);
        Magick::ResourceLimits::disk(MagickCore::MagickSizeType(4) << 30);
        Magick::ResourceLimits::listLength(4096);
    });
}

const char* coder(Format f)
{
    // ImageMagick's coder names are our format names.
    switch (f) {
    case Format::Bmp:
    case Format::Gif:
    case Format::Tiff:
    case Format::Psd:
    case Format::Tga:
    case Format::Pcx:
    case Format::Dcx:
    case Format::Ico:
    case Format::Cur:
    case Format::Wbmp:
    case Format::Pnm: return formatName(f);
    default: return nullptr;
    }
}

std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }
std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// An entry of an icon's directory, with the size ImageMagick gives it.
struct IconEntry {
    std::size_t record = 0;           // its 16 bytes in the directory
    std::size_t offset = 0, size = 0; // the entry's bytes, within the file
    std::int64_t w = 0, h = 0;
    int bits = 0;
    bool png = false;
    bool interlaced = false;
};

// The largest entry of an icon (more bits a pixel among equals, the first among those): the
// picture. False when no entry lies within the file. An entry is a PNG file or a bitmap without
// its file header. ImageMagick takes an entry for a PNG file by its first four bytes or by "IHDR"
// where a bitmap has its planes and depth; a bitmap comes at the size the directory gives, or at
// its header's when that is smaller, a header's side counting only its low byte, and a side of 0
// is 256.
bool largestIconEntry(const Bytes& b, IconEntry& best)
{
    const std::uint8_t* d = b.data;
    const std::size_t count = b.size >= 6 ? le16(d + 4) : 0;
    bool found = false;
    for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= b.size; ++i) {
        const std::uint8_t* dir = d + 6 + 16 * i;
        IconEntry e;
        e.record = 6 + 16 * i;
        e.offset = le32(dir + 12);
        e.size = le32(dir + 8);
        if (e.offset < 6 + 16 * count || e.offset >= b.size || b.size - e.offset < 16)
            continue;
        e.size = std::min(e.size, b.size - e.offset);
        const std::uint8_t* p = d + e.offset;
        if (std::memcmp(p, "\x89PNG", 4) == 0 || std::memcmp(p + 12, "IHDR", 4) == 0) {
            // Our PNG reader takes it, or refuses it; ImageMagick never sees it.
            if (e.size < 29)
                continue;
            e.png = true;
            e.w = be32(p + 16);
            e.h = be32(p + 20);
            e.bits = 32;
            e.interlaced = p[28] != 0;
        } else {
            if (e.size < 40)
                continue;
            const auto side = [](std::int64_t entry, std::int64_t header) {
                const std::int64_t s = std::min(entry, header & 0xFF);
                return s == 0 ? 256 : s;
            };
            e.w = side(dir[0], std::int32_t(le32(p + 4)));
            e.h = side(dir[1], std::int32_t(le32(p + 8)) / 2);
            e.bits = int(le16(p + 14));
        }
        // A PNG entry's sides reach 2^32 - 1: their product needs 64 bits without a sign.
        const auto area = [](const IconEntry& x) { return std::uint64_t(x.w) * std::uint64_t(x.h); };
        if (!found || area(e) > area(best) || (area(e) == area(best) && e.bits > best.bits))
            best = e;
        found = true;
    }
    return found;
}

// The bitmap entry e alone as an icon of one entry, for ImageMagick, which otherwise decodes and
// keeps every entry before the one asked for.
std::vector<std::uint8_t> iconOfOne(const Bytes& b, const IconEntry& e)
{
    std::vector<std::uint8_t> out(22 + e.size);
    std::memcpy(out.data(), b.data, 6);
    out[4] = 1;
    out[5] = 0;
    std::memcpy(out.data() + 6, b.data + e.record, 16);
    out[6 + 8] = std::uint8_t(e.size);
    out[6 + 9] = std::uint8_t(e.size >> 8);
    out[6 + 10] = std::uint8_t(e.size >> 16);
    out[6 + 11] = std::uint8_t(e.size >> 24);
    out[6 + 12] = 22;
    out[6 + 13] = out[6 + 14] = out[6 + 15] = 0;
    std::memcpy(out.data() + 22, b.data + e.offset, e.size);
    return out;
}

// The 128-byte header of a PCX picture, or of a DCX file's first page; null when cut off.
const std::uint8_t* pcxHeader(Format f, const Bytes& b)
{
    std::size_t at = 0;
    if (f == Format::Dcx) {
        if (b.size < 8)
            return nullptr;
        at = le32(b.data + 4);
    }
    return at < b.size && b.size - at >= 128 ? b.data + at : nullptr;
}

// A number of a PNM header as ImageMagick reads it: blanks and '#' comments (to the end of their
// line) before it, its digits, and the one byte after them taken too. 0 when the file ends first
// or no digit comes; a value past INT_MAX stays there.
std::uint32_t pnmNumber(const Bytes& b, std::size_t& pos)
{
    const auto comment = [&] {
        while (pos < b.size && b.data[pos] != '\n' && b.data[pos] != '\r')
            ++pos;
    };
    int c;
    do {
        if (pos >= b.size)
            return 0;
        c = b.data[pos++];
        if (c == '#') {
            comment();
            if (pos >= b.size)
                return 0;
            c = b.data[pos++];
        }
    } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    std::uint32_t value = 0;
    while (c >= '0' && c <= '9') {
        value = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(value) * 10 + std::uint32_t(c - '0'), INT32_MAX));
        if (pos >= b.size)
            return 0;
        c = b.data[pos++];
    }
    if (c == '#')
        comment();
    return value;
}

// The size of a PNM's first frame, and whether ImageMagick would take its header: the two
// numbers after the magic (and a maximum value but for bitmaps), or a PAM's WIDTH and HEIGHT
// lines up to ENDHDR, each read as ImageMagick reads them.
bool pnmSize(const Bytes& b, std::int64_t& w, std::int64_t& h)
{
    if (b.size < 3 || b.data[0] != 'P')
        return false;
    const char kind = char(b.data[1]);
    std::size_t pos = 2;
    std::uint64_t maxValue = 1;
    if (kind != '7') {
        w = pnmNumber(b, pos);
        h = pnmNumber(b, pos);
        if (kind != '1' && kind != '4')
            maxValue = pnmNumber(b, pos);
        return w > 0 && h > 0 && maxValue > 0;
    }
    w = h = 0;
    const auto at = [&]() -> int { return pos < b.size ? b.data[pos] : -1; };
    const auto space = [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto alnum = [](int c) { return c >= 0 && c < 128 && std::isalnum(c); };
    constexpr std::uint64_t kBig = 1'000'000'000'000; // far past any size or maximum value
    std::string keyword; // lower-cased; only its first bytes matter
    for (int c = at(); c >= 0; ++pos, c = at()) {
        while (space(c))
            c = (++pos, at());
        if (c == '#') {
            while (pos < b.size && b.data[pos] != '\n' && b.data[pos] != '\r')
                ++pos;
            c = (++pos, at());
            while (space(c))
                c = (++pos, at());
        }
        keyword.clear();
        do {
            if (keyword.size() < 16)
                keyword += char(std::tolower(c & 0xFF));
            c = (++pos, at());
        } while (alnum(c));
        if (keyword == "endhdr")
            break;
        while (space(c))
            c = (++pos, at());
        // The value's leading digits are its number.
        std::uint64_t n = 0;
        bool digits = true;
        while (alnum(c) || c == '_') {
            if (digits && c >= '0' && c <= '9')
                n = std::min<std::uint64_t>(n * 10 + std::uint64_t(c - '0'), kBig);
            else
                digits = false;
            c = (++pos, at());
        }
        if (keyword == "width")
            w = std::int64_t(n);
        else if (keyword == "height")
            h = std::int64_t(n);
        else if (keyword == "maxval")
            maxValue = n;
    }
    return w > 0 && h > 0 && maxValue > 0 && maxValue <= 0xFFFFFFFFu;
}

// The size of a GIF's first picture as ImageMagick's reader finds it, or the screen's where that
// is larger; false when the reader would find no picture. The reader skips every byte between
// blocks that is none of '!', ',' and ';', reads any extension as sub-blocks up to an empty one
// or the end of the file, whatever its first sub-block states (an application's first sub-block
// is read alone, then the rest, even when it was the empty one), and reads a picture after an
// extension labelled ','.
bool gifSize(const Bytes& b, std::int64_t& w, std::int64_t& h)
{
    const std::uint8_t* d = b.data;
    if (b.size < 13)
        return false;
    std::size_t pos = 13;
    if (d[10] & 0x80)
        pos += 3u << ((d[10] & 7) + 1);
    // One sub-block; false at an empty one, or one the file cuts short.
    const auto subBlock = [&] {
        if (pos >= b.size)
            return false;
        const std::size_t n = d[pos++];
        if (n > b.size - pos) {
            pos = b.size;
            return false;
        }
        pos += n;
        return n != 0;
    };
    while (pos < b.size) {
        std::uint8_t c = d[pos++];
        if (c == ';')
            return false;
        if (c == '!') {
            if (pos >= b.size)
                return false;
            c = d[pos++];
            if (c == 0xFF)
                subBlock();
            while (subBlock()) {
            }
        }
        if (c != ',')
            continue;
        if (b.size - pos < 8)
            return false;
        w = std::max(le16(d + 6), le16(d + pos + 4));
        h = std::max(le16(d + 8), le16(d + pos + 6));
        return true;
    }
    return false;
}

// The stored size of the formats whose header is simple, read before ImageMagick sees the file.
bool headerSize(Format f, const Bytes& b, std::int64_t& w, std::int64_t& h)
{
    const std::uint8_t* d = b.data;
    switch (f) {
    case Format::Bmp:
        if (b.size < 26)
            return false;
        if (le32(d + 14) == 12) {
            w = le16(d + 18);
            h = le16(d + 20);
        } else {
            w = std::int32_t(le32(d + 18));
            h = std::int32_t(le32(d + 22));
            h = h < 0 ? -h : h;
        }
        return true;
    case Format::Psd:
        if (b.size < 26)
            return false;
        h = be32(d + 14);
        w = be32(d + 18);
        return true;
    case Format::Pcx:
    case Format::Dcx: {
        const std::uint8_t* p = pcxHeader(f, b);
        if (!p)
            return false;
        w = std::int64_t(le16(p + 8)) - le16(p + 4) + 1;
        h = std::int64_t(le16(p + 10)) - le16(p + 6) + 1;
        return true;
    }
    case Format::Tga:
        w = le16(d + 12);
        h = le16(d + 14);
        return true;
    case Format::Gif:
        return gifSize(b, w, h);
    case Format::Pnm:
        return pnmSize(b, w, h);
    default:
        return false;
    }
}

// The coders report their progress row by row; a false answer ends the read.
struct Watch {
    const ImageLoadOptions* options;
    ImageLoadError stop = ImageLoadError::None;
};

MagickCore::MagickBooleanType onProgress(const char*, const MagickCore::MagickOffsetType,
                                         const MagickCore::MagickSizeType, void* data)
{
    auto* w = static_cast<Watch*>(data);
    w->stop = stopReason(*w->options);
    return w->stop == ImageLoadError::None ? MagickCore::MagickTrue : MagickCore::MagickFalse;
}

// Rows as the picture shows them: a TGA may store them bottom-up or right to left, which
// ImageMagick only records as the orientation.
void copyPixels(Magick::Image& img, Format f, QImage& out)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const char* map = "BGRA";
#else
    const char* map = "ARGB";
#endif
    const std::size_t w = std::size_t(out.width());
    const int h = out.height();
    const Magick::OrientationType turn = f == Format::Tga ? img.orientation() : Magick::TopLeftOrientation;
    const bool bottomUp = turn == Magick::BottomLeftOrientation || turn == Magick::BottomRightOrientation;
    const bool rightToLeft = turn == Magick::TopRightOrientation || turn == Magick::BottomRightOrientation;
    for (int y = 0; y < h; ++y) {
        auto* p = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        img.write(0, bottomUp ? h - 1 - y : y, w, 1, map, Magick::CharPixel, p);
        if (rightToLeft)
            std::reverse(p, p + w);
        // Whatever alpha survived, the result is opaque.
        for (std::size_t x = 0; x < w; ++x)
            p[x] |= 0xFF000000u;
    }
}

// What our PNG reader (decodePng) reserves for an icon's PNG entry of w x h.
std::int64_t pngEntryNeeds(std::int64_t w, std::int64_t h, bool interlaced, const ImageLoadOptions& o)
{
    const int factor = reduceFactor(w, h, o.minWidth, o.minHeight);
    const std::int64_t own = w * 16 + (1 << 20);
    const std::int64_t whole = w * h * 4 + h * std::int64_t(sizeof(void*));
    const std::int64_t reduced = factor > 1 ? RowReducer::bytesNeeded(int(w), int(h), factor) + w * 4 : 0;
    return own + (factor == 1 ? whole : interlaced ? whole + reduced : reduced);
}

// ImageMagick's 16-bit pixels (index channel included), and ours, as measured for the formats
// read row by row; a converted copy besides for the others, which were not measured.
std::int64_t magickBytesPerPixel(Format f)
{
    return f == Format::Bmp || f == Format::Tiff || f == Format::Psd ? 20 : 16;
}

} // namespace

std::int64_t magickNeeds(const Bytes& b, Format f, std::int64_t w, std::int64_t h, const ImageLoadOptions& o)
{
    // Sides of any size a header may state: anything past a few budgets is simply too much.
    constexpr std::int64_t kFarTooMuch = kDecodeBudgetBytes * 16;
    if (w <= 0 || h <= 0 || w > kFarTooMuch / h)
        return kFarTooMuch;
    std::int64_t own = 0; // the coder's buffers besides the pixels
    switch (f) {
    case Format::Ico:
    case Format::Cur: {
        IconEntry e;
        if (!largestIconEntry(b, e))
            return 0;
        if (e.png)
            return e.w > 0 && e.h > 0 && e.w <= kFarTooMuch / e.h ? pngEntryNeeds(e.w, e.h, e.interlaced, o) : kFarTooMuch;
        own = std::int64_t(e.size) + 22; // the icon of that entry alone
        break;
    }
    case Format::Pcx:
    case Format::Dcx:
        // The whole picture's planes, decompressed into a buffer of two bytes a stored byte; the
        // process was measured to grow by as much again.
        if (const std::uint8_t* p = pcxHeader(f, b))
            own = h * le16(p + 66) * std::max<std::int64_t>(1, p[65]) * 4;
        break;
    default:
        break;
    }
    const std::int64_t perPixel = magickBytesPerPixel(f);
    return own + (w > kFarTooMuch / h / perPixel ? kFarTooMuch : w * h * perPixel);
}

namespace {

// A picture ImageMagick finds larger than the size checked for it is not decoded: the memory
// reserved for it was reckoned from that size.
ImageLoadResult largerThanChecked(std::int64_t w, std::int64_t h, std::int64_t checkedW, std::int64_t checkedH)
{
    return fail(ImageLoadError::Corrupt, "ImageMagick finds a picture of " + std::to_string(w) + "x" +
                                             std::to_string(h) + " pixels where the header states " +
                                             std::to_string(checkedW) + "x" + std::to_string(checkedH));
}

// checkedW x checkedH, when given, is the size the caller checked (an icon's entry).
ImageLoadResult decodeWithMagick(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly,
                                 std::int64_t checkedW = 0, std::int64_t checkedH = 0)
{
    const char* name = coder(f);
    if (!name)
        return fail(ImageLoadError::Unsupported, "no coder for this format");
    ImageLoadResult r;
    std::int64_t hw = checkedW, hh = checkedH;
    const bool sized = checkedW > 0 || headerSize(f, b, hw, hh);
    const auto larger = [&](std::int64_t w, std::int64_t h) { return sized && (w > hw || h > hh); };
    // ImageMagick 6 pings a PNM's first frame by leaving its reader early, which loses the
    // reader's comment buffer (4 KB a load): its own header stands in for the ping.
    const bool ping = f != Format::Pnm;
    if (!sized && !ping)
        return fail(ImageLoadError::Corrupt, "the PNM header states no size");
    if (sized && (checkSize(r, hw, hh, o) != ImageLoadError::None || headerOnly))
        return r;
    initMagick();
    // ImageMagick reads our bytes where they are: Magick::Blob would copy the file.
    const auto fresh = [name](Magick::Image& img) {
        img = Magick::Image();
        img.quiet(true); // warnings are not failures
        img.subImage(0);
        img.subRange(1);
        img.magick(name);
    };
    // Only the first frame is kept. ImageMagick's errors are thrown as Magick++ does.
    const auto read = [&b](Magick::Image& img, bool ping) {
        MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
        MagickCore::Image* got = ping ? MagickCore::PingBlob(img.imageInfo(), b.data, b.size, ex)
                                      : MagickCore::BlobToImage(img.imageInfo(), b.data, b.size, ex);
        if (got && got->next)
            MagickCore::DestroyImageList(MagickCore::SplitImageList(got));
        if (got)
            img.replaceImage(got);
        if (ex->severity >= MagickCore::ErrorException)
            Magick::throwException(ex, true); // and frees ex
        MagickCore::DestroyExceptionInfo(ex);
        if (!got)
            throw Magick::ErrorCorruptImage("ImageMagick returned no picture");
    };
    try {
        Magick::Image img;
        if (ping) {
            fresh(img);
            read(img, true);
            const std::int64_t w = std::int64_t(img.columns()), h = std::int64_t(img.rows());
            if (larger(w, h))
                return largerThanChecked(w, h, hw, hh);
            if (checkSize(r, w, h, o) != ImageLoadError::None || headerOnly)
                return r;
        }

        fresh(img);
        Watch watch{&o};
        MagickCore::SetImageInfoProgressMonitor(img.imageInfo(), onProgress, &watch);
        try {
            read(img, false);
        } catch (...) {
            if (watch.stop == ImageLoadError::None)
                throw;
        }
        if (watch.stop != ImageLoadError::None)
            return stopped(o, watch.stop, r.fullWidth, r.fullHeight);
        MagickCore::SetImageInfoProgressMonitor(img.imageInfo(), nullptr, nullptr);
        const std::int64_t w = std::int64_t(img.columns()), h = std::int64_t(img.rows());
        if (larger(w, h))
            return largerThanChecked(w, h, hw, hh);
        if (checkSize(r, w, h, o) != ImageLoadError::None)
            return r;
        if (img.colorSpace() != Magick::sRGBColorspace && img.colorSpace() != Magick::RGBColorspace &&
            img.colorSpace() != Magick::GRAYColorspace)
            img.colorSpace(Magick::sRGBColorspace);
        if (img.matte()) {
            img.backgroundColor(Magick::Color("white"));
            img.alphaChannel(MagickCore::RemoveAlphaChannel);
        }
        QImage out(int(w), int(h), QImage::Format_RGB32);
        if (out.isNull())
            return fail(ImageLoadError::TooLarge, "out of memory");
        copyPixels(img, f, out);
        r.image = std::move(out);
        return r;
    } catch (const Magick::ErrorResourceLimit& e) {
        ImageLoadResult t = fail(ImageLoadError::TooLarge, e.what());
        t.fullWidth = r.fullWidth;
        t.fullHeight = r.fullHeight;
        return t;
    } catch (const std::exception& e) {
        return fail(ImageLoadError::Corrupt, e.what());
    } catch (...) {
        return fail(ImageLoadError::Corrupt, "ImageMagick failed");
    }
}

// An icon or cursor: its largest entry alone. A PNG entry goes to our own PNG reader, a bitmap to
// ImageMagick as an icon of one entry.
ImageLoadResult decodeIcon(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly)
{
    IconEntry e;
    if (!largestIconEntry(b, e))
        return fail(ImageLoadError::Corrupt, "no icon entry lies within the file");
    if (e.png)
        return decodePng(Bytes{b.data + e.offset, e.size}, o, headerOnly);
    ImageLoadResult r;
    if (checkSize(r, e.w, e.h, o) != ImageLoadError::None || headerOnly)
        return r;
    const std::vector<std::uint8_t> one = iconOfOne(b, e);
    return decodeWithMagick(Bytes{one.data(), one.size()}, f, o, false, e.w, e.h);
}

} // namespace

ImageLoadResult decodeMagick(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly)
{
    if (f == Format::Ico || f == Format::Cur)
        return decodeIcon(b, f, o, headerOnly);
    return decodeWithMagick(b, f, o, headerOnly);
}

} // namespace imgload
