// BMP and PSD read from the open file a row at a time and averaged down while read: for pictures
// too large to hold whole next to the file, which ImageMagick (16 bits a sample, the whole
// picture in its pixel cache) cannot reduce while it reads. Smaller ones go through ImageMagick,
// as they always did. Only the plain layouts are read here (uncompressed BMP rows; the merged
// RGB or grey picture of a PSD, raw or PackBits); the rest is Unsupported and stays ImageMagick's.
#include "platform/image_loader_decoders.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imgload {

namespace {

std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }
std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// All n bytes at offset, or false.
bool readAll(int fd, std::uint8_t* out, std::size_t n, std::int64_t offset)
{
    return readAt(fd, out, n, offset) == ssize_t(n);
}

// ---- BMP ---------------------------------------------------------------------------------------

// A channel of a 16- or 32-bit pixel under mask, to 0..255.
struct Channel {
    int shift = 0, bits = 0;
    explicit Channel(std::uint32_t mask = 0)
    {
        if (!mask)
            return;
        while (!(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1) {
            mask >>= 1;
            ++bits;
        }
    }
    std::uint32_t get(std::uint32_t v) const
    {
        if (!bits)
            return 0;
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        return std::uint32_t((std::uint64_t((v >> shift) & max) * 255 + max / 2) / max);
    }
};

ImageLoadResult decodeBmp(int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly)
{
    std::uint8_t head[14 + 124] = {};
    if (size < 14 + 40 || !readAll(fd, head, std::min<std::int64_t>(sizeof head, size), 0))
        return fail(ImageLoadError::Unsupported, "not a plain BMP");
    const std::uint32_t info = le32(head + 14);
    if (info < 40 || info > 124)
        return fail(ImageLoadError::Unsupported, "not a plain BMP");
    const std::int64_t w = std::int32_t(le32(head + 18));
    const std::int64_t storedH = std::int32_t(le32(head + 22));
    const bool topDown = storedH < 0;
    const std::int64_t h = topDown ? -storedH : storedH;
    const int bpp = int(le16(head + 28));
    const std::uint32_t compression = le32(head + 30);
    ImageLoadResult r;
    if (checkSize(r, w, h, o) != ImageLoadError::None)
        return r;
    const bool fields = compression == 3 && (bpp == 16 || bpp == 32);
    if (!(compression == 0 || fields) || !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
        return fail(ImageLoadError::Unsupported, "not a plain BMP");
    if (headerOnly)
        return r;

    Channel red, green, blue;
    if (fields) {
        // The masks follow a 40-byte header, or are part of a larger one.
        std::uint8_t masks[12];
        if (!readAll(fd, masks, 12, 14 + 40))
            return fail(ImageLoadError::Corrupt, "BMP data ends early");
        red = Channel(le32(masks));
        green = Channel(le32(masks + 4));
        blue = Channel(le32(masks + 8));
    } else if (bpp == 16) {
        red = Channel(0x7C00);
        green = Channel(0x03E0);
        blue = Channel(0x001F);
    }
    std::uint32_t palette[256] = {};
    if (bpp <= 8) {
        std::uint32_t used = le32(head + 46);
        if (used == 0 || used > (1u << bpp))
            used = 1u << bpp;
        std::vector<std::uint8_t> entries(std::size_t(used) * 4);
        if (!readAll(fd, entries.data(), entries.size(), 14 + std::int64_t(info) + (compression == 3 ? 12 : 0)))
            return fail(ImageLoadError::Corrupt, "BMP data ends early");
        for (std::uint32_t i = 0; i < used; ++i)
            palette[i] = 0xFF000000u | (std::uint32_t(entries[4 * i + 2]) << 16) | (std::uint32_t(entries[4 * i + 1]) << 8) |
                         entries[4 * i];
    }
    const std::int64_t stride = (w * bpp + 31) / 32 * 4;
    const std::int64_t dataAt = le32(head + 10);
    // Divided, not multiplied: the sides may be as large as a header can state.
    if (dataAt > size || h > (size - dataAt) / stride)
        return fail(ImageLoadError::Corrupt, "BMP data ends early");

    Rows rows;
    if (!rows.start(r, int(w), int(h), stride, o))
        return r;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(stride));
    for (std::int64_t y = 0; y < h; ++y) {
        if (const ImageLoadError stop = stopReason(o); stop != ImageLoadError::None)
            return stopped(o, stop, int(w), int(h));
        // Rows are stored bottom-up unless the height is negative.
        const std::int64_t stored = topDown ? y : h - 1 - y;
        if (!readAll(fd, in.data(), in.size(), dataAt + stored * stride))
            return fail(ImageLoadError::Corrupt, "BMP data ends early");
        const std::uint8_t* p = in.data();
        std::uint32_t* out = rows.row.data();
        switch (bpp) {
        case 24:
            for (std::int64_t x = 0; x < w; ++x, p += 3)
                out[x] = 0xFF000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
            break;
        case 32:
            if (!fields) {
                for (std::int64_t x = 0; x < w; ++x, p += 4)
                    out[x] = 0xFF000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
                break;
            }
            for (std::int64_t x = 0; x < w; ++x, p += 4) {
                const std::uint32_t v = le32(p);
                out[x] = 0xFF000000u | (red.get(v) << 16) | (green.get(v) << 8) | blue.get(v);
            }
            break;
        case 16:
            for (std::int64_t x = 0; x < w; ++x, p += 2) {
                const std::uint32_t v = le16(p);
                out[x] = 0xFF000000u | (red.get(v) << 16) | (green.get(v) << 8) | blue.get(v);
            }
            break;
        default: {
            const int perByte = 8 / bpp, mask = (1 << bpp) - 1;
            for (std::int64_t x = 0; x < w; ++x) {
                const int shift = 8 - bpp * (int(x % perByte) + 1);
                out[x] = palette[(p[x / perByte] >> shift) & mask];
            }
        }
        }
        rows.add();
    }
    r.image = std::move(rows.out);
    return r;
}

// ---- PSD ---------------------------------------------------------------------------------------

// PackBits into out (exactly n bytes); false on damaged data.
bool unpackBits(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t n)
{
    std::size_t i = 0, o = 0;
    while (o < n && i < len) {
        const int c = std::int8_t(in[i++]);
        if (c >= 0) {
            const std::size_t k = std::size_t(c) + 1;
            if (i + k > len || o + k > n)
                return false;
            std::memcpy(out + o, in + i, k);
            i += k;
            o += k;
        } else if (c != -128) {
            const std::size_t k = std::size_t(1 - c);
            if (i >= len || o + k > n)
                return false;
            std::memset(out + o, in[i++], k);
            o += k;
        }
    }
    return o == n;
}

ImageLoadResult decodePsd(int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly)
{
    std::uint8_t head[26];
    if (size < 26 + 12 || !readAll(fd, head, sizeof head, 0) || std::memcmp(head, "8BPS", 4) != 0)
        return fail(ImageLoadError::Unsupported, "not a plain PSD");
    const bool big = be16(head + 4) == 2; // PSB: 8-byte section lengths, 4-byte row counts
    const int channels = int(be16(head + 12));
    const std::int64_t h = be32(head + 14), w = be32(head + 18);
    const int depth = int(be16(head + 22)), mode = int(be16(head + 24));
    ImageLoadResult r;
    if (checkSize(r, w, h, o) != ImageLoadError::None)
        return r;
    // Grey (1) and RGB (3), 8 or 16 bits; alpha channels after the colours are left out.
    const int colours = mode == 1 ? 1 : mode == 3 ? 3 : 0;
    if (!colours || channels < colours || (depth != 8 && depth != 16))
        return fail(ImageLoadError::Unsupported, "not a plain PSD");
    if (headerOnly)
        return r;

    // Colour mode data, image resources, layers: lengths to jump over.
    std::int64_t pos = 26;
    for (int section = 0; section < 3; ++section) {
        const bool wide = big && section == 2;
        std::uint8_t len[8];
        if (!readAll(fd, len, wide ? 8 : 4, pos))
            return fail(ImageLoadError::Corrupt, "PSD data ends early");
        // A PSB's layer section may state up to 2^64 - 1 bytes: compared with what is left, not added.
        const std::uint64_t n = wide ? (std::uint64_t(be32(len)) << 32) | be32(len + 4) : be32(len);
        pos += wide ? 8 : 4;
        if (pos > size || n > std::uint64_t(size - pos))
            return fail(ImageLoadError::Corrupt, "PSD data ends early");
        pos += std::int64_t(n);
    }
    std::uint8_t kind[2];
    if (!readAll(fd, kind, 2, pos))
        return fail(ImageLoadError::Corrupt, "PSD data ends early");
    pos += 2;
    const int compression = int(be16(kind));
    if (compression != 0 && compression != 1)
        return fail(ImageLoadError::Unsupported, "not a plain PSD");
    const std::int64_t sample = depth / 8, rowBytes = w * sample;
    // Where each row of the colour channels starts: channel by channel, row by row. The table of
    // row lengths covers every channel; those of the colours come first.
    const std::int64_t count = std::int64_t(colours) * h;
    std::vector<std::int64_t> at;
    std::int64_t maxRow = rowBytes;
    if (compression == 1) {
        const int entry = big ? 4 : 2;
        const std::int64_t tableBytes = std::int64_t(channels) * h * entry;
        if (pos + tableBytes > size)
            return fail(ImageLoadError::Corrupt, "PSD data ends early");
        std::vector<std::uint8_t> table;
        try {
            table.resize(std::size_t(count * entry));
            at.resize(std::size_t(count) + 1);
        } catch (const std::bad_alloc&) {
            return fail(ImageLoadError::TooLarge, "out of memory");
        }
        if (!readAll(fd, table.data(), table.size(), pos))
            return fail(ImageLoadError::Corrupt, "PSD data ends early");
        at[0] = pos + tableBytes;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t n = big ? be32(&table[std::size_t(i) * 4]) : be16(&table[std::size_t(i) * 2]);
            maxRow = std::max(maxRow, n);
            // Checked row by row: billions of lengths of up to 2^32 - 1 would pass 63 bits.
            at[std::size_t(i) + 1] = at[std::size_t(i)] + n;
            if (at[std::size_t(i) + 1] > size)
                return fail(ImageLoadError::Corrupt, "PSD data ends early");
        }
    } else if (pos > size || std::int64_t(channels) * h > (size - pos) / rowBytes) {
        return fail(ImageLoadError::Corrupt, "PSD data ends early");
    }

    Rows rows;
    if (!rows.start(r, int(w), int(h), std::int64_t(at.size()) * 8 + maxRow + rowBytes * colours, o))
        return r;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(maxRow)), plane(static_cast<std::size_t>(rowBytes * colours));
    for (std::int64_t y = 0; y < h; ++y) {
        if (const ImageLoadError stop = stopReason(o); stop != ImageLoadError::None)
            return stopped(o, stop, int(w), int(h));
        for (int c = 0; c < colours; ++c) {
            std::uint8_t* out = plane.data() + c * rowBytes;
            const std::int64_t i = std::int64_t(c) * h + y;
            if (compression == 0) {
                if (!readAll(fd, out, std::size_t(rowBytes), pos + i * rowBytes))
                    return fail(ImageLoadError::Corrupt, "PSD data ends early");
                continue;
            }
            const std::size_t len = std::size_t(at[std::size_t(i) + 1] - at[std::size_t(i)]);
            if (!readAll(fd, packed.data(), len, at[std::size_t(i)]) || !unpackBits(packed.data(), len, out, std::size_t(rowBytes)))
                return fail(ImageLoadError::Corrupt, "damaged PSD data");
        }
        // 16-bit samples are big-endian: the high byte, rounded, is the 8-bit value.
        auto value = [&](int c, std::int64_t x) -> std::uint32_t {
            const std::uint8_t* p = plane.data() + c * rowBytes + x * sample;
            return sample == 1 ? p[0] : (be16(p) * 255u + 32767u) / 65535u;
        };
        std::uint32_t* out = rows.row.data();
        for (std::int64_t x = 0; x < w; ++x) {
            const std::uint32_t rr = value(0, x), gg = colours == 3 ? value(1, x) : rr, bb = colours == 3 ? value(2, x) : rr;
            out[x] = 0xFF000000u | (rr << 16) | (gg << 8) | bb;
        }
        rows.add();
    }
    r.image = std::move(rows.out);
    return r;
}

} // namespace

ImageLoadResult decodeRowsFile(Format f, int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly)
{
    switch (f) {
    case Format::Bmp:
        return decodeBmp(fd, size, o, headerOnly);
    case Format::Psd:
        return decodePsd(fd, size, o, headerOnly);
    case Format::Tiff:
        return decodeTiffFile(fd, size, o, headerOnly);
    default:
        return fail(ImageLoadError::Unsupported, "not read a row at a time");
    }
}

} // namespace imgload
