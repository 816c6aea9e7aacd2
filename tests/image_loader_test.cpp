// The picture loader: every format from a fixture made here, the safety rules, and scaling while
// decoding.
#include "platform/image_loader.h"
#include "tests/test_util.h"

#include <Magick++.h>
#include <QElapsedTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <png.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tiffio.h>
#include <turbojpeg.h>
#include <vector>
#include <zlib.h>

// Built with AddressSanitizer, a test can ask LeakSanitizer for the blocks lost so far.
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#define FL_LEAK_CHECK 1
#endif

using fltest::TempDir;
using fltest::magickBytes;

void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "x" << s.height(); }

namespace {

// ---- fixture writers ----------------------------------------------------------------------

QImage mapPixels(const QImage& src, const std::function<QRgb(QRgb)>& f);

using Bytes = std::string;

Bytes cut(Bytes b, double keep);

void putLe16(Bytes& s, unsigned v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void putLe32(Bytes& s, std::uint32_t v)
{
    putLe16(s, v & 0xFFFF);
    putLe16(s, v >> 16);
}
void putBe16(Bytes& s, unsigned v)
{
    s += char((v >> 8) & 0xFF);
    s += char(v & 0xFF);
}
void putBe32(Bytes& s, std::uint32_t v)
{
    putBe16(s, v >> 16);
    putBe16(s, v & 0xFFFF);
}

void setLe16(Bytes& s, std::size_t at, unsigned v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}
void setLe32(Bytes& s, std::size_t at, std::uint32_t v)
{
    setLe16(s, at, v & 0xFFFF);
    setLe16(s, at + 2, v >> 16);
}
void setBe16(Bytes& s, std::size_t at, unsigned v)
{
    s[at] = char((v >> 8) & 0xFF);
    s[at + 1] = char(v & 0xFF);
}
void setBe32(Bytes& s, std::size_t at, std::uint32_t v)
{
    setBe16(s, at, v >> 16);
    setBe16(s, at + 2, v & 0xFFFF);
}

Bytes jpegBytes(const QImage& src, int subsamp, int flags, bool grey = false)
{
    tjhandle tj = tjInitCompress();
    QImage img = src.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, img.constBits(), img.width(), int(img.bytesPerLine()), img.height(),
                               grey ? TJPF_GRAY : TJPF_BGRX, &out, &size, grey ? TJSAMP_GRAY : subsamp, 95, flags);
    EXPECT_EQ(rc, 0) << tjGetErrorStr2(tj);
    Bytes b(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return b;
}

// CMYK quadrants through libjpeg itself, which lets the Adobe marker and the stored sense be chosen.
Bytes cmykJpegBytes(int w, int h, J_COLOR_SPACE space, bool adobeMarker, bool inverted)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, space);
    c.write_Adobe_marker = adobeMarker;
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(std::size_t(w) * 4);
    // red, green / blue, white in ink amounts
    const unsigned char inks[4][4] = {{0, 255, 255, 0}, {255, 0, 255, 0}, {255, 255, 0, 0}, {0, 0, 0, 0}};
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            const unsigned char* ink = inks[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            for (int k = 0; k < 4; ++k)
                row[std::size_t(x) * 4 + std::size_t(k)] = inverted ? 255 - ink[k] : ink[k];
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(reinterpret_cast<char*>(out), size);
    std::free(out);
    return b;
}

enum class PngKind { Rgb8, Rgb16, Rgba8, Grey8, GreyAlpha8, Palette, PaletteTrns, Interlaced };

// One pixel of the quadrant picture as the test expects it back, for a PNG kind.
QRgb pngExpected(PngKind kind, QRgb q)
{
    switch (kind) {
    case PngKind::Grey8:
        return qRgb(qGray(q), qGray(q), qGray(q));
    case PngKind::GreyAlpha8: {
        // half transparent grey over white
        const int g = (qGray(q) * 128 + 255 * 127 + 127) / 255;
        return qRgb(g, g, g);
    }
    case PngKind::Rgba8:
    case PngKind::PaletteTrns:
        // the red quadrant is half / fully transparent: white shows through
        if (q == qRgb(255, 0, 0))
            return kind == PngKind::Rgba8 ? qRgb(255, 127, 127) : qRgb(255, 255, 255);
        return q;
    default:
        return q;
    }
}

void pngWrite(png_structp png, png_bytep data, png_size_t n)
{
    static_cast<Bytes*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
void pngFlush(png_structp) {}

Bytes pngBytes(const QImage& q, PngKind kind)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    const int w = q.width(), h = q.height();
    int type = PNG_COLOR_TYPE_RGB, depth = 8, channels = 3;
    switch (kind) {
    case PngKind::Rgb16: depth = 16; break;
    case PngKind::Rgba8: type = PNG_COLOR_TYPE_RGB_ALPHA; channels = 4; break;
    case PngKind::Grey8: type = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case PngKind::GreyAlpha8: type = PNG_COLOR_TYPE_GRAY_ALPHA; channels = 2; break;
    case PngKind::Palette:
    case PngKind::PaletteTrns: type = PNG_COLOR_TYPE_PALETTE; channels = 1; break;
    default: break;
    }
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, type,
                 kind == PngKind::Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_color pal[4];
        for (int i = 0; i < 4; ++i)
            pal[i] = png_color{png_byte(qRed(colours[i])), png_byte(qGreen(colours[i])), png_byte(qBlue(colours[i]))};
        png_set_PLTE(png, info, pal, 4);
        if (kind == PngKind::PaletteTrns) {
            png_byte trns[1] = {0};
            png_set_tRNS(png, info, trns, 1, nullptr);
        }
    }
    png_write_info(png, info);
    const int bytesPer = channels * depth / 8;
    std::vector<png_byte> rows(std::size_t(w) * std::size_t(h) * std::size_t(bytesPer));
    std::vector<png_bytep> ptrs(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        png_bytep row = rows.data() + std::size_t(y) * std::size_t(w) * std::size_t(bytesPer);
        ptrs[std::size_t(y)] = row;
        for (int x = 0; x < w; ++x) {
            const QRgb c = q.pixel(x, y);
            png_bytep p = row + x * bytesPer;
            switch (kind) {
            case PngKind::Rgb16:
                for (int k = 0; k < 3; ++k) {
                    const int v = k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c);
                    p[2 * k] = png_byte(v);
                    p[2 * k + 1] = png_byte(v); // v * 257
                }
                break;
            case PngKind::Grey8: p[0] = png_byte(qGray(c)); break;
            case PngKind::GreyAlpha8: p[0] = png_byte(qGray(c)); p[1] = 128; break;
            case PngKind::Palette:
            case PngKind::PaletteTrns: {
                png_byte i = 0;
                while (colours[i] != (c | 0xFF000000u))
                    ++i;
                p[0] = i;
                break;
            }
            default:
                p[0] = png_byte(qRed(c));
                p[1] = png_byte(qGreen(c));
                p[2] = png_byte(qBlue(c));
                if (channels == 4)
                    p[3] = c == qRgb(255, 0, 0) ? 128 : 255;
            }
        }
    }
    png_write_image(png, ptrs.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The picture stored losslessly by OpenJPEG (which then frees it), as a JP2 file or a bare
// codestream; numResolutions 0 keeps OpenJPEG's default.
Bytes encodeJpeg2000(opj_image_t* image, bool jp2, int numResolutions)
{
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.cp_disto_alloc = 1;
    params.tcp_rates[0] = 0; // lossless
    if (numResolutions > 0)
        params.numresolution = numResolutions;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &params, image);
    TempDir tmp;
    const std::string path = tmp.file("out");
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    EXPECT_TRUE(opj_start_compress(codec, image, stream));
    EXPECT_TRUE(opj_encode(codec, stream));
    EXPECT_TRUE(opj_end_compress(codec, stream));
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return fltest::readFile(path);
}

Bytes jpeg2000Bytes(const QImage& q, bool jp2)
{
    const int w = q.width(), h = q.height();
    opj_image_cmptparm_t parms[3];
    std::memset(parms, 0, sizeof parms);
    for (auto& p : parms) {
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = 8;
        p.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = q.pixel(x, y);
            image->comps[0].data[y * w + x] = qRed(c);
            image->comps[1].data[y * w + x] = qGreen(c);
            image->comps[2].data[y * w + x] = qBlue(c);
        }
    return encodeJpeg2000(image, jp2, 3); // few resolutions: small pictures
}

// A picture written by ImageMagick's own coder of that name; with alpha, the red quadrant is half
// transparent.
// A placeable metafile, 200x100 at 96 dpi: left half red, right half blue, no outlines.
Bytes wmfBytes()
{
    Bytes rec;
    auto record = [&rec](unsigned function, std::initializer_list<unsigned> words) {
        putLe32(rec, std::uint32_t(3 + words.size()));
        putLe16(rec, function);
        for (unsigned w : words)
            putLe16(rec, w);
    };
    record(0x020B, {0, 0});                  // SETWINDOWORG y, x
    record(0x020C, {100, 200});              // SETWINDOWEXT y, x
    record(0x02FA, {5, 0, 0, 0, 0});         // CREATEPENINDIRECT PS_NULL
    record(0x012D, {0});                     // SELECTOBJECT pen
    record(0x02FC, {0, 0x00FF, 0x0000, 0});  // CREATEBRUSHINDIRECT solid red (0x000000FF)
    record(0x012D, {1});
    record(0x041B, {100, 100, 0, 0});        // RECTANGLE bottom, right, top, left
    record(0x01F0, {1});                     // DELETEOBJECT
    record(0x02FC, {0, 0x0000, 0x00FF, 0});  // solid blue (0x00FF0000)
    record(0x012D, {1});
    record(0x041B, {100, 200, 0, 100});
    record(0x0000, {});                      // EOF

    Bytes b;
    putLe32(b, 0x9AC6CDD7);
    putLe16(b, 0);                        // handle
    putLe16(b, 0); putLe16(b, 0); putLe16(b, 200); putLe16(b, 100); // bounding box
    putLe16(b, 96);                       // units per inch
    putLe32(b, 0);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        sum ^= unsigned(std::uint8_t(b[i])) | (unsigned(std::uint8_t(b[i + 1])) << 8);
    putLe16(b, sum);
    putLe16(b, 1);                        // in memory
    putLe16(b, 9);                        // header words
    putLe16(b, 0x0300);
    putLe32(b, std::uint32_t((18 + rec.size()) / 2));
    putLe16(b, 2);                        // objects
    putLe32(b, 8);                        // largest record, in words
    putLe16(b, 0);
    return b + rec;
}

// An enhanced metafile of 200x100 pixels: left half red, right half blue.
Bytes emfBytes()
{
    Bytes rec;
    auto record = [&rec](std::uint32_t type, std::initializer_list<std::uint32_t> values) {
        putLe32(rec, type);
        putLe32(rec, std::uint32_t(8 + 4 * values.size()));
        for (std::uint32_t v : values)
            putLe32(rec, v);
    };
    record(39, {1, 0, 0x000000FF, 0});   // CREATEBRUSHINDIRECT #1 solid red
    record(39, {2, 0, 0x00FF0000, 0});   // #2 solid blue
    record(37, {0x80000008});            // SELECTOBJECT NULL_PEN
    record(37, {1});
    record(43, {0, 0, 100, 100});        // RECTANGLE
    record(37, {2});
    record(43, {100, 0, 200, 100});
    record(14, {0, 16, 20});             // EOF
    Bytes h;
    putLe32(h, 1);
    putLe32(h, 88);
    for (std::uint32_t v : {0u, 0u, 199u, 99u})   // bounds, pixels
        putLe32(h, v);
    for (std::uint32_t v : {0u, 0u, 5291u, 2645u}) // frame, 0.01 mm
        putLe32(h, v);
    putLe32(h, 0x464D4520);
    putLe32(h, 0x10000);
    putLe32(h, std::uint32_t(88 + rec.size()));
    putLe32(h, 9);                       // records, header included
    putLe16(h, 3);                       // handles
    putLe16(h, 0);
    putLe32(h, 0);
    putLe32(h, 0);
    putLe32(h, 0);
    putLe32(h, 1024); putLe32(h, 768);   // device, pixels
    putLe32(h, 271); putLe32(h, 203);    // device, millimetres (96 dpi)
    return h + rec;
}

// A minimal DNG of a w x h RGGB mosaic of 16-bit samples: data, stored with the compression given.
Bytes dngFile(int w, int h, unsigned compression, const Bytes& data)
{
    struct Entry {
        unsigned tag, type;
        std::uint32_t count;
        Bytes value; // little-endian payload
    };
    auto shorts = [](std::initializer_list<unsigned> v) { Bytes b; for (unsigned x : v) putLe16(b, x); return b; };
    auto longs = [](std::initializer_list<std::uint32_t> v) { Bytes b; for (auto x : v) putLe32(b, x); return b; };
    auto srationals = [](std::initializer_list<int> v) {
        Bytes b;
        for (int x : v) { putLe32(b, std::uint32_t(x)); putLe32(b, 1); }
        return b;
    };
    const std::uint32_t dataBytes = std::uint32_t(data.size());
    std::vector<Entry> e = {
        {254, 4, 1, longs({0})},
        {256, 4, 1, longs({std::uint32_t(w)})},
        {257, 4, 1, longs({std::uint32_t(h)})},
        {258, 3, 1, shorts({16})},
        {259, 3, 1, shorts({compression})},
        {262, 3, 1, shorts({32803})},
        {271, 2, 10, Bytes("Frameloom\0", 10)},
        {272, 2, 5, Bytes("Test\0", 5)},
        {273, 4, 1, longs({0})}, // strip offset, set below
        {274, 3, 1, shorts({1})},
        {277, 3, 1, shorts({1})},
        {278, 4, 1, longs({std::uint32_t(h)})},
        {279, 4, 1, longs({dataBytes})},
        {284, 3, 1, shorts({1})},
        {33421, 3, 2, shorts({2, 2})},
        {33422, 1, 4, Bytes("\0\1\1\2", 4)},
        {50706, 1, 4, Bytes("\1\4\0\0", 4)},
        {50708, 2, 15, Bytes("Frameloom Test\0", 15)},
        {50717, 4, 1, longs({4095})},
        {50721, 10, 9, srationals({1, 0, 0, 0, 1, 0, 0, 0, 1})},
        {50728, 5, 3, Bytes()},
        {50778, 3, 1, shorts({21})},
    };
    for (int i = 0; i < 3; ++i) { // AsShotNeutral 1/1
        putLe32(e[20].value, 1);
        putLe32(e[20].value, 1);
    }
    Bytes out = "II*";
    out += '\0';
    putLe32(out, 8);
    const std::size_t ifdSize = 2 + 12 * e.size() + 4;
    std::size_t extra = 8 + ifdSize;
    Bytes tail;
    std::vector<std::size_t> offsets(e.size(), 0);
    for (std::size_t i = 0; i < e.size(); ++i)
        if (e[i].value.size() > 4) {
            offsets[i] = extra + tail.size();
            tail += e[i].value;
            if (tail.size() % 2)
                tail += '\0';
        }
    const std::size_t dataOffset = extra + tail.size();
    e[8].value = longs({std::uint32_t(dataOffset)});
    putLe16(out, unsigned(e.size()));
    for (std::size_t i = 0; i < e.size(); ++i) {
        putLe16(out, e[i].tag);
        putLe16(out, e[i].type);
        putLe32(out, e[i].count);
        if (e[i].value.size() > 4) {
            putLe32(out, std::uint32_t(offsets[i]));
        } else {
            Bytes v = e[i].value;
            v.resize(4, '\0');
            out += v;
        }
    }
    putLe32(out, 0);
    out += tail;
    return out + data;
}

// The quadrant picture as an uncompressed DNG.
Bytes dngBytes(int w, int h)
{
    Bytes data;
    const QImage q = fltest::quadrants(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = q.pixel(x, y);
            const int site = (y % 2) * 2 + (x % 2); // R G / G B
            const int v = site == 0 ? qRed(c) : site == 3 ? qBlue(c) : qGreen(c);
            putLe16(data, unsigned(v * 4000 / 255));
        }
    return dngFile(w, h, 1, data);
}

// A small DNG whose lossless JPEG data states rows x columns samples and a Huffman table without
// a single code: every sample then decodes from no bits at all, and LibRaw goes through all of
// them, a few hundred bytes of file for minutes of work.
Bytes codelessDngBytes(unsigned rows, unsigned columns)
{
    Bytes j("\xFF\xD8", 2);
    j += Bytes("\xFF\xC4", 2);
    putBe16(j, 2 + 1 + 16);
    j += Bytes(17, '\0'); // table 0: no code of any length
    j += Bytes("\xFF\xC3", 2);
    putBe16(j, 11);
    j += char(16);
    putBe16(j, rows);
    putBe16(j, columns);
    j += Bytes("\x01\x01\x11\x00", 4);
    j += Bytes("\xFF\xDA", 2);
    putBe16(j, 8);
    j += Bytes("\x01\x01\x00\x01\x00\x00", 6); // predictor 1
    j += Bytes(64, '\0');
    j += Bytes("\xFF\xD9", 2);
    return dngFile(64, 48, 7, j);
}

// ---- checks -------------------------------------------------------------------------------

// Compares every pixel that lies more than `border` pixels away from a colour edge of `want`.
void expectPicture(const QImage& got, const QImage& want, int tolerance, int border)
{
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.format(), QImage::Format_RGB32);
    int bad = 0;
    for (int y = 0; y < want.height() && bad < 5; ++y)
        for (int x = 0; x < want.width() && bad < 5; ++x) {
            const QRgb g = reinterpret_cast<const QRgb*>(got.constScanLine(y))[x];
            if (qAlpha(g) != 255) {
                ADD_FAILURE() << "alpha " << qAlpha(g) << " at " << x << "," << y;
                ++bad;
                continue;
            }
            // The fixtures' colour areas are axis-aligned rectangles: the corners of the square
            // around a pixel tell whether an edge crosses it.
            const QRgb w0 = want.pixel(x, y);
            bool nearEdge = false;
            for (int dy : {-border, border})
                for (int dx : {-border, border}) {
                    const int xx = std::clamp(x + dx, 0, want.width() - 1), yy = std::clamp(y + dy, 0, want.height() - 1);
                    nearEdge = nearEdge || want.pixel(xx, yy) != w0;
                }
            if (nearEdge)
                continue;
            if (std::abs(qRed(g) - qRed(w0)) > tolerance || std::abs(qGreen(g) - qGreen(w0)) > tolerance ||
                std::abs(qBlue(g) - qBlue(w0)) > tolerance) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << g << " want " << w0;
                ++bad;
            }
        }
}

QImage mapPixels(const QImage& src, const std::function<QRgb(QRgb)>& f)
{
    QImage out = src.convertToFormat(src.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, f(out.pixel(x, y)));
    return out;
}

QImage halves(int w, int h, QRgb left, QRgb right)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, x < w / 2 ? left : right);
    return img;
}

// ---- the format table ---------------------------------------------------------------------

constexpr int kW = 64, kH = 48;

struct FormatCase {
    const char* name;
    std::function<Bytes()> make;
    std::function<QImage()> expected; // full-size picture the file holds
    int tolerance;
    int border;
};

QImage quads() { return fltest::quadrants(kW, kH); }

std::vector<FormatCase> formatCases()
{
    auto png = [](PngKind k) {
        return [k] { return pngBytes(quads(), k); };
    };
    auto pngWant = [](PngKind k) {
        return [k] { return mapPixels(quads(), [k](QRgb c) { return pngExpected(k, c); }); };
    };
    auto magick = [](const char* coder) { return [coder] { return magickBytes(quads(), coder); }; };
    const auto bw = [] { return halves(kW, kH, qRgb(0, 0, 0), qRgb(255, 255, 255)); };
    // Grey as Qt computes it; the writers below store it unchanged.
    const auto grey = [] {
        return quads().convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
    };
    return {
        {"JpegBaseline420", [] { return jpegBytes(quads(), TJSAMP_420, 0); }, quads, 12, 4},
        {"JpegBaseline444", [] { return jpegBytes(quads(), TJSAMP_444, 0); }, quads, 8, 3},
        {"JpegProgressive", [] { return jpegBytes(quads(), TJSAMP_420, TJFLAG_PROGRESSIVE); }, quads, 12, 4},
        {"JpegGrey", [grey] { return jpegBytes(grey(), TJSAMP_GRAY, 0, true); }, grey, 6, 3},
        {"JpegYcckAdobeInverted", [] { return cmykJpegBytes(kW, kH, JCS_YCCK, true, true); }, quads, 14, 4},
        {"JpegCmykAdobeInverted", [] { return cmykJpegBytes(kW, kH, JCS_CMYK, true, true); }, quads, 14, 4},
        {"JpegCmykPlain", [] { return cmykJpegBytes(kW, kH, JCS_CMYK, false, false); }, quads, 14, 4},
        {"PngRgb8", png(PngKind::Rgb8), pngWant(PngKind::Rgb8), 0, 0},
        {"PngRgb16", png(PngKind::Rgb16), pngWant(PngKind::Rgb16), 0, 0},
        {"PngRgbaOverWhite", png(PngKind::Rgba8), pngWant(PngKind::Rgba8), 1, 0},
        {"PngGrey8", png(PngKind::Grey8), pngWant(PngKind::Grey8), 0, 0},
        {"PngGreyAlpha", png(PngKind::GreyAlpha8), pngWant(PngKind::GreyAlpha8), 1, 0},
        {"PngPalette", png(PngKind::Palette), pngWant(PngKind::Palette), 0, 0},
        {"PngPaletteTransparent", png(PngKind::PaletteTrns), pngWant(PngKind::PaletteTrns), 0, 0},
        {"PngInterlaced", png(PngKind::Interlaced), pngWant(PngKind::Interlaced), 0, 0},
        {"Jp2", [] { return jpeg2000Bytes(quads(), true); }, quads, 0, 0},
        {"J2k", [] { return jpeg2000Bytes(quads(), false); }, quads, 0, 0},
        {"Bmp", magick("BMP"), quads, 0, 0},
        {"Gif", magick("GIF"), quads, 0, 0},
        {"Tiff", magick("TIFF"), quads, 0, 0},
        {"TiffAlphaOverWhite", [] { return magickBytes(quads(), "TIFF", true); }, pngWant(PngKind::Rgba8), 1, 0},
        {"TgaAlphaOverWhite", [] { return magickBytes(quads(), "TGA", true); }, pngWant(PngKind::Rgba8), 1, 0},
        {"Psd", magick("PSD"), quads, 0, 0},
        {"Tga", magick("TGA"), quads, 0, 0},
        {"Pcx", magick("PCX"), quads, 0, 0},
        {"Dcx", magick("DCX"), quads, 0, 0},
        {"Ico", magick("ICO"), quads, 0, 0},
        {"Cur",
         [] {
             Bytes b = magickBytes(quads(), "ICO");
             setLe16(b, 2, 2); // the same directory as a cursor
             return b;
         },
         quads, 0, 0},
        {"Wbmp", [bw] { return magickBytes(bw(), "WBMP"); }, bw, 0, 0},
        {"Ppm", magick("PPM"), quads, 0, 0},
        {"Pgm", [grey] { return magickBytes(grey(), "PGM"); }, grey, 0, 0},
        {"Pam", magick("PAM"), quads, 0, 0},
        {"Wmf", wmfBytes, [] { return halves(200, 100, qRgb(255, 0, 0), qRgb(0, 0, 255)); }, 0, 2},
        {"Emf", emfBytes, [] { return halves(200, 100, qRgb(255, 0, 0), qRgb(0, 0, 255)); }, 0, 2},
    };
}

class ImageLoaderFormat : public testing::TestWithParam<FormatCase> {};

// Every fixture is named .dat: the content alone decides the format.
TEST_P(ImageLoaderFormat, DecodesPixelsAndSize)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    dir.write("picture.dat", c.make());
    const QImage want = c.expected();
    const ImageLoadResult r = LoadImageFile(dir.file("picture.dat"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.fullWidth, want.width());
    EXPECT_EQ(r.fullHeight, want.height());
    expectPicture(r.image, want, c.tolerance, c.border);

    int w = 0, h = 0;
    ASSERT_TRUE(ProbeImageSize(dir.file("picture.dat"), w, h));
    EXPECT_EQ(w, want.width());
    EXPECT_EQ(h, want.height());
}

INSTANTIATE_TEST_SUITE_P(All, ImageLoaderFormat, testing::ValuesIn(formatCases()),
                         [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// ---- camera raw ---------------------------------------------------------------------------

// A bare codestream of tiles x tiles tiles of 256 x 256 pixels of noise at 29 bits, stored
// losslessly: every code-block holds near 90 coding passes, slow to decode. One tile is encoded
// and its data repeated for every tile, so the file is made in a moment whatever its size.
Bytes slowJ2kBytes(unsigned tiles)
{
    constexpr OPJ_UINT32 side = 256;
    opj_image_cmptparm_t parm;
    std::memset(&parm, 0, sizeof parm);
    parm.dx = parm.dy = 1;
    parm.w = parm.h = side;
    parm.prec = 29;
    opj_image_t* image = opj_image_create(1, &parm, OPJ_CLRSPC_GRAY);
    image->x1 = image->y1 = side;
    std::uint32_t v = 12345;
    for (OPJ_UINT32 i = 0; i < side * side; ++i) {
        v = v * 1664525u + 1013904223u;
        image->comps[0].data[i] = OPJ_INT32(v >> 3);
    }
    const Bytes one = encodeJpeg2000(image, false, 0);
    auto be16 = [&one](std::size_t at) { return unsigned(std::uint8_t(one[at])) << 8 | std::uint8_t(one[at + 1]); };
    // The main header up to the first tile part, then that tile part.
    std::size_t sot = 2;
    while (sot + 4 <= one.size() && be16(sot) != 0xFF90)
        sot += 2 + be16(sot + 2);
    EXPECT_LT(sot + 10, one.size());
    const std::uint32_t psot = std::uint32_t(be16(sot + 6)) << 16 | be16(sot + 8);
    Bytes out = one.substr(0, sot);
    setBe32(out, 8, side * tiles);  // picture width and height in SIZ
    setBe32(out, 12, side * tiles);
    setBe32(out, 24, side);         // tile width and height
    setBe32(out, 28, side);
    const Bytes part = one.substr(sot, psot);
    for (unsigned t = 0; t < tiles * tiles; ++t) {
        Bytes p = part;
        setBe16(p, 4, t);
        out += p;
    }
    return out + Bytes("\xFF\xD9", 2);
}

// Colours go through a camera matrix and white balance, so the hues are checked, not exact values.
void expectQuadrantHues(const QImage& img)
{
    const int w = img.width(), h = img.height();
    const QRgb red = img.pixel(w / 4, h / 4), green = img.pixel(3 * w / 4, h / 4), blue = img.pixel(w / 4, 3 * h / 4),
               white = img.pixel(3 * w / 4, 3 * h / 4);
    EXPECT_TRUE(qRed(red) > 150 && qGreen(red) < 100 && qBlue(red) < 100) << std::hex << red;
    EXPECT_TRUE(qGreen(green) > 150 && qRed(green) < 100 && qBlue(green) < 100) << std::hex << green;
    EXPECT_TRUE(qBlue(blue) > 150 && qRed(blue) < 100 && qGreen(blue) < 100) << std::hex << blue;
    EXPECT_TRUE(qRed(white) > 150 && qGreen(white) > 150 && qBlue(white) > 150) << std::hex << white;
}

TEST(ImageLoader, CameraRawDngDevelops)
{
    TempDir dir;
    dir.write("photo.dng", dngBytes(64, 48));
    const ImageLoadResult r = LoadImageFile(dir.file("photo.dng"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.fullWidth, 64);
    EXPECT_EQ(r.fullHeight, 48);
    EXPECT_EQ(r.image.size(), QSize(64, 48));
    expectQuadrantHues(r.image);

    // half size when the wanted box is at most half the picture
    ImageLoadOptions half;
    half.minWidth = 32;
    half.minHeight = 24;
    const ImageLoadResult s = LoadImageFile(dir.file("photo.dng"), half);
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_EQ(s.image.size(), QSize(32, 24));
    EXPECT_EQ(s.fullWidth, 64);
    expectQuadrantHues(s.image);
}

// ---- scaling while decoding ---------------------------------------------------------------

struct ScaleCase {
    int minW, minH;
    QSize decoded;
};

class ImageLoaderJpegScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(ImageLoaderJpegScale, SmallestFactorThatCoversTheBox)
{
    const ScaleCase& c = GetParam();
    TempDir dir;
    static const Bytes big = jpegBytes(fltest::quadrants(1600, 1200), TJSAMP_420, 0);
    dir.write("big.jpg", big);
    ImageLoadOptions o;
    o.minWidth = c.minW;
    o.minHeight = c.minH;
    const ImageLoadResult r = LoadImageFile(dir.file("big.jpg"), o);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.image.size(), c.decoded);
    EXPECT_EQ(r.fullWidth, 1600);
    EXPECT_EQ(r.fullHeight, 1200);
    expectPicture(r.image, fltest::quadrants(c.decoded.width(), c.decoded.height()), 12, 4);
}

INSTANTIATE_TEST_SUITE_P(Boxes, ImageLoaderJpegScale,
                         testing::Values(ScaleCase{0, 0, {1600, 1200}},       // full size asked
                                         ScaleCase{620, 465, {800, 600}},     // NTSC frame: 1/2
                                         ScaleCase{700, 525, {800, 600}},     // PAL frame: 1/2
                                         ScaleCase{1000, 700, {1600, 1200}},  // less than 2x smaller
                                         ScaleCase{560, 420, {600, 450}},     // 3/8
                                         ScaleCase{400, 300, {400, 300}},     // exactly 1/4
                                         ScaleCase{120, 90, {200, 150}}));    // 1/8 at most

// ---- progressive pictures at 1/8 ----------------------------------------------------------

// A photo-like picture with detail everywhere (gradient plus noise), so that every block has its
// own DC value and wrong ones show.
QImage noisyPicture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 26); // 0..63
            img.setPixel(x, y, qRgb((x * 255 / w + n) & 255, (y * 255 / h + 2 * n) & 255, ((x + y) + n * 3) & 255));
        }
    return img;
}

enum class Scans {
    Progression,    // libjpeg's standard progression
    DcLeftCoarse,   // progressive, the DC's last bit never sent: the picture never completes
    One,            // one sequential scan of every component
    PerComponent,   // a sequential scan per component
    LumaThenChroma, // sequential: the first component, then the others together
};

struct ScriptedJpeg {
    const char* name;
    int hSamp, vSamp;  // first component's sampling factors (the others 1x1); 0 for greyscale
    int restartRows;   // restart marker every this many MCU rows, 0 for none
    Scans scans = Scans::Progression;
    bool arithmetic = false; // arithmetic coding instead of Huffman
    bool cmyk = false;       // four components, as libjpeg writes CMYK (with an Adobe marker)
};

// Written through libjpeg itself: its standard progression puts the DC refinement scans behind
// AC scans, as most encoders do.
Bytes scriptedJpegBytes(const QImage& src, const ScriptedJpeg& c)
{
    const bool grey = c.hSamp == 0;
    const QImage img = src.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(img.width());
    cinfo.image_height = JDIMENSION(img.height());
    cinfo.input_components = c.cmyk ? 4 : 3;
    cinfo.in_color_space = c.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (grey)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    else {
        cinfo.comp_info[0].h_samp_factor = c.hSamp;
        cinfo.comp_info[0].v_samp_factor = c.vSamp;
    }
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.restart_in_rows = c.restartRows;
    cinfo.arith_code = c.arithmetic;
    static jpeg_scan_info script[MAX_COMPONENTS];
    const int n = cinfo.num_components;
    switch (c.scans) {
    case Scans::Progression:
        jpeg_simple_progression(&cinfo);
        break;
    case Scans::DcLeftCoarse: // DC to one bit short, then the AC of each component whole
        script[0] = {n, {0, 1, 2, 3}, 0, 0, 0, 1};
        for (int i = 0; i < n; ++i)
            script[1 + i] = {1, {i, 0, 0, 0}, 1, 63, 0, 0};
        cinfo.scan_info = script;
        cinfo.num_scans = 1 + n;
        break;
    case Scans::One:
        break;
    case Scans::PerComponent:
        for (int i = 0; i < n; ++i)
            script[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
        cinfo.scan_info = script;
        cinfo.num_scans = n;
        break;
    case Scans::LumaThenChroma:
        script[0] = {1, {0, 0, 0, 0}, 0, 63, 0, 0};
        script[1] = {n - 1, {1, 2, 3, 0}, 0, 63, 0, 0};
        cinfo.scan_info = script;
        cinfo.num_scans = 2;
        break;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> cmykRow(std::size_t(img.width()) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.constScanLine(int(cinfo.next_scanline)));
        if (c.cmyk) { // the picture's colours as C, M, Y, and a K of their own
            for (int x = 0; x < img.width(); ++x) {
                for (int k = 0; k < 3; ++k)
                    cmykRow[4 * x + k] = JSAMPLE(255 - row[3 * x + k]);
                cmykRow[4 * x + 3] = JSAMPLE((row[3 * x] + row[3 * x + 1]) / 2);
            }
            row = cmykRow.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes b(reinterpret_cast<char*>(out), size);
    std::free(out);
    return b;
}

// The 1/8-scale picture of a whole decode through libjpeg's ordinary path.
QImage wholeDecodeAtOneEighth(const Bytes& b)
{
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, samp = 0, space = 0;
    EXPECT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(b.data()), b.size(), &w, &h, &samp, &space), 0);
    QImage img((w + 7) / 8, (h + 7) / 8, QImage::Format_RGB32);
    EXPECT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(b.data()), b.size(), img.bits(), img.width(),
                            int(img.bytesPerLine()), img.height(), TJPF_BGRX, 0),
              0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);
    return img;
}

ImageLoadResult loadThumbSized(const std::string& path)
{
    ImageLoadOptions o;
    o.minWidth = 50;
    o.minHeight = 40;
    return LoadImageFile(path, o);
}

class ImageLoaderProgressiveEighth : public testing::TestWithParam<ScriptedJpeg> {};

// Read only up to the DC scans, the picture is the very one a whole decode gives.
TEST_P(ImageLoaderProgressiveEighth, SamePixelsAsAWholeDecode)
{
    TempDir dir;
    const Bytes b = scriptedJpegBytes(noisyPicture(1003, 757), GetParam());
    dir.write("p.jpg", b);
    const ImageLoadResult r = loadThumbSized(dir.file("p.jpg"));
    ASSERT_TRUE(r.ok()) << r.message;
    const QImage want = wholeDecodeAtOneEighth(b);
    ASSERT_EQ(r.image.size(), want.size());
    int differing = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            differing += (r.image.pixel(x, y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differing, 0);

    // Data behind the end marker (as phones append a video) is no damage.
    dir.write("tail.jpg", b + Bytes(300000, '\x5A'));
    const ImageLoadResult t = loadThumbSized(dir.file("tail.jpg"));
    ASSERT_TRUE(t.ok()) << t.message;
    EXPECT_EQ(t.image, r.image);

    // Cut behind the DC scans: the scans left unread are missing, and the file is refused as a
    // whole decode refuses it.
    for (double keep : {0.5, 0.9, 0.999}) {
        dir.write("cut.jpg", cut(b, keep));
        EXPECT_EQ(loadThumbSized(dir.file("cut.jpg")).error, ImageLoadError::Corrupt) << keep;
    }

    // Without its end marker the picture is the same, where every coefficient completes (and
    // Huffman codes would show a cut); cut before its last scan it is refused.
    dir.write("no_end.jpg", b.substr(0, b.size() - 2));
    const ImageLoadResult e = loadThumbSized(dir.file("no_end.jpg"));
    if (GetParam().scans == Scans::DcLeftCoarse || GetParam().arithmetic) {
        EXPECT_EQ(e.error, ImageLoadError::Corrupt);
    } else {
        ASSERT_TRUE(e.ok()) << e.message;
        EXPECT_EQ(e.image, r.image);
    }
    dir.write("no_last_scan.jpg", b.substr(0, b.rfind("\xFF\xDA")));
    EXPECT_EQ(loadThumbSized(dir.file("no_last_scan.jpg")).error, ImageLoadError::Corrupt);
}

INSTANTIATE_TEST_SUITE_P(Samplings, ImageLoaderProgressiveEighth,
                         testing::Values(ScriptedJpeg{"Yuv420", 2, 2, 0}, ScriptedJpeg{"Yuv422", 2, 1, 0},
                                         ScriptedJpeg{"Yuv444", 1, 1, 0}, ScriptedJpeg{"Yuv440", 1, 2, 0},
                                         ScriptedJpeg{"Grey", 0, 0, 0}, ScriptedJpeg{"Yuv420Restarts", 2, 2, 1},
                                         ScriptedJpeg{"DcLeftCoarse", 2, 1, 0, Scans::DcLeftCoarse},
                                         ScriptedJpeg{"Arithmetic", 2, 2, 0, Scans::Progression, true}),
                         [](const testing::TestParamInfo<ScriptedJpeg>& i) { return std::string(i.param.name); });

// ---- reading only what is needed ----------------------------------------------------------

// A JPEG application segment of total size 2 + length (at most 65535), its body filled with 'x'.
Bytes appSegment(int marker, std::size_t length)
{
    Bytes s("\xFF");
    s += char(marker);
    s += char((length >> 8) & 0xFF);
    s += char(length & 0xFF);
    s.append(length - 2, 'x');
    return s;
}

struct SegmentCase {
    const char* name;
    std::function<Bytes()> before; // what goes between SOI and the encoder's first segment
};

class ImageLoaderJpegSegments : public testing::TestWithParam<SegmentCase> {};

// The frame header lies behind large segments: the size is still found, and the picture decodes.
TEST_P(ImageLoaderJpegSegments, FrameBehindLargeSegments)
{
    TempDir dir;
    Bytes b = jpegBytes(quads(), TJSAMP_444, 0);
    b.insert(2, GetParam().before());
    dir.write("segments.jpg", b);
    int w = 0, h = 0;
    ASSERT_TRUE(ProbeImageSize(dir.file("segments.jpg"), w, h));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    const ImageLoadResult r = LoadImageFile(dir.file("segments.jpg"));
    ASSERT_TRUE(r.ok()) << r.message;
    expectPicture(r.image, quads(), 8, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ImageLoaderJpegSegments,
    testing::Values(SegmentCase{"OneSegmentAcrossTheFirstChunk", [] { return appSegment(0xE1, 65535); }},
                    SegmentCase{"FillBytesAtTheChunkEdge",
                                [] { return appSegment(0xE1, 65530) + Bytes(8, '\xFF'); }},
                    SegmentCase{"BeyondFourMebibytes",
                                [] {
                                    Bytes s;
                                    for (int i = 0; i < 70; ++i)
                                        s += appSegment(0xE2, 65535);
                                    return s;
                                }}),
    [](const testing::TestParamInfo<SegmentCase>& i) { return std::string(i.param.name); });

// Pixels that do not compress, so that files pass the first chunk the probe reads.
QImage noise(int w, int h)
{
    QImage q(w, h, QImage::Format_RGB32);
    std::uint32_t v = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            v = v * 1664525u + 1013904223u;
            q.setPixel(x, y, 0xFF000000u | (v >> 8));
        }
    return q;
}

// The RGB PNG of q with count chunks of the type and data given between IHDR and the pixel data.
Bytes pngWithChunks(const QImage& q, const char* type, const Bytes& data, int count)
{
    Bytes b = pngBytes(q, PngKind::Rgb8);
    Bytes chunk("\0\0\0\0", 4);
    chunk += Bytes(type, 4) + data;
    setBe32(chunk, 0, std::uint32_t(chunk.size() - 8));
    Bytes crc(4, '\0');
    setBe32(crc, 0, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(chunk.size() - 4))));
    Bytes chunks;
    for (int i = 0; i < count; ++i)
        chunks += chunk + crc;
    b.insert(33, chunks); // signature 8 + IHDR 25
    return b;
}

// A PNG with a large text chunk between IHDR and the pixel data.
Bytes pngWithLargeText(const QImage& q)
{
    return pngWithChunks(q, "tEXt", Bytes("Comment\0", 8) + Bytes(100000, 'x'), 1);
}

// n bytes of text, compressed.
Bytes deflated(std::size_t n)
{
    const Bytes text(n, 'a');
    uLongf size = compressBound(uLong(n));
    Bytes out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                        uLong(n), 9),
              Z_OK);
    out.resize(size);
    return out;
}

struct PngChunkCase {
    const char* name;
    const char* type;
    std::function<Bytes()> data;
    int count;
};

void PrintTo(const PngChunkCase& c, std::ostream* os) { *os << c.name; }

class ImageLoaderPngChunks : public testing::TestWithParam<PngChunkCase> {};

// Chunks the program never looks at are passed over as they are read: a file of a few hundred
// kilobytes whose text would take hundreds of megabytes once decompressed loads within the
// memory its decoder reserves.
TEST_P(ImageLoaderPngChunks, NotKept)
{
    const PngChunkCase& c = GetParam();
    const QImage want = fltest::quadrants(64, 48);
    TempDir dir;
    dir.write("text.png", pngWithChunks(want, c.type, c.data(), c.count));
    const ImageLoadResult r = LoadImageFile(dir.file("text.png"));
    ASSERT_TRUE(r.ok()) << r.message;
    expectPicture(r.image, want, 0, 0);
}

// Just under libpng's largest chunk, which it would keep: 60 of them make 480 MB.
constexpr std::size_t kLargeChunk = 7900000;

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImageLoaderPngChunks,
    testing::Values(
        PngChunkCase{"CompressedText", "zTXt", [] { return Bytes("Comment\0\0", 9) + deflated(kLargeChunk); }, 60},
        PngChunkCase{"CompressedInternationalText", "iTXt",
                     [] { return Bytes("Comment\0\1\0en\0\0", 14) + deflated(kLargeChunk); }, 60},
        PngChunkCase{"Text", "tEXt", [] { return Bytes("Comment\0", 8) + Bytes(5 << 20, 'x'); }, 2}),
    [](const testing::TestParamInfo<PngChunkCase>& i) { return std::string(i.param.name); });

struct ProbeCase {
    const char* name;
    std::function<Bytes(const QImage&)> make;
};

class ImageLoaderProbeLarge : public testing::TestWithParam<ProbeCase> {};

TEST_P(ImageLoaderProbeLarge, SizeOfFilesLargerThanTheFirstChunk)
{
    TempDir dir;
    const Bytes b = GetParam().make(noise(300, 200));
    ASSERT_GT(b.size(), 64u << 10);
    dir.write("large.dat", b);
    int w = 0, h = 0;
    ASSERT_TRUE(ProbeImageSize(dir.file("large.dat"), w, h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageLoaderProbeLarge,
    testing::Values(ProbeCase{"Png", [](const QImage& q) { return pngBytes(q, PngKind::Rgb8); }},
                    ProbeCase{"PngTextBeforePixels", pngWithLargeText},
                    ProbeCase{"Bmp", [](const QImage& q) { return magickBytes(q, "BMP"); }},
                    ProbeCase{"J2k", [](const QImage& q) { return jpeg2000Bytes(q, false); }},
                    ProbeCase{"Jp2", [](const QImage& q) { return jpeg2000Bytes(q, true); }},
                    ProbeCase{"Tiff", [](const QImage& q) { return magickBytes(q, "TIFF"); }},
                    ProbeCase{"Ppm", [](const QImage& q) { return magickBytes(q, "PPM"); }}),
    [](const testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

// ---- refusals and damage ------------------------------------------------------------------

// A real small file of the format whose stored size is patched to a huge one.
// States other sides in the frame header of a JPEG as libjpeg writes it (the frame ahead of the
// Huffman tables): baseline, progressive, and both arithmetic-coded.
bool setJpegSides(Bytes& b, unsigned w, unsigned h)
{
    for (std::size_t i = 0; i + 9 <= b.size(); ++i)
        if (b[i] == '\xFF' && (b[i + 1] == '\xC0' || b[i + 1] == '\xC2' || b[i + 1] == '\xC9' || b[i + 1] == '\xCA')) {
            setBe16(b, i + 5, h);
            setBe16(b, i + 7, w);
            return true;
        }
    return false;
}

Bytes withHugeSize(const std::string& format)
{
    const QImage q = fltest::quadrants(16, 16);
    if (format == "PNG") {
        Bytes b = pngBytes(q, PngKind::Rgb8);
        setBe32(b, 16, 100000);
        setBe32(b, 20, 100000);
        setBe32(b, 29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.data() + 12), 17)));
        return b;
    }
    if (format == "PNG interlaced") { // within the old pixel limit, beyond the memory budget
        Bytes b = pngBytes(q, PngKind::Interlaced);
        setBe32(b, 16, 10000);
        setBe32(b, 20, 10000);
        setBe32(b, 29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.data() + 12), 17)));
        return b;
    }
    // 16-bit sides: the largest a JPEG can claim
    if (format == "JPEG" || format == "JPEG progressive" || format == "JPEG in several scans") {
        const Scans scans = format == "JPEG" ? Scans::One
                            : format == "JPEG progressive" ? Scans::Progression
                                                           : Scans::PerComponent; // sequential
        Bytes b = scriptedJpegBytes(q, ScriptedJpeg{"", 1, 1, 0, scans});
        setJpegSides(b, 65500, 65500);
        return b;
    }
    if (format == "BMP") {
        Bytes b = magickBytes(q, "BMP");
        setLe32(b, 18, 100000);
        setLe32(b, 22, 100000);
        return b;
    }
    if (format == "BMP widest") { // 32 bits a pixel: a row alone is 8 GB
        Bytes b = magickBytes(q, "BMP");
        setLe32(b, 18, 0x7FFFFFFF);
        setLe32(b, 22, 0x7FFFFFFF);
        setLe16(b, 28, 32);
        return b;
    }
    if (format == "TIFF widest") { // grey, one strip of every row: libtiff opens it as it is
        const std::uint32_t side = 0x7FFFFFFF;
        const std::vector<std::array<std::uint32_t, 3>> entries = {
            {256, 4, side}, {257, 4, side}, {258, 3, 8},  {259, 3, 1},  {262, 3, 1},
            {273, 4, 0},    {277, 3, 1},    {278, 4, side}, {279, 4, 16},
        };
        const std::uint32_t dataAt = std::uint32_t(8 + 2 + 12 * entries.size() + 4);
        Bytes b = "II*";
        b += '\0';
        putLe32(b, 8);
        putLe16(b, unsigned(entries.size()));
        for (const auto& [tag, type, value] : entries) {
            putLe16(b, tag);
            putLe16(b, type);
            putLe32(b, 1);
            const std::uint32_t v = tag == 273 ? dataAt : value;
            if (type == 3) {
                putLe16(b, v);
                putLe16(b, 0);
            } else {
                putLe32(b, v);
            }
        }
        putLe32(b, 0);
        b += Bytes(16, '\x80');
        return b;
    }
    if (format == "GIF") {
        Bytes b = magickBytes(q, "GIF");
        setLe16(b, 6, 65535);
        setLe16(b, 8, 65535);
        const std::size_t desc = b.find(',', 13);
        setLe16(b, desc + 5, 65535);
        setLe16(b, desc + 7, 65535);
        return b;
    }
    if (format == "PSD") {
        Bytes b = magickBytes(q, "PSD");
        setBe32(b, 14, 100000);
        setBe32(b, 18, 100000);
        return b;
    }
    if (format == "PSD widest") { // RGB of 8 bits, stored raw
        Bytes b = "8BPS";
        b += Bytes(36, '\0');
        setBe16(b, 4, 1);
        setBe16(b, 12, 3);
        setBe32(b, 14, 0x7FFFFFFF);
        setBe32(b, 18, 0x7FFFFFFF);
        setBe16(b, 22, 8);
        setBe16(b, 24, 3);
        return b + Bytes(16, '\x80'); // no colour table, resources, layers; then the rows
    }
    if (format == "J2K") {
        Bytes b = jpeg2000Bytes(q, false);
        setBe32(b, 8, 100000);  // SIZ Xsiz
        setBe32(b, 12, 100000); // SIZ Ysiz
        setBe32(b, 24, 100000); // one tile
        setBe32(b, 28, 100000);
        return b;
    }
    return {};
}

struct HugeCase {
    const char* format;
    std::int64_t pixels; // at least, as stored
    // Formats read a row at a time are decoded reduced and fail where their data ends; the others
    // would have to be held whole and are refused before decoding.
    ImageLoadError error;
};

constexpr std::int64_t kHuge = std::int64_t(65500) * 65500;

class ImageLoaderHugeHeader : public testing::TestWithParam<HugeCase> {};

TEST_P(ImageLoaderHugeHeader, RefusedOrReducedWithoutHoldingItWhole)
{
    TempDir dir;
    dir.write("huge.dat", withHugeSize(GetParam().format));
    QElapsedTimer t;
    t.start();
    for (const QSize box : {QSize(0, 0), QSize(50, 50)}) {
        ImageLoadOptions o;
        o.minWidth = box.width();
        o.minHeight = box.height();
        const ImageLoadResult r = LoadImageFile(dir.file("huge.dat"), o);
        EXPECT_EQ(r.error, GetParam().error) << r.message;
        EXPECT_TRUE(r.image.isNull());
        if (r.error == ImageLoadError::TooLarge) {
            EXPECT_FALSE(r.message.empty());
        }
    }
    EXPECT_LT(t.elapsed(), 5000);
    // the size is still reported
    int w = 0, h = 0;
    EXPECT_TRUE(ProbeImageSize(dir.file("huge.dat"), w, h));
    EXPECT_GE(std::int64_t(w) * h, GetParam().pixels);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageLoaderHugeHeader,
                         testing::Values(HugeCase{"PNG", kHuge, ImageLoadError::Corrupt},
                                         HugeCase{"JPEG", kHuge, ImageLoadError::Corrupt},
                                         // Interlaced rows, and the coefficients of a JPEG in several
                                         // scans, are held whole.
                                         HugeCase{"PNG interlaced", 10000 * 10000, ImageLoadError::TooLarge},
                                         HugeCase{"JPEG progressive", kHuge, ImageLoadError::TooLarge},
                                         HugeCase{"JPEG in several scans", kHuge, ImageLoadError::TooLarge},
                                         HugeCase{"BMP", kHuge, ImageLoadError::Corrupt},
                                         // Sides at the largest a header can state: the bytes of all rows
                                         // (BMP, PSD) or of a band of rows (TIFF) pass 64 bits.
                                         HugeCase{"BMP widest", std::int64_t(0x7FFFFFFF) * 0x7FFFFFFF,
                                                  ImageLoadError::Corrupt},
                                         HugeCase{"PSD widest", std::int64_t(0x7FFFFFFF) * 0x7FFFFFFF,
                                                  ImageLoadError::Corrupt},
                                         HugeCase{"TIFF widest", std::int64_t(0x7FFFFFFF) * 0x7FFFFFFF,
                                                  ImageLoadError::TooLarge},
                                         HugeCase{"GIF", kHuge, ImageLoadError::TooLarge},
                                         HugeCase{"PSD", kHuge, ImageLoadError::Corrupt},
                                         HugeCase{"J2K", kHuge, ImageLoadError::TooLarge}),
                         [](const testing::TestParamInfo<HugeCase>& i) {
                             std::string n = i.param.format;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

TEST(ImageLoader, LimitFollowsTheOption)
{
    TempDir dir;
    dir.write("p.jpg", jpegBytes(quads(), TJSAMP_420, 0));
    ImageLoadOptions o;
    o.maxPixels = kW * kH - 1;
    const ImageLoadResult r = LoadImageFile(dir.file("p.jpg"), o);
    EXPECT_EQ(r.error, ImageLoadError::TooLarge);
    EXPECT_EQ(r.fullWidth, kW);
    o.maxPixels = kW * kH;
    EXPECT_TRUE(LoadImageFile(dir.file("p.jpg"), o).ok());
}

// The README says up to what size JPEGs in several scans are kept, progressive or sequential. A
// file stating a 4:3 picture just under that size is taken on to decode (and then found damaged:
// its data is a 16 x 16 picture's), one just over it is refused for its memory before anything is
// decoded.
TEST(ImageLoader, JpegInSeveralScansSizesKeptAreTheReadmes)
{
    const std::string readme = fltest::readFile(std::string(FL_SOURCE_DIR) + "/README.md");
    struct Case {
        const char* words; // what follows the figure in the README
        int sampling;      // luma sampling factor, both ways
    } cases[] = {
        {" megapixels in full colour (4:4:4)", 1},
        {" megapixels as cameras write them (4:2:0)", 2},
    };
    const struct {
        const char* name;
        Scans scans;
    } kinds[] = {
        {"progressive", Scans::Progression},
        {"scan per component", Scans::PerComponent},
        {"luma then chroma", Scans::LumaThenChroma},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::size_t at = readme.find(c.words);
        ASSERT_NE(at, std::string::npos);
        const std::size_t from = readme.rfind("about ", at);
        ASSERT_NE(from, std::string::npos);
        const double megapixels = std::stod(readme.substr(from + 6, at - from - 6));
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            const Bytes file = scriptedJpegBytes(quads(), ScriptedJpeg{"", c.sampling, c.sampling, 0, kind.scans});
            for (const double stated : {megapixels - 0.5, megapixels + 1}) {
                SCOPED_TRACE(stated);
                const int w = int(std::sqrt(stated * 1e6 * 4 / 3)), h = w * 3 / 4;
                Bytes b = file;
                ASSERT_TRUE(setJpegSides(b, unsigned(w), unsigned(h)));
                dir.write("p.jpg", b);
                ImageLoadOptions o;
                o.minWidth = 110;
                o.minHeight = 80;
                const ImageLoadResult r = LoadImageFile(dir.file("p.jpg"), o);
                if (stated < megapixels) {
                    EXPECT_EQ(r.error, ImageLoadError::Corrupt) << r.message;
                } else {
                    EXPECT_EQ(r.error, ImageLoadError::TooLarge) << r.message;
                    EXPECT_EQ(r.fullWidth, w);
                }
            }
        }
    }
}

// Long thin pictures are legal.
TEST(ImageLoader, OnePixelWideStripsDecode)
{
    TempDir dir;
    const QImage strip = fltest::quadrants(1, 100000);
    dir.write("strip.png", pngBytes(strip, PngKind::Rgb8));
    const ImageLoadResult p = LoadImageFile(dir.file("strip.png"));
    ASSERT_TRUE(p.ok()) << p.message;
    EXPECT_EQ(p.image.size(), QSize(1, 100000));
    EXPECT_EQ(p.image.pixel(0, 99999), qRgb(255, 255, 255));
    EXPECT_EQ(p.image.pixel(0, 0), qRgb(0, 255, 0)); // the 1-pixel column is the right-hand half

    dir.write("strip.jpg", jpegBytes(fltest::quadrants(1, 65000), TJSAMP_444, 0));
    const ImageLoadResult j = LoadImageFile(dir.file("strip.jpg"));
    ASSERT_TRUE(j.ok()) << j.message;
    EXPECT_EQ(j.image.size(), QSize(1, 65000));
}

struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    ImageLoadError error;
};

class ImageLoaderBadFile : public testing::TestWithParam<BadCase> {};

TEST_P(ImageLoaderBadFile, FailsCleanly)
{
    TempDir dir;
    dir.write("bad.jpg", GetParam().make());
    const ImageLoadResult r = LoadImageFile(dir.file("bad.jpg"));
    EXPECT_EQ(r.error, GetParam().error) << r.message;
    EXPECT_TRUE(r.image.isNull());
    EXPECT_FALSE(r.ok());
}

Bytes cut(Bytes b, double keep)
{
    b.resize(std::size_t(double(b.size()) * keep));
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageLoaderBadFile,
    testing::Values(
        BadCase{"Empty", [] { return Bytes(); }, ImageLoadError::Unsupported},
        BadCase{"Text", [] { return Bytes("This is no picture at all.\n"); }, ImageLoadError::Unsupported},
        BadCase{"JpegHeaderOnly", [] { return jpegBytes(quads(), TJSAMP_420, 0).substr(0, 4); },
                ImageLoadError::Corrupt},
        BadCase{"JpegTruncated", [] { return cut(jpegBytes(fltest::quadrants(256, 256), TJSAMP_420, 0), 0.6); },
                ImageLoadError::Corrupt},
        BadCase{"ProgressiveJpegTruncated",
                [] { return cut(jpegBytes(fltest::quadrants(256, 256), TJSAMP_420, TJFLAG_PROGRESSIVE), 0.6); },
                ImageLoadError::Corrupt},
        // the file ends inside a segment the decoder jumps over without reading it
        BadCase{"JpegCutInsideSkippedSegment",
                [] { return jpegBytes(quads(), TJSAMP_444, 0).insert(2, appSegment(0xE1, 60000)).substr(0, 30000); },
                ImageLoadError::Corrupt},
        // stray bytes are let through, the damage after them is not
        BadCase{"JpegStrayBytesThenTruncated",
                [] {
                    Bytes b = jpegBytes(fltest::quadrants(256, 256), TJSAMP_420, 0);
                    b.insert(b.find("\xFF\xDA"), "junk");
                    return cut(b, 0.6);
                },
                ImageLoadError::Corrupt},
        BadCase{"PngTruncated", [] { return cut(pngBytes(fltest::quadrants(256, 256), PngKind::Rgb8), 0.5); },
                ImageLoadError::Corrupt},
        BadCase{"PngBadCrc",
                [] {
                    Bytes b = pngBytes(quads(), PngKind::Rgb8);
                    b[b.find("IDAT") + 6] ^= 0x55;
                    return b;
                },
                ImageLoadError::Corrupt},
        BadCase{"BmpTruncated", [] { return cut(magickBytes(fltest::quadrants(256, 256), "BMP"), 0.5); },
                ImageLoadError::Corrupt},
        BadCase{"GifTruncated", [] { return cut(magickBytes(fltest::quadrants(256, 256), "GIF"), 0.3); },
                ImageLoadError::Corrupt},
        BadCase{"TiffTruncated", [] { return cut(magickBytes(fltest::quadrants(256, 256), "TIFF"), 0.5); },
                ImageLoadError::Corrupt},
        BadCase{"J2kTruncated", [] { return cut(jpeg2000Bytes(fltest::quadrants(128, 128), false), 0.3); },
                ImageLoadError::Corrupt},
        BadCase{"WmfTruncated", [] { return cut(wmfBytes(), 0.7); }, ImageLoadError::Corrupt},
        BadCase{"EmfTruncated", [] { return cut(emfBytes(), 0.5); }, ImageLoadError::Corrupt},
        BadCase{"DngTruncated", [] { return cut(dngBytes(64, 48), 0.6); }, ImageLoadError::Corrupt}),
    [](const testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// Stray bytes between segments leave the picture whole: the one libjpeg warning let through.
TEST(ImageLoader, JpegStrayBytesBetweenSegmentsLoad)
{
    TempDir dir;
    Bytes b = jpegBytes(quads(), TJSAMP_444, 0);
    const std::size_t sos = b.find("\xFF\xDA");
    ASSERT_NE(sos, Bytes::npos);
    b.insert(sos, "junk");
    dir.write("stray.jpg", b);
    const ImageLoadResult r = LoadImageFile(dir.file("stray.jpg"));
    ASSERT_TRUE(r.ok()) << r.message;
    expectPicture(r.image, quads(), 8, 3);
}

// The size libjpeg's own header reading finds, from memory through its own source; an empty size
// where it refuses the file.
QSize libjpegHeaderSize(const Bytes& file)
{
    struct Error {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    } err;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Error*>(c->err)->jump, 1); };
    err.pub.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&cinfo);
    QSize size;
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK)
            size = QSize(int(cinfo.image_width), int(cinfo.image_height));
    }
    jpeg_destroy_decompress(&cinfo);
    return size;
}

// A photo as a camera lays it out (Exif, JFIF, tables, frame header, tables, scan), with bytes
// put between its segments or a segment's length changed, as real photos and crafted files have
// them. libjpeg passes over stray bytes, FF 00 among them, and over an application or comment
// segment whose length is under 2; it refuses a table or frame header of a wrong length. The
// probe finds the size wherever libjpeg does, and a decode gives the picture at that size.
TEST(ImageLoader, JpegProbedWhereLibjpegReadsTheHeader)
{
    const QSize full(200, 150);
    Bytes photo = jpegBytes(fltest::quadrants(full.width(), full.height()), TJSAMP_422, 0);
    photo.insert(2, appSegment(0xE1, 3000).replace(4, 6, Bytes("Exif\0\0", 6)));
    const auto before = [](const char* marker, Bytes bytes) {
        return [=](Bytes b) { return b.insert(b.find(marker), bytes); };
    };
    const auto afterStart = [](Bytes bytes) { return [=](Bytes b) { return b.insert(2, bytes); }; };
    const auto length = [](const char* marker, unsigned value) {
        return [=](Bytes b) {
            setBe16(b, b.find(marker) + 2, value);
            return b;
        };
    };
    const char* const jfif = "\xFF\xE0";
    const char* const quantTable = "\xFF\xDB";
    const char* const frame = "\xFF\xC0";
    const char* const huffmanTable = "\xFF\xC4";
    const struct {
        const char* name;
        std::function<Bytes(Bytes)> edit;
        bool reads;
    } cases[] = {
        {"ZeroAfterTheStart", afterStart(Bytes("\xFF\0", 2)), true},
        {"ZeroBeforeAQuantTable", before(quantTable, Bytes("\xFF\0", 2)), true},
        {"StrayBytesWithZerosBeforeTheFrame", before(frame, Bytes("ab\xFF\0\x01\xFF\0\xFF\xFF\0cd", 12)), true},
        {"StrayBytesBeforeTheFrame", before(frame, "junk"), true},
        {"FillBytesBeforeTheFrame", before(frame, Bytes(5, '\xFF')), true},
        {"CommentOfLength0AfterTheStart", afterStart(Bytes("\xFF\xFE\0\0", 4)), true},
        {"CommentOfLength1BeforeAQuantTable", before(quantTable, Bytes("\xFF\xFE\0\x01", 4)), true},
        {"ExifOfLength0AfterTheStart", afterStart(Bytes("\xFF\xE1\0\0", 4)), true},
        {"JfifOfLength0", length(jfif, 0), true}, // its body is then stray bytes
        {"QuantTableOfLength0", length(quantTable, 0), false},
        {"FrameHeaderOfLength8", length(frame, 8), false},
        {"HuffmanTableOfLength1", length(huffmanTable, 1), false},
        {"RestartIntervalOfLength2", before(frame, Bytes("\xFF\xDD\0\x02", 4)), false},
        {"SecondStartBeforeTheFrame", before(frame, "\xFF\xD8"), false},
    };
    TempDir dir;
    const std::string path = dir.file("photo.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.edit(photo);
        ASSERT_NE(file, photo);
        const QSize want = c.reads ? full : QSize();
        ASSERT_EQ(libjpegHeaderSize(file), want);
        dir.write("photo.jpg", file);
        int w = 0, h = 0;
        const bool probed = ProbeImageSize(path, w, h);
        EXPECT_EQ(probed ? QSize(w, h) : QSize(), want);
        const ImageLoadResult r = LoadImageFile(path);
        EXPECT_EQ(r.ok(), c.reads) << r.message;
        if (!r.ok())
            continue;
        EXPECT_EQ(r.image.size(), full);
        EXPECT_EQ(QSize(r.fullWidth, r.fullHeight), full);
        expectPicture(r.image, fltest::quadrants(full.width(), full.height()), 8, 3);
    }
}

// Real photos carry warnings that libjpeg decodes through: a JFIF version other than 1.xx, an
// Adobe transform code it does not know and, from some cameras and from copies that stopped two
// bytes short, no end marker behind data that are whole. Each loads as the clean file does, at the
// size the probe gives. Data cut short are still refused, between scans as inside one.
// Arithmetic-coded data run out without a warning, so there only the end marker tells.
TEST(ImageLoader, JpegWarningsThatLeaveThePictureWhole)
{
    const QImage picture = noisyPicture(400, 300);
    const auto camera = [](Bytes b) { return b.insert(2, appSegment(0xE1, 3000).replace(4, 6, Bytes("Exif\0\0", 6))); };
    const Bytes baseline = camera(jpegBytes(picture, TJSAMP_422, 0));
    const Bytes progressive = camera(jpegBytes(picture, TJSAMP_420, TJFLAG_PROGRESSIVE));
    const Bytes perComponent = scriptedJpegBytes(picture, ScriptedJpeg{"", 2, 2, 1, Scans::PerComponent});
    const Bytes arithmetic = scriptedJpegBytes(picture, ScriptedJpeg{"", 2, 2, 0, Scans::PerComponent, true});
    const auto jfifVersion = [](int major, int minor) {
        return [=](Bytes b) {
            const std::size_t at = b.find(Bytes("JFIF\0", 5));
            b[at + 5] = char(major);
            b[at + 6] = char(minor);
            return b;
        };
    };
    const auto withoutLast = [](std::size_t n) { return [=](Bytes b) { return b.substr(0, b.size() - n); }; };
    const auto beforeLastScan = [](Bytes b) { return b.substr(0, b.rfind("\xFF\xDA")); };
    // In place of the JFIF segment, which would decide the colour space before it.
    const auto adobeTransform = [](Bytes b) {
        const std::size_t jfif = b.find("\xFF\xE0");
        return b.replace(jfif, 18, Bytes("\xFF\xEE\0\x0E" "Adobe\0\x64\0\0\0\0\x07", 16));
    };
    const struct {
        const char* name;
        const Bytes* clean;
        std::function<Bytes(Bytes)> edit;
        bool loads;
    } cases[] = {
        {"JfifVersion0.00", &baseline, jfifVersion(0, 0), true},
        {"JfifVersion0.02", &baseline, jfifVersion(0, 2), true},
        {"JfifVersion2.01", &baseline, jfifVersion(2, 1), true},
        {"ProgressiveJfifVersion0.02", &progressive, jfifVersion(0, 2), true},
        {"UnknownAdobeTransform", &baseline, adobeTransform, true},
        {"BaselineWithoutItsEnd", &baseline, withoutLast(2), true},
        {"ProgressiveWithoutItsEnd", &progressive, withoutLast(2), true},
        {"ScanPerComponentWithRestartsWithoutItsEnd", &perComponent, withoutLast(2), true},
        {"BaselineCutInItsLastByteOfData", &baseline, withoutLast(3), false},
        {"ProgressiveCutInItsLastScan", &progressive, withoutLast(3), false},
        {"ProgressiveCutBeforeItsLastScan", &progressive, beforeLastScan, false},
        {"ScanPerComponentCutBeforeItsLastScan", &perComponent, beforeLastScan, false},
        {"ScanPerComponentCutInItsLastScan", &perComponent, withoutLast(3), false},
        {"ArithmeticWithoutItsEnd", &arithmetic, withoutLast(2), false},
    };
    TempDir dir;
    const std::string path = dir.file("photo.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.edit(*c.clean);
        ASSERT_NE(file, *c.clean);
        dir.write("clean.jpg", *c.clean);
        const ImageLoadResult whole = LoadImageFile(dir.file("clean.jpg"));
        const ImageLoadResult wholeThumb = loadThumbSized(dir.file("clean.jpg"));
        ASSERT_TRUE(whole.ok() && wholeThumb.ok());
        dir.write("photo.jpg", file);
        int w = 0, h = 0;
        EXPECT_TRUE(ProbeImageSize(path, w, h));
        EXPECT_EQ(QSize(w, h), picture.size());
        const ImageLoadResult r = LoadImageFile(path);
        const ImageLoadResult thumb = loadThumbSized(path);
        if (!c.loads) {
            EXPECT_EQ(r.error, ImageLoadError::Corrupt) << r.message;
            EXPECT_EQ(thumb.error, ImageLoadError::Corrupt) << thumb.message;
            continue;
        }
        EXPECT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.image, whole.image);
        EXPECT_TRUE(thumb.ok()) << thumb.message;
        EXPECT_EQ(thumb.image, wholeThumb.image);
    }
}

// A baseline JPEG may carry its components in separate scans, as jpegtran -scans and some encoders
// write it. libjpeg then holds every coefficient of the picture before its first row comes out,
// as for a progressive one. Such a photo loads with the very pixels of the same photo in one
// scan, at full size, as a thumbnail and at half size.
TEST(ImageLoader, JpegInSeveralSequentialScans)
{
    const QImage picture = noisyPicture(1003, 757); // not a whole number of MCUs either way
    const ScriptedJpeg cases[] = {
        {"PerComponent420", 2, 2, 0, Scans::PerComponent},
        {"LumaThenChroma420", 2, 2, 0, Scans::LumaThenChroma},
        {"PerComponent444WithRestarts", 1, 1, 2, Scans::PerComponent},
        {"LumaThenChroma422Arithmetic", 2, 1, 0, Scans::LumaThenChroma, true},
        {"CmykPerComponent", 1, 1, 0, Scans::PerComponent, false, true},
        {"CmykLumaThenTheOthers420", 2, 2, 0, Scans::LumaThenChroma, false, true},
    };
    const QSize boxes[] = {QSize(0, 0), QSize(50, 40), QSize(620, 465)};
    TempDir dir;
    for (const ScriptedJpeg& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedJpeg oneScan = c;
        oneScan.scans = Scans::One;
        dir.write("one.jpg", scriptedJpegBytes(picture, oneScan));
        dir.write("scans.jpg", scriptedJpegBytes(picture, c));
        int w = 0, h = 0;
        EXPECT_TRUE(ProbeImageSize(dir.file("scans.jpg"), w, h));
        EXPECT_EQ(QSize(w, h), picture.size());
        for (const QSize box : boxes) {
            SCOPED_TRACE(box.width());
            ImageLoadOptions o;
            o.minWidth = box.width();
            o.minHeight = box.height();
            const ImageLoadResult want = LoadImageFile(dir.file("one.jpg"), o);
            ASSERT_TRUE(want.ok()) << want.message;
            const ImageLoadResult r = LoadImageFile(dir.file("scans.jpg"), o);
            EXPECT_TRUE(r.ok()) << r.message;
            EXPECT_EQ(r.image, want.image);
        }
    }
}

TEST(ImageLoader, ContentDecidesNotTheName)
{
    TempDir dir;
    dir.write("really_png.jpg", pngBytes(quads(), PngKind::Rgb8));
    dir.write("really_jpeg.png", jpegBytes(quads(), TJSAMP_444, 0));
    dir.write("no_name", magickBytes(quads(), "BMP"));
    for (const char* name : {"really_png.jpg", "really_jpeg.png", "no_name"}) {
        const ImageLoadResult r = LoadImageFile(dir.file(name));
        ASSERT_TRUE(r.ok()) << name << ": " << r.message;
        expectPicture(r.image, quads(), 8, 3);
    }
}

TEST(ImageLoader, OnlyRegularFiles)
{
    TempDir dir;
    const std::string fifo = dir.file("pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe nobody writes to: opening it to read would wait for ever.
    EXPECT_EQ(LoadImageFile(fifo).error, ImageLoadError::NotRegular);
    EXPECT_EQ(LoadImageFile(dir.path()).error, ImageLoadError::NotRegular);
    EXPECT_EQ(LoadImageFile("/dev/null").error, ImageLoadError::NotRegular);
    EXPECT_EQ(LoadImageFile(dir.file("missing.jpg")).error, ImageLoadError::NotFound);
    int w = 0, h = 0;
    EXPECT_FALSE(ProbeImageSize(fifo, w, h));
    EXPECT_FALSE(ProbeImageSize(dir.path(), w, h));
    EXPECT_FALSE(ProbeImageSize(dir.file("missing.jpg"), w, h));
}

// Several threads load at once, through ImageMagick's one-time start among others.
TEST(ImageLoader, ConcurrentLoads)
{
    TempDir dir;
    dir.write("a.bmp", magickBytes(quads(), "BMP"));
    dir.write("b.jpg", jpegBytes(quads(), TJSAMP_444, 0));
    dir.write("c.png", pngBytes(quads(), PngKind::Rgba8));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            const char* names[] = {"a.bmp", "b.jpg", "c.png"};
            for (int i = 0; i < 10; ++i)
                if (!LoadImageFile(dir.file(names[(t + i) % 3])).ok())
                    ++failures;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

// ---- hostile metafiles --------------------------------------------------------------------

namespace {

std::string hostile(const char* name)
{
    return std::string(FL_SOURCE_DIR) + "/tests/fixtures/hostile/" + name;
}

// A placeable metafile of the given box (units at 96 a inch) and window, with the records given
// as (function, words) and EOF added; maxRecord 0 states the true largest record.
Bytes metafile(int boxW, int boxH, int extW, int extH, std::vector<std::pair<unsigned, std::vector<unsigned>>> records,
               std::uint32_t maxRecord = 0)
{
    records.insert(records.begin(), {{0x020B, {0, 0}}, {0x020C, {unsigned(extH), unsigned(extW)}}});
    records.push_back({0x0000, {}});
    Bytes rec;
    std::uint32_t largest = 0;
    for (const auto& [function, words] : records) {
        putLe32(rec, std::uint32_t(3 + words.size()));
        putLe16(rec, function);
        for (unsigned w : words)
            putLe16(rec, w);
        largest = std::max(largest, std::uint32_t(3 + words.size()));
    }
    Bytes b;
    putLe32(b, 0x9AC6CDD7);
    putLe16(b, 0);
    putLe16(b, 0); putLe16(b, 0); putLe16(b, unsigned(boxW)); putLe16(b, unsigned(boxH));
    putLe16(b, 96);
    putLe32(b, 0);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        sum ^= unsigned(std::uint8_t(b[i])) | (unsigned(std::uint8_t(b[i + 1])) << 8);
    putLe16(b, sum);
    putLe16(b, 1); putLe16(b, 9); putLe16(b, 0x0300);
    putLe32(b, std::uint32_t((18 + rec.size()) / 2));
    putLe16(b, 1);
    putLe32(b, maxRecord ? maxRecord : largest);
    putLe16(b, 0);
    return b + rec;
}

std::vector<unsigned> pen(unsigned width) { return {0, width, 0, 0, 0}; }

} // namespace

// A big metafile is drawn only as large as the box asked for; its stored size is still reported.
TEST(ImageLoaderMetafile, DrawnAtTheSizeNeeded)
{
    TempDir dir;
    dir.write("big.wmf", metafile(8000, 6000, 100, 75, {{0x02FA, pen(2)}, {0x012D, {0}}, {0x0214, {10, 10}}, {0x0213, {60, 90}}}));
    dir.write("big.emf", emfBytes());
    ImageLoadOptions thumb;
    thumb.minWidth = 110;
    thumb.minHeight = 80;
    const ImageLoadResult r = LoadImageFile(dir.file("big.wmf"), thumb);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.fullWidth, 8000);
    EXPECT_EQ(r.fullHeight, 6000);
    EXPECT_GE(r.image.width(), 110);
    EXPECT_GE(r.image.height(), 80);
    EXPECT_LE(r.image.width(), 111);
    // No box: the stored size, but never a canvas of 48 M pixels for a vector drawing.
    const ImageLoadResult whole = LoadImageFile(dir.file("big.wmf"));
    ASSERT_TRUE(whole.ok()) << whole.message;
    EXPECT_LE(std::int64_t(whole.image.width()) * whole.image.height(), std::int64_t(1) << 20);
    EXPECT_NEAR(double(whole.image.width()) / whole.image.height(), 8000.0 / 6000.0, 0.01);

    ImageLoadOptions half;
    half.minWidth = 100;
    half.minHeight = 50;
    const ImageLoadResult emf = LoadImageFile(dir.file("big.emf"), half);
    ASSERT_TRUE(emf.ok()) << emf.message;
    EXPECT_EQ(emf.image.size(), QSize(100, 50));
    EXPECT_EQ(emf.fullWidth, 200);
}

// Files that would make the metafile library allocate gigabytes or draw for minutes are refused
// as unreadable pictures, before any drawing.
TEST(ImageLoaderMetafile, HostileFilesAreRefused)
{
    TempDir dir;
    dir.write("zero_window.wmf", metafile(200, 100, 0, 100, {}));
    dir.write("pattern_brush.wmf",
              metafile(200, 100, 200, 100,
                       {{0x0142, {3, 0, 40, 0, 30000, 0, 30000, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}));
    Bytes pastEnd = metafile(200, 100, 200, 100, {{0x0213, {90, 90}}});
    setLe32(pastEnd, 22 + 18 + 20, 0x100000); // the line record claims 2 MB
    dir.write("record_past_end.wmf", pastEnd);
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {hostile("wide_pen.wmf"), "pen"},                 // a 14,400 px pen on a 10000 px picture
        {hostile("huge_max_record.wmf"), "header"},       // largest record of 2.3 GB in a 110-byte file
        {dir.file("zero_window.wmf"), "window"},
        {dir.file("pattern_brush.wmf"), "brush"},         // a 30000 x 30000 pattern in 44 bytes
        {dir.file("record_past_end.wmf"), "record"},
    };
    ImageLoadOptions thumb;
    thumb.minWidth = 50;
    thumb.minHeight = 50;
    for (const Case& c : cases) {
        for (const ImageLoadOptions& o : {ImageLoadOptions{}, thumb}) {
            const ImageLoadResult r = LoadImageFile(c.path, o);
            EXPECT_EQ(r.error, ImageLoadError::Corrupt) << c.path;
            EXPECT_NE(r.message.find(c.why), std::string::npos) << c.path << ": " << r.message;
        }
    }
    int w = 0, h = 0;
    EXPECT_FALSE(ProbeImageSize(hostile("huge_max_record.wmf"), w, h));
}

// A metafile that is still drawing when its time is up is given up as taking too long, also
// when one record alone takes seconds (a long outline drawn with a wide pen, 158 bytes).
TEST(ImageLoaderMetafile, SlowDrawingIsGivenUp)
{
    for (const char* name : {"slow_records.wmf", "slow_single_record.wmf"}) {
        ImageLoadOptions o; // drawn at full size, where the one record takes 4 s
        o.metafileTimeLimitMs = 100;
        QElapsedTimer t;
        t.start();
        const ImageLoadResult r = LoadImageFile(hostile(name), o);
        EXPECT_EQ(r.error, ImageLoadError::TimedOut) << name;
        EXPECT_NE(r.message.find("100 ms"), std::string::npos) << name << ": " << r.message;
        EXPECT_NE(LoadFailureReason(r).find("too long"), std::string::npos) << name << ": " << LoadFailureReason(r);
        EXPECT_TRUE(r.image.isNull());
        // The record that takes seconds is stopped inside.
        EXPECT_LT(t.elapsed(), 1500) << name;
    }
}

// A metafile is drawn in a process of its own: the loader holds only what comes back from it
// (the drawn pixels and the file), so large slow metafiles loaded at once draw side by side
// instead of waiting for each other's share of the memory budget.
TEST(ImageLoaderMetafile, SlowDrawingsRunSideBySide)
{
    TempDir dir;
    dir.write("slow.wmf", fltest::slowPolylineWmf(5'000'000)); // 20 MB
    ImageLoadOptions o;
    o.metafileTimeLimitMs = 4000; // room for the walks over the file that take turns
    constexpr int kLoads = 4;
    std::vector<ImageLoadResult> results(kLoads);
    std::atomic<int> running{kLoads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kLoads; ++i)
        threads.emplace_back([&, i] {
            results[size_t(i)] = LoadImageFile(dir.file("slow.wmf"), o);
            --running;
        });
    int most = 0;
    while (running.load() > 0) {
        most = std::max(most, fltest::childProcesses());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : threads)
        t.join();
    for (const ImageLoadResult& r : results)
        EXPECT_EQ(r.error, ImageLoadError::TimedOut) << r.message;
    EXPECT_GE(most, 2) << "the drawings ran one after another";
}

// The drawing process ends with the program that started it, also when that program is killed
// in the middle of a drawing; otherwise it would keep a processor busy until its own time is up.
TEST(ImageLoaderChild, EndsWithItsProgram)
{
    TempDir dir;
    dir.write("slow.wmf", fltest::slowPolylineWmf(1'000'000));
    const std::string path = dir.file("slow.wmf");
    // A go-between adopts the drawing once its program is killed, so that it sees it end.
    const pid_t between = ::fork();
    ASSERT_GE(between, 0);
    if (between == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t program = ::fork();
        if (program == 0) {
            ImageLoadOptions o;
            o.metafileTimeLimitMs = 300'000;
            (void)LoadImageFile(path, o);
            ::_exit(0);
        }
        long drawing = 0;
        const std::string children = "/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children";
        for (int i = 0; i < 2000 && drawing == 0; ++i) {
            std::ifstream(children) >> drawing;
            if (drawing == 0)
                ::usleep(10'000);
        }
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        if (drawing == 0)
            ::_exit(2);
        for (int i = 0; i < 1000; ++i) { // 10 s hang guard
            if (::waitpid(pid_t(drawing), nullptr, WNOHANG) == pid_t(drawing))
                ::_exit(0);
            ::usleep(10'000);
        }
        ::kill(pid_t(drawing), SIGKILL);
        ::waitpid(pid_t(drawing), nullptr, 0);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(between, &status, 0), between);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "no drawing process was seen";
    EXPECT_NE(WEXITSTATUS(status), 1) << "the drawing went on after its program was killed";
}

// Sides whose product fits in 64 bits but whose memory estimate does not (a BMP of an unknown
// compression, 738197508 x 741092396, as the fuzzer found it): refused, with no overflow on the way.
TEST(ImageLoader, StoredSizeFarBeyondAnyBudgetIsRefused)
{
    const char* hex =
        "424d5a0000000000000036000000280000000400002c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c00aa0300"
        "000001001800000000002400000000040000000000000000000000008000008000008000008000008000008000"
        "008000002c00007c00008000";
    std::string bytes;
    for (const char* h = hex; h[0] && h[1]; h += 2)
        bytes += char(std::stoi(std::string(h, 2), nullptr, 16));
    TempDir dir;
    dir.write("wide.bmp", bytes);
    const ImageLoadResult r = LoadImageFile(dir.file("wide.bmp"));
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error, ImageLoadError::None);
}

// A picture the user may not read, or one in a folder the user may not enter, is told apart
// from one that is not there.
TEST(ImageLoader, PictureTheUserMayNotReadIsNotReadable)
{
    TempDir dir;
    ASSERT_TRUE(fltest::quadrants(40, 30).save(QString::fromStdString(dir.file("closed.png"))));
    std::filesystem::create_directories(dir.file("shut"));
    ASSERT_TRUE(fltest::quadrants(40, 30).save(QString::fromStdString(dir.file("shut/open.png"))));
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("closed.png").c_str(), 0);
    ::chmod(dir.file("shut").c_str(), 0);
    {
        fltest::AsOtherUser other;
        for (const char* name : {"closed.png", "shut/open.png"}) {
            const ImageLoadResult r = LoadImageFile(dir.file(name));
            EXPECT_EQ(r.error, ImageLoadError::NotReadable) << name << ": " << r.message;
            EXPECT_NE(LoadFailureReason(r).find("permission denied"), std::string::npos) << LoadFailureReason(r);
        }
        EXPECT_EQ(LoadImageFile(dir.file("none.png")).error, ImageLoadError::NotFound);
    }
    ::chmod(dir.file("shut").c_str(), 0755);
    EXPECT_TRUE(LoadImageFile(dir.file("shut/open.png")).ok());
}

// Kernel files that claim to be regular (size 0, or endless) are refused like any unreadable picture.
TEST(ImageLoader, KernelFilesAreRefused)
{
    for (const char* path : {"/proc/self/mem", "/proc/self/pagemap", "/proc/self/status"}) {
        EXPECT_FALSE(LoadImageFile(path).ok()) << path;
        int w = 0, h = 0;
        EXPECT_FALSE(ProbeImageSize(path, w, h)) << path;
    }
}

// ---- large pictures -------------------------------------------------------------------------

namespace {

const QRgb kQuarter[4] = {qRgb(200, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 200), qRgb(230, 230, 230)};

QRgb quarterAt(int x, int y, int w, int h) { return kQuarter[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]; }

// One row of the four-colour picture as R,G,B.
void quarterRow(std::vector<std::uint8_t>& row, int y, int w, int h)
{
    row.resize(std::size_t(w) * 3);
    for (int x = 0; x < w; ++x) {
        const QRgb c = quarterAt(x, y, w, h);
        row[std::size_t(x) * 3] = std::uint8_t(qRed(c));
        row[std::size_t(x) * 3 + 1] = std::uint8_t(qGreen(c));
        row[std::size_t(x) * 3 + 2] = std::uint8_t(qBlue(c));
    }
}

// Written a row at a time: the test never holds the picture whole either.
void writeLargePng(const std::string& path, int w, int h, bool interlaced)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<std::uint8_t> row;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < h; ++y) {
            quarterRow(row, y, w, h);
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Writes a JPEG a row at a time: setup adjusts the compressor after its defaults, fill makes row y.
void writeJpegRows(const std::string& path, int w, int h, int components, J_COLOR_SPACE space,
                   const std::function<void(jpeg_compress_struct&)>& setup,
                   const std::function<void(std::vector<std::uint8_t>&, int)>& fill)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    setup(c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row;
    while (c.next_scanline < c.image_height) {
        fill(row, int(c.next_scanline));
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void writeLargeJpeg(const std::string& path, int w, int h)
{
    writeJpegRows(
        path, w, h, 3, JCS_RGB, [](jpeg_compress_struct& c) { jpeg_set_quality(&c, 50, TRUE); },
        [w, h](std::vector<std::uint8_t>& row, int y) { quarterRow(row, y, w, h); });
}

// As a scanner or an editor writes them: RGB in strips of 16 rows (LZW or none), or in tiles.
void writeLargeTiff(const std::string& path, int w, int h, int compression, bool tiled, int rowsPerStrip = 16)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    std::vector<std::uint8_t> row;
    if (!tiled) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (int y = 0; y < h; ++y) {
            quarterRow(row, y, w, h);
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0), 1);
        }
    } else {
        const int side = 256;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(t, TIFFTAG_TILELENGTH, side);
        std::vector<std::uint8_t> tile(std::size_t(side) * side * 3);
        for (int ty = 0; ty < h; ty += side)
            for (int tx = 0; tx < w; tx += side) {
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const QRgb c = quarterAt(std::min(tx + x, w - 1), std::min(ty + y, h - 1), w, h);
                        std::uint8_t* p = &tile[(std::size_t(y) * side + x) * 3];
                        p[0] = std::uint8_t(qRed(c));
                        p[1] = std::uint8_t(qGreen(c));
                        p[2] = std::uint8_t(qBlue(c));
                    }
                ASSERT_GT(TIFFWriteTile(t, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0), 0);
            }
    }
    TIFFClose(t);
}

// 24-bit rows bottom-up, or 8-bit rows through a palette top-down.
void writeLargeBmp(const std::string& path, int w, int h, int bits)
{
    std::ofstream out(path, std::ios::binary);
    const int colours = bits == 8 ? 4 : 0;
    const std::uint32_t stride = (std::uint32_t(w) * std::uint32_t(bits) + 31) / 32 * 4;
    const std::uint32_t at = 54 + 4 * colours;
    Bytes head = "BM";
    putLe32(head, at + stride * std::uint32_t(h));
    putLe32(head, 0);
    putLe32(head, at);
    putLe32(head, 40);
    putLe32(head, std::uint32_t(w));
    putLe32(head, std::uint32_t(bits == 8 ? -h : h));
    putLe16(head, 1);
    putLe16(head, unsigned(bits));
    putLe32(head, 0);
    putLe32(head, stride * std::uint32_t(h));
    putLe32(head, 2835);
    putLe32(head, 2835);
    putLe32(head, std::uint32_t(colours));
    putLe32(head, 0);
    for (int i = 0; i < colours; ++i)
        putLe32(head, kQuarter[i] & 0xFFFFFF);
    out << head;
    std::vector<std::uint8_t> rgb;
    std::string line(stride, '\0');
    for (int i = 0; i < h; ++i) {
        const int y = bits == 8 ? i : h - 1 - i;
        quarterRow(rgb, y, w, h);
        for (int x = 0; x < w; ++x) {
            if (bits == 8) {
                line[std::size_t(x)] = char((y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0));
                continue;
            }
            line[std::size_t(x) * 3] = char(rgb[std::size_t(x) * 3 + 2]);
            line[std::size_t(x) * 3 + 1] = char(rgb[std::size_t(x) * 3 + 1]);
            line[std::size_t(x) * 3 + 2] = char(rgb[std::size_t(x) * 3]);
        }
        out << line;
    }
}

// The merged RGB picture only: PackBits rows of 8 bits, or raw rows of 16.
void writeLargePsd(const std::string& path, int w, int h, int depth)
{
    std::ofstream out(path, std::ios::binary);
    Bytes head = "8BPS";
    head += std::string(22, '\0');
    setBe16(head, 4, 1);
    setBe16(head, 12, 3);
    setBe32(head, 14, std::uint32_t(h));
    setBe32(head, 18, std::uint32_t(w));
    setBe16(head, 22, unsigned(depth));
    setBe16(head, 24, 3);
    head += std::string(12, '\0'); // no colour data, resources or layers
    head += depth == 8 ? std::string("\0\1", 2) : std::string("\0\0", 2);
    out << head;
    std::vector<std::uint8_t> rgb;
    auto packed = [&](int c, int y) {
        quarterRow(rgb, y, w, h);
        Bytes p;
        for (int x = 0; x < w; x += 128) {
            const int n = std::min(128, w - x);
            const std::uint8_t v = rgb[std::size_t(x) * 3 + std::size_t(c)];
            bool same = n > 1;
            for (int i = 1; i < n && same; ++i)
                same = rgb[std::size_t(x + i) * 3 + std::size_t(c)] == v;
            if (same) {
                p += char(257 - n);
                p += char(v);
            } else {
                p += char(n - 1);
                for (int i = 0; i < n; ++i)
                    p += char(rgb[std::size_t(x + i) * 3 + std::size_t(c)]);
            }
        }
        return p;
    };
    if (depth == 8) {
        Bytes counts;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y) {
                counts += std::string(2, '\0');
                setBe16(counts, counts.size() - 2, unsigned(packed(c, y).size()));
            }
        out << counts;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y)
                out << packed(c, y);
        return;
    }
    Bytes line(std::size_t(w) * 2, '\0');
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y) {
            quarterRow(rgb, y, w, h);
            for (int x = 0; x < w; ++x)
                setBe16(line, std::size_t(x) * 2, rgb[std::size_t(x) * 3 + std::size_t(c)] * 257u);
            out << line;
        }
}

bool nearColour(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 && std::abs(qBlue(a) - qBlue(b)) <= 12;
}

enum LargeKind { Png, InterlacedPng, BaselineJpeg, TiffStrips, TiffLzw, TiffOneStrip, TiffTiles, Bmp24, Bmp8, Psd8, Psd16 };

struct LargeCase {
    const char* name;
    int w, h;
    LargeKind kind;
};

void writeLarge(const std::string& path, const LargeCase& c)
{
    switch (c.kind) {
    case Png:
    case InterlacedPng: return writeLargePng(path, c.w, c.h, c.kind == InterlacedPng);
    case BaselineJpeg: return writeLargeJpeg(path, c.w, c.h);
    case TiffStrips: return writeLargeTiff(path, c.w, c.h, COMPRESSION_NONE, false);
    case TiffLzw: return writeLargeTiff(path, c.w, c.h, COMPRESSION_LZW, false);
    case TiffOneStrip: return writeLargeTiff(path, c.w, c.h, COMPRESSION_LZW, false, c.h);
    case TiffTiles: return writeLargeTiff(path, c.w, c.h, COMPRESSION_NONE, true);
    case Bmp24: return writeLargeBmp(path, c.w, c.h, 24);
    case Bmp8: return writeLargeBmp(path, c.w, c.h, 8);
    case Psd8: return writeLargePsd(path, c.w, c.h, 8);
    case Psd16: return writeLargePsd(path, c.w, c.h, 16);
    }
}

class ImageLoaderLarge : public testing::TestWithParam<LargeCase> {};

// Pictures beyond what is ever needed whole come reduced, never held at full size: down to the
// box asked for, or to about 16 M pixels when the full size is asked for; the colours stay.
TEST_P(ImageLoaderLarge, ComeReducedWithTheirColours)
{
    const LargeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("big.dat");
    writeLarge(path, c);
    int storedW = 0, storedH = 0;
    EXPECT_TRUE(ProbeImageSize(path, storedW, storedH));
    EXPECT_EQ(QSize(storedW, storedH), QSize(c.w, c.h));
    for (const QSize box : {QSize(50, 50), QSize(720, 480), QSize(0, 0)}) {
        ImageLoadOptions o;
        o.minWidth = box.width();
        o.minHeight = box.height();
        o.timeLimitMs = 0; // about the picture, not the time: a busy machine ran past the default
        const ImageLoadResult r = LoadImageFile(path, o);
        ASSERT_TRUE(r.ok()) << c.name << " " << box.width() << ": " << r.message;
        EXPECT_EQ(r.fullWidth, c.w);
        EXPECT_EQ(r.fullHeight, c.h);
        const QImage& img = r.image;
        EXPECT_LE(std::int64_t(img.width()) * img.height(), std::int64_t(16) << 20) << c.name;
        if (!box.isEmpty()) {
            EXPECT_GE(img.width(), box.width());
            EXPECT_GE(img.height(), box.height());
        }
        EXPECT_NEAR(double(img.width()) / img.height(), double(c.w) / c.h, 0.02);
        if (box == QSize(50, 50) && c.kind != BaselineJpeg) {
            EXPECT_LE(img.width(), 2 * 50 * c.w / c.h + 1) << c.name; // averaged down to the box
        }
        for (const QPoint& at : {QPoint(1, 1), QPoint(3, 1), QPoint(1, 3), QPoint(3, 3)}) {
            const int x = img.width() * at.x() / 4, y = img.height() * at.y() / 4;
            EXPECT_TRUE(nearColour(img.pixel(x, y), quarterAt(x, y, img.width(), img.height())))
                << c.name << " at " << x << "," << y << ": " << std::hex << img.pixel(x, y);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageLoaderLarge,
                         testing::Values(LargeCase{"Png", 6000, 4000, Png},
                                         LargeCase{"InterlacedPng", 6000, 4000, InterlacedPng},
                                         // Beyond the 120 M pixels the loader once refused.
                                         LargeCase{"Jpeg", 12000, 10240, BaselineJpeg},
                                         // 24 M pixels as scanners and editors save them, and more.
                                         LargeCase{"Tiff", 6000, 4000, TiffStrips},
                                         LargeCase{"TiffLzw", 6000, 4000, TiffLzw},
                                         LargeCase{"TiffOneStrip", 6000, 4000, TiffOneStrip},
                                         LargeCase{"TiffTiles", 6000, 4000, TiffTiles},
                                         LargeCase{"Bmp", 6000, 4000, Bmp24},
                                         LargeCase{"BmpPalette", 6000, 4000, Bmp8},
                                         LargeCase{"Psd", 6000, 4000, Psd8},
                                         LargeCase{"Psd16", 6000, 4000, Psd16}),
                         [](const testing::TestParamInfo<LargeCase>& i) { return std::string(i.param.name); });

// Decodes that together need more than the memory budget wait for one another and all succeed.
TEST(ImageLoader, ConcurrentLargeDecodesShareTheBudget)
{
    TempDir dir;
    // Interlaced: held whole while decoded, about 96 MB each.
    writeLargePng(dir.file("big.png"), 6000, 4000, true);
    std::vector<ImageLoadResult> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            ImageLoadOptions o;
            o.minWidth = 50;
            o.minHeight = 50;
            // The time spent waiting for room counts against a decode's time limit, and on a busy
            // machine the last one waits long: this test is about the budget, not the time.
            o.timeLimitMs = 0;
            results[t] = LoadImageFile(dir.file("big.png"), o);
        });
    for (auto& th : threads)
        th.join();
    for (const auto& r : results)
        EXPECT_TRUE(r.ok()) << LoadFailureReason(r);
}

// A huge file that is no picture is refused from its first bytes, whatever its name: the rest is
// never read.
TEST(ImageLoader, HugeFileThatIsNoPictureIsNotRead)
{
    TempDir dir;
    const std::string path = dir.file("zeros.jpg");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, std::int64_t(2) << 30), 0); // sparse: no disk used
    ::close(fd);
    const ImageLoadResult r = LoadImageFile(path);
    EXPECT_EQ(r.error, ImageLoadError::Unsupported) << r.message;
    int w = 0, h = 0;
    EXPECT_FALSE(ProbeImageSize(path, w, h));
}

// ---- JPEG 2000 headers that ask for much memory ---------------------------------------------

// A bare codestream: SIZ, COD (16 x 16 code-blocks), QCD and, with tileData, one tile part whose
// data are zeros, which decodes to a plain picture. A few dozen bytes whatever the sizes.
Bytes j2kCodestream(std::uint32_t w, std::uint32_t h, std::uint32_t tileW, std::uint32_t tileH, unsigned comps,
                    unsigned levels, bool tileData)
{
    Bytes s("\xFF\x4F\xFF\x51", 4);
    putBe16(s, 38 + 3 * comps);
    putBe16(s, 0);
    for (std::uint32_t v : {w, h, 0u, 0u, tileW, tileH, 0u, 0u})
        putBe32(s, v);
    putBe16(s, comps);
    for (unsigned c = 0; c < comps; ++c)
        s += Bytes("\x07\x01\x01", 3);
    s += Bytes("\xFF\x52", 2);
    putBe16(s, 12);
    s += Bytes("\x00\x00\x00\x01\x00", 5); // no precincts, LRCP, one layer, no colour transform
    s += char(levels);
    s += Bytes("\x02\x02\x00\x01", 4); // 16 x 16 blocks, reversible 5-3
    s += Bytes("\xFF\x5C", 2);
    putBe16(s, 3 + 1 + 3 * levels);
    s += char(0);
    s += Bytes(1 + 3 * levels, char(8 << 3));
    if (tileData) {
        const Bytes data(64, '\0');
        s += Bytes("\xFF\x90", 2);
        putBe16(s, 10);
        putBe16(s, 0);
        putBe32(s, std::uint32_t(12 + 2 + data.size()));
        s += Bytes("\x00\x01", 2);
        s += Bytes("\xFF\x93", 2) + data;
    }
    return s + Bytes("\xFF\xD9", 2);
}

struct J2kBombCase {
    const char* name;
    Bytes bytes;
};

void PrintTo(const J2kBombCase& c, std::ostream* os) { *os << c.name; }

class ImageLoaderJ2kBomb : public testing::TestWithParam<J2kBombCase> {};

// OpenJPEG sets up records for every tile and every component as it reads the header, and code-
// blocks for every component of a tile: such files are refused from their headers, before the
// library allocates hundreds of megabytes. Their size is still reported.
TEST_P(ImageLoaderJ2kBomb, RefusedFromTheHeader)
{
    TempDir dir;
    dir.write("bomb.j2k", GetParam().bytes);
    ASSERT_LT(GetParam().bytes.size(), 1024u);
    for (const QSize box : {QSize(0, 0), QSize(50, 50)}) {
        ImageLoadOptions o;
        o.minWidth = box.width();
        o.minHeight = box.height();
        const ImageLoadResult r = LoadImageFile(dir.file("bomb.j2k"), o);
        EXPECT_EQ(r.error, ImageLoadError::TooLarge) << r.message;
        EXPECT_NE(r.message.find("memory"), std::string::npos) << r.message;
    }
    int w = 0, h = 0;
    EXPECT_TRUE(ProbeImageSize(dir.file("bomb.j2k"), w, h));
    EXPECT_GT(w, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ImageLoaderJ2kBomb,
    testing::Values(J2kBombCase{"TilesOfOnePixel", j2kCodestream(255, 255, 1, 1, 3, 0, false)},
                    J2kBombCase{"TilesOfOnePixelSixteenComponents", j2kCodestream(255, 255, 1, 1, 16, 0, false)},
                    J2kBombCase{"TwoHundredComponents", j2kCodestream(1000, 1000, 1000, 1000, 200, 0, true)}),
    [](const testing::TestParamInfo<J2kBombCase>& i) { return std::string(i.param.name); });

// Components past the four shown are left undecoded: a picture with a few more still loads.
TEST(ImageLoaderJ2k, ExtraComponentsAreNotDecoded)
{
    TempDir dir;
    dir.write("six.j2k", j2kCodestream(300, 200, 300, 200, 6, 0, true));
    const ImageLoadResult r = LoadImageFile(dir.file("six.j2k"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.image.size(), QSize(300, 200));
}

// A picture too large to decode whole comes at a lower resolution that still covers the box.
TEST(ImageLoaderJ2k, LargePictureDecodedAtALowerResolution)
{
    TempDir dir;
    dir.write("large.j2k", j2kCodestream(12000, 9000, 12000, 9000, 1, 5, true));
    ImageLoadOptions o;
    o.minWidth = 50;
    o.minHeight = 50;
    const ImageLoadResult r = LoadImageFile(dir.file("large.j2k"), o);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.fullWidth, 12000);
    EXPECT_EQ(r.fullHeight, 9000);
    EXPECT_LT(std::int64_t(r.image.width()) * r.image.height(), std::int64_t(12000) * 9000 / 4);
    EXPECT_GE(r.image.width(), 50);
    EXPECT_GE(r.image.height(), 50);
}

// What the program keeps of pictures already decoded counts against the decode budget: with most
// of it kept, a picture that would need more than the rest is refused instead of decoded on top.
TEST(ImageLoader, KeptPicturesCountAgainstTheBudget)
{
    TempDir dir;
    dir.write("p.bmp", magickBytes(fltest::quadrants(2000, 1500), "BMP")); // about 70 MB to decode
    ASSERT_TRUE(LoadImageFile(dir.file("p.bmp")).ok());
    const std::int64_t kept = kDecodeBudgetBytes - kDecodeBudgetBytes / 8;
    AddKeptPictureBytes(kept);
    const ImageLoadResult r = LoadImageFile(dir.file("p.bmp"));
    AddKeptPictureBytes(-kept);
    EXPECT_EQ(r.error, ImageLoadError::TooLarge) << r.message;
    EXPECT_TRUE(LoadImageFile(dir.file("p.bmp")).ok());
}

// ---- pictures ImageMagick reads ----------------------------------------------------------------

// A 24-bit TGA, its rows stored as the descriptor's bits say: 5 top-down, 4 right to left. Run-
// length coded, each run of one colour within a row is a packet.
Bytes tgaBytes(const QImage& q, int descriptor, bool rle)
{
    Bytes s(18, '\0');
    s[2] = char(rle ? 10 : 2);
    setLe16(s, 12, unsigned(q.width()));
    setLe16(s, 14, unsigned(q.height()));
    s[16] = 24;
    s[17] = char(descriptor);
    for (int i = 0; i < q.height(); ++i) {
        const int y = descriptor & 0x20 ? i : q.height() - 1 - i;
        std::vector<QRgb> row;
        for (int j = 0; j < q.width(); ++j)
            row.push_back(q.pixel(descriptor & 0x10 ? q.width() - 1 - j : j, y));
        for (std::size_t j = 0; j < row.size();) {
            std::size_t n = 1;
            while (rle && n < 128 && j + n < row.size() && row[j + n] == row[j])
                ++n;
            if (rle)
                s += char(0x80 | (n - 1));
            s += char(qBlue(row[j]));
            s += char(qGreen(row[j]));
            s += char(qRed(row[j]));
            j += n;
        }
    }
    return s;
}

struct TgaOrder {
    const char* name;
    int descriptor;
    bool rle;
};

class ImageLoaderTga : public testing::TestWithParam<TgaOrder> {};

// Whatever order its rows and pixels are stored in, a TGA shows the picture it holds.
TEST_P(ImageLoaderTga, ShowsThePictureInEveryRowOrder)
{
    TempDir dir;
    dir.write("picture.dat", tgaBytes(quads(), GetParam().descriptor, GetParam().rle));
    const ImageLoadResult r = LoadImageFile(dir.file("picture.dat"));
    ASSERT_TRUE(r.ok()) << r.message;
    expectPicture(r.image, quads(), 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, ImageLoaderTga,
                         testing::Values(TgaOrder{"BottomUp", 0x00, false}, TgaOrder{"TopDown", 0x20, false},
                                         TgaOrder{"BottomUpRightToLeft", 0x10, false},
                                         TgaOrder{"TopDownRightToLeft", 0x30, false},
                                         TgaOrder{"BottomUpRunLength", 0x00, true},
                                         TgaOrder{"TopDownRightToLeftRunLength", 0x30, true}),
                         [](const testing::TestParamInfo<TgaOrder>& i) { return std::string(i.param.name); });

// An icon (type 1) or cursor (type 2) of the quadrant picture at each of the sizes given, in that
// order: PNG files or 32-bit bitmaps with their transparency mask.
struct IconPart {
    int w, h;
    bool png;
};

Bytes iconBytes(const std::vector<IconPart>& parts, int type = 1)
{
    std::vector<Bytes> data;
    for (const IconPart& p : parts) {
        const QImage q = fltest::quadrants(p.w, p.h);
        if (p.png) {
            data.push_back(pngBytes(q, PngKind::Rgb8));
            continue;
        }
        Bytes b(40, '\0');
        setLe32(b, 0, 40);
        setLe32(b, 4, std::uint32_t(p.w));
        setLe32(b, 8, std::uint32_t(2 * p.h));
        setLe16(b, 12, 1);
        setLe16(b, 14, 32);
        setLe32(b, 20, std::uint32_t(p.w * p.h * 4));
        for (int y = p.h - 1; y >= 0; --y)
            for (int x = 0; x < p.w; ++x) {
                const QRgb c = q.pixel(x, y);
                b += {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), char(0xFF)};
            }
        b += Bytes(std::size_t((p.w + 31) / 32 * 4 * p.h), '\0'); // nothing masked out
        data.push_back(b);
    }
    Bytes s(6, '\0');
    setLe16(s, 2, unsigned(type));
    setLe16(s, 4, unsigned(parts.size()));
    std::size_t offset = 6 + 16 * parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Bytes e(16, '\0');
        e[0] = char(parts[i].w >= 256 ? 0 : parts[i].w);
        e[1] = char(parts[i].h >= 256 ? 0 : parts[i].h);
        setLe16(e, 4, 1);
        setLe16(e, 6, 32);
        setLe32(e, 8, std::uint32_t(data[i].size()));
        setLe32(e, 12, std::uint32_t(offset));
        offset += data[i].size();
        s += e;
    }
    for (const Bytes& d : data)
        s += d;
    return s;
}

struct IconCase {
    const char* name;
    std::vector<IconPart> parts;
    int type;
    int w, h; // the largest entry
};

class ImageLoaderIcon : public testing::TestWithParam<IconCase> {};

// An icon holds one picture at several sizes: the largest is the photo, wherever it lies in the
// directory and whether it is a bitmap or a PNG file.
TEST_P(ImageLoaderIcon, LargestEntryIsThePicture)
{
    const IconCase& c = GetParam();
    TempDir dir;
    dir.write("picture.dat", iconBytes(c.parts, c.type));
    const ImageLoadResult r = LoadImageFile(dir.file("picture.dat"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.fullWidth, c.w);
    EXPECT_EQ(r.fullHeight, c.h);
    expectPicture(r.image, fltest::quadrants(c.w, c.h), 0, 0);
    int w = 0, h = 0;
    ASSERT_TRUE(ProbeImageSize(dir.file("picture.dat"), w, h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ImageLoaderIcon,
    testing::Values(
        IconCase{"UsualOrderLargestPng", {{16, 16, false}, {32, 32, false}, {48, 48, false}, {256, 256, true}}, 1, 256, 256},
        IconCase{"UsualOrderAllBitmaps", {{16, 16, false}, {32, 32, false}, {48, 48, false}, {256, 256, false}}, 1, 256, 256},
        IconCase{"LargestFirst", {{256, 256, true}, {16, 16, false}, {48, 48, false}}, 1, 256, 256},
        IconCase{"LargestInTheMiddle", {{16, 16, false}, {64, 48, false}, {32, 32, true}}, 1, 64, 48},
        IconCase{"CursorUsualOrder", {{16, 16, false}, {32, 32, false}, {48, 48, false}}, 2, 48, 48},
        // Larger than the directory can say, and wider than ImageMagick's policy allows a side.
        IconCase{"PngEntryOfAPhoto", {{16, 16, false}, {20000, 90, true}}, 1, 20000, 90}),
    [](const testing::TestParamInfo<IconCase>& i) { return std::string(i.param.name); });

// ---- PNM ----------------------------------------------------------------------------------

struct PnmCase {
    const char* name;
    char kind;         // '1' to '7'
    unsigned maxValue; // past 255, two bytes a raw sample
};

bool pnmGrey(char kind) { return kind == '2' || kind == '5'; }
bool pnmBitmap(char kind) { return kind == '1' || kind == '4'; }

// What a PNM of that kind holds of q: grey, black and white below and above half grey, or colour.
QImage pnmPicture(const QImage& q, char kind)
{
    return mapPixels(q, [kind](QRgb c) {
        const int g = pnmBitmap(kind) ? (qGray(c) < 128 ? 0 : 255) : qGray(c);
        return pnmBitmap(kind) || pnmGrey(kind) ? qRgb(g, g, g) : c;
    });
}

// The picture as a PNM of the given kind, written here, a comment in its header; a PAM ('7') is
// RGB.
Bytes pnmBytes(const QImage& q, char kind, unsigned maxValue)
{
    const QImage p = pnmPicture(q, kind);
    const int w = p.width(), h = p.height();
    Bytes s = std::string("P") + kind + "\n# made by the picture loader's test\n";
    if (kind == '7')
        s += "WIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH 3\nMAXVAL " +
             std::to_string(maxValue) + "\nTUPLTYPE RGB\nENDHDR\n";
    else
        s += std::to_string(w) + " " + std::to_string(h) + "\n" + (pnmBitmap(kind) ? "" : std::to_string(maxValue) + "\n");
    const bool plain = kind <= '3';
    for (int y = 0; y < h; ++y) {
        std::uint8_t bits = 0;
        for (int x = 0; x < w; ++x) {
            const QRgb c = p.pixel(x, y);
            if (pnmBitmap(kind)) {
                const bool black = qRed(c) == 0;
                if (plain)
                    s += black ? "1 " : "0 ";
                bits = std::uint8_t(bits | (black ? 0x80 >> (x % 8) : 0));
                if (!plain && (x % 8 == 7 || x == w - 1)) {
                    s += char(bits);
                    bits = 0;
                }
                continue;
            }
            const std::vector<int> samples = pnmGrey(kind) ? std::vector<int>{qRed(c)} : std::vector<int>{qRed(c), qGreen(c), qBlue(c)};
            for (int v : samples) {
                const unsigned stored = unsigned(v) * maxValue / 255;
                if (plain)
                    s += std::to_string(stored) + " ";
                else if (maxValue > 255)
                    putBe16(s, stored);
                else
                    s += char(stored);
            }
        }
        if (plain)
            s += "\n";
    }
    return s;
}

class ImageLoaderPnm : public testing::TestWithParam<PnmCase> {};

// Every kind of PNM comes as stored, at full size, as a thumbnail and by its size alone, and
// over and over again: under AddressSanitizer not one block may be lost on the way.
TEST_P(ImageLoaderPnm, EveryKindLoadsAndLeaksNothing)
{
    const PnmCase& c = GetParam();
    TempDir dir;
    dir.write("picture.dat", pnmBytes(quads(), c.kind, c.maxValue));
    const std::string path = dir.file("picture.dat");
    ImageLoadOptions thumb;
    thumb.minWidth = 16;
    thumb.minHeight = 12;
    for (int i = 0; i < 20; ++i) {
        const ImageLoadResult r = LoadImageFile(path);
        ASSERT_TRUE(r.ok()) << r.message;
        if (i == 0)
            expectPicture(r.image, pnmPicture(quads(), c.kind), 0, 0);
        ASSERT_TRUE(LoadImageFile(path, thumb).ok());
        int w = 0, h = 0;
        ASSERT_TRUE(ProbeImageSize(path, w, h));
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
    }
#ifdef FL_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "blocks were lost; LeakSanitizer names them above";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImageLoaderPnm,
    testing::Values(PnmCase{"PlainBitmap", '1', 1}, PnmCase{"PlainGrey8", '2', 255}, PnmCase{"PlainGrey16", '2', 65535},
                    PnmCase{"PlainColour8", '3', 255}, PnmCase{"PlainColour16", '3', 65535}, PnmCase{"Bitmap", '4', 1},
                    PnmCase{"Grey8", '5', 255}, PnmCase{"Grey16", '5', 65535}, PnmCase{"Colour8", '6', 255},
                    PnmCase{"Colour16", '6', 65535}, PnmCase{"Pam8", '7', 255}, PnmCase{"Pam16", '7', 65535}),
    [](const testing::TestParamInfo<PnmCase>& i) { return std::string(i.param.name); });

// PNM headers as they come: blanks of every kind, comments between the numbers and right after
// one, a PAM's lines in any order and letter case. The size is the one ImageMagick reads, and a
// header it refuses is refused before ImageMagick sees the file.
TEST(ImageLoaderPnm, HeadersAreReadAsImageMagickReadsThem)
{
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
    const struct {
        const char* header;
        int w, h; // 0: refused
    } cases[] = {
        {"P6\n3 2\n255\n", 3, 2},
        {"P6 3\t2\r255\n", 3, 2},
        {"P6\n# a comment\n#another\n 3 2 255\n", 3, 2},
        {"P6\n3# right after the number\n2\n255\n", 3, 2},
        {"P6\n3 2 # before the maximum\n255\n", 3, 2},
        {"P5\n3\n\n2\n255\n", 3, 2},
        {"P4\n3 2\n", 3, 2},
        {"P7\nheight 2\nWIDTH 3\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 3, 2},
        {"P7\n# a comment\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n", 3, 2},
        {"P7\nWIDTH 3\nHEIGHT 2x\nDEPTH 3\nMAXVAL 255\nENDHDR\n", 3, 2},
        {"P6\nx 2\n255\n", 0, 0},
        {"P6\n0 2\n255\n", 0, 0},
        {"P6\n3 2\n0\n", 0, 0},
        {"P6\n# only a comment", 0, 0},
        {"P7\nWIDTH 3\nDEPTH 3\nMAXVAL 255\nENDHDR\n", 0, 0},
        {"P7\nWIDTH 3\nHEIGHT 2\nMAXVAL 0\nENDHDR\n", 0, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const Bytes file = c.header + Bytes(3 * 2 * 3, '\x80');
        dir.write("picture.dat", file);
        Magick::Image img;
        img.quiet(true);
        bool magickRead = true;
        try {
            img.read(Magick::Blob(file.data(), file.size()));
        } catch (const Magick::Error&) {
            magickRead = false;
        }
        int w = 0, h = 0;
        const bool probed = ProbeImageSize(dir.file("picture.dat"), w, h);
        const ImageLoadResult r = LoadImageFile(dir.file("picture.dat"));
        if (c.w == 0) {
            EXPECT_FALSE(magickRead);
            EXPECT_FALSE(probed);
            EXPECT_EQ(r.error, ImageLoadError::Corrupt);
            continue;
        }
        ASSERT_TRUE(magickRead);
        EXPECT_EQ(int(img.columns()), c.w);
        EXPECT_EQ(int(img.rows()), c.h);
        ASSERT_TRUE(probed);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.image.size(), QSize(c.w, c.h));
    }

    // Of a file of several pictures, the first is the picture.
    QImage larger(kW * 2, kH * 2, QImage::Format_RGB32);
    larger.fill(Qt::black);
    dir.write("frames.dat", pnmBytes(quads(), '6', 255) + pnmBytes(larger, '6', 255));
    int w = 0, h = 0;
    ASSERT_TRUE(ProbeImageSize(dir.file("frames.dat"), w, h));
    EXPECT_EQ(QSize(w, h), QSize(kW, kH));
    const ImageLoadResult r = LoadImageFile(dir.file("frames.dat"));
    ASSERT_TRUE(r.ok()) << r.message;
    expectPicture(r.image, quads(), 0, 0);
}

// A 24-bit PCX (three planes) of one grey, each plane's row stored in bytesPerLine bytes; in a DCX
// file as its only page.
Bytes pcxBytes(int w, int h, int bytesPerLine, bool dcx)
{
    Bytes s(128, '\0');
    s[0] = 0x0A;
    s[1] = 5;
    s[2] = 1;
    s[3] = 8;
    setLe16(s, 8, unsigned(w - 1));
    setLe16(s, 10, unsigned(h - 1));
    s[65] = 3;
    setLe16(s, 66, unsigned(bytesPerLine));
    setLe16(s, 68, 1);
    for (int i = 0; i < h * 3; ++i)
        for (int left = bytesPerLine; left > 0; left -= 63)
            s += {char(0xC0 | std::min(left, 63)), char(0x80)};
    if (!dcx)
        return s;
    Bytes d(12, '\0');
    setLe32(d, 0, 987654321);
    setLe32(d, 4, 12);
    return d + s;
}

// ImageMagick decompresses a PCX's planes whole, two bytes for every stored byte, before it makes
// the first row: that counts against the budget, from the header, as the picture does. With most
// of the budget kept, a picture whose planes would not fit in what is left is refused.
TEST(ImageLoaderMagick, PcxPlanesCountAgainstTheBudget)
{
    TempDir dir;
    const std::int64_t kept = kDecodeBudgetBytes - kDecodeBudgetBytes / 8;
    for (bool dcx : {false, true}) {
        SCOPED_TRACE(dcx ? "DCX" : "PCX");
        dir.write("plain.dat", pcxBytes(1000, 1000, 1000, dcx));
        dir.write("long_rows.dat", pcxBytes(1000, 1000, 4000, dcx)); // 24 MB of planes
        AddKeptPictureBytes(kept);
        const ImageLoadResult plain = LoadImageFile(dir.file("plain.dat"));
        const ImageLoadResult longRows = LoadImageFile(dir.file("long_rows.dat"));
        AddKeptPictureBytes(-kept);
        EXPECT_TRUE(plain.ok()) << plain.message;
        EXPECT_EQ(longRows.error, ImageLoadError::TooLarge) << longRows.message;
        EXPECT_TRUE(LoadImageFile(dir.file("long_rows.dat")).ok());
    }
}

// ---- the size ImageMagick decodes --------------------------------------------------------

// The size of the first picture ImageMagick's own ping finds in a file read with coder, as the
// loader asks for it (one picture); 0 x 0 when it finds none.
QSize magickPing(const Bytes& file, const char* coder)
{
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
    MagickCore::ImageInfo* info = MagickCore::AcquireImageInfo();
    std::snprintf(info->magick, sizeof info->magick, "%s", coder);
    info->scene = 0;
    info->number_scenes = 1;
    MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
    MagickCore::Image* img = MagickCore::PingBlob(info, file.data(), file.size(), ex);
    QSize size;
    if (img && img->columns > 0 && img->rows > 0)
        size = QSize(int(img->columns), int(img->rows));
    if (img)
        MagickCore::DestroyImageList(img);
    MagickCore::DestroyExceptionInfo(ex);
    MagickCore::DestroyImageInfo(info);
    return size;
}

// A GIF of a screen of 18 x 145 with two colours, then `between`, then (when w > 0) a picture of
// w x h whose data are a few bytes, then `after` and the trailer.
Bytes gifBytes(const Bytes& between, int w, int h, const Bytes& after = "")
{
    Bytes b = "GIF89a";
    putLe16(b, 18);
    putLe16(b, 145);
    b += Bytes("\x80\0\0", 3);
    b += Bytes("\0\0\0\xFF\xFF\xFF", 6);
    b += between;
    if (w > 0) {
        b += ',';
        putLe32(b, 0);
        putLe16(b, unsigned(w));
        putLe16(b, unsigned(h));
        b += Bytes("\0\x02\x02\x44\x01\0", 6);
    }
    return b + after + ';';
}

// An image descriptor of w x h at 0,0 without its ',', then a few bytes of data.
Bytes descriptor(int w, int h)
{
    Bytes b;
    putLe32(b, 0);
    putLe16(b, unsigned(w));
    putLe16(b, unsigned(h));
    return b + Bytes("\0\x02\x02\x44\x01\0", 6);
}

// Blocks between the screen and the first picture as real and crafted GIFs hold them: the size
// the loader checks is the larger of the screen and the picture ImageMagick decodes, which its
// own ping finds. A file in which it finds no picture is not taken.
TEST(ImageLoaderGif, SizeIsThePictureImageMagickFinds)
{
    const Bytes big = "," + descriptor(4000, 4000); // a picture that is none: inside a block
    const auto sized = [](const Bytes& b) { return char(b.size()) + b + '\0'; }; // one sub-block, then the end
    const struct {
        const char* name;
        Bytes file;
        int w, h; // the picture ImageMagick finds; 0: none
    } cases[] = {
        {"Plain", gifBytes("", 300, 200), 300, 200},
        {"ControlCommentLoopPlainText",
         gifBytes(Bytes("!\xF9\x04\x01\x0A\0\x01\0", 8) + Bytes("!\xFE\x05hello\0", 9) +
                      Bytes("!\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19) +
                      Bytes("!\x01\x0C\0\0\0\0\x10\0\x08\0\x08\x08\x01\0\x02hi\0", 20),
                  300, 200),
         300, 200},
        {"StrayZeroBytes", gifBytes(Bytes(8, '\0'), 8978, 2816), 8978, 2816},
        {"StrayBytesOfEveryOtherKind", gifBytes(Bytes("\x01\x80\xFE\xFF\x3A\x2Bz", 7), 300, 200), 300, 200},
        {"EmptyControlThenStrayBytes", gifBytes(Bytes("!\xF9\0\0\x01\0\x04", 7), 5120, 5120), 5120, 5120},
        {"PictureInsideAComment", gifBytes("!\xFE" + sized(big), 300, 200), 300, 200},
        {"ControlLongerThanItsFour", gifBytes("!\xF9" + sized(big), 300, 200), 300, 200},
        {"ApplicationWithEmptyFirstSubBlock", gifBytes(Bytes("!\xFF\0", 3) + sized(big), 300, 200), 300, 200},
        {"UnknownLabel", gifBytes(Bytes("!\x7F\x02" "ab\x03,,,\0", 10), 300, 200), 300, 200},
        {"ExtensionLabelledPicture", gifBytes(Bytes("!,\x01x\0", 5) + descriptor(700, 500), 300, 200), 700, 500},
        {"ExtensionLabelledTrailer", gifBytes(Bytes("!;\0", 3), 300, 200), 300, 200},
        {"PictureLargerThanTheScreen", gifBytes("", 30, 2000), 30, 2000},
        {"SecondPictureLarger", gifBytes("", 30, 20, "," + descriptor(5000, 5000)), 30, 20},
        {"TrailerFirst", gifBytes(";", 300, 200), 0, 0},
        {"ExtensionCutOff", gifBytes(Bytes("!\xFE\x7Fshort", 8), 0, 0), 0, 0},
        {"PictureCutOff", gifBytes("", 300, 200).substr(0, 19 + 7), 0, 0},
        {"NoPicture", gifBytes("", 0, 0), 0, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(magickPing(c.file, "GIF"), QSize(c.w, c.h).isEmpty() ? QSize() : QSize(c.w, c.h));
        dir.write("picture.dat", c.file);
        int w = 0, h = 0;
        const bool probed = ProbeImageSize(dir.file("picture.dat"), w, h);
        if (c.w == 0) {
            EXPECT_FALSE(probed) << w << "x" << h;
            EXPECT_EQ(LoadImageFile(dir.file("picture.dat")).error, ImageLoadError::Corrupt);
            continue;
        }
        ASSERT_TRUE(probed);
        EXPECT_EQ(QSize(w, h), QSize(std::max(18, c.w), std::max(145, c.h)));
    }
}

// An icon's bitmap entry comes at the size ImageMagick gives it: the directory's, or the bitmap
// header's where that is smaller, of which only the low byte counts; 0 is 256. An entry that
// ImageMagick takes for a PNG file is one to the loader too, whatever its first bytes.
TEST(ImageLoaderIcon, EntrySizeIsTheOneImageMagickGives)
{
    const struct {
        const char* name;
        int dirW, dirH;       // 0 is 256
        std::int32_t hdrW, hdrH; // hdrH is twice the rows, as in an icon
        int w, h;
    } cases[] = {
        {"Agree", 48, 32, 48, 64, 48, 32},
        {"HeaderOf256", 46, 178, 256, 512, 256, 256},
        {"HeaderOf256Square", 64, 64, 256, 512, 256, 256},
        {"DirectoryOf0", 0, 0, 48, 96, 256, 256},
        {"HeaderSmaller", 32, 32, 16, 32, 16, 16},
        {"HeaderPast256", 100, 200, 300, 600, 44, 44},
        {"HeaderNegative", 20, 20, -4, -8, 20, 20},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = iconBytes({{256, 256, false}});
        file[6] = char(c.dirW);
        file[7] = char(c.dirH);
        setLe32(file, 22 + 4, std::uint32_t(c.hdrW));
        setLe32(file, 22 + 8, std::uint32_t(c.hdrH));
        EXPECT_EQ(magickPing(file, "ICO"), QSize(c.w, c.h));
        dir.write("picture.dat", file);
        int w = 0, h = 0;
        ASSERT_TRUE(ProbeImageSize(dir.file("picture.dat"), w, h));
        EXPECT_EQ(QSize(w, h), QSize(c.w, c.h));
        const ImageLoadResult r = LoadImageFile(dir.file("picture.dat"));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.image.size(), QSize(c.w, c.h));
    }

    // A PNG entry whose signature is damaged, in a directory of 16 x 16: ImageMagick takes it for a
    // PNG file by its "IHDR" all the same and would decode it at 2000 x 90. The loader takes it
    // for a PNG file too, and our PNG reader refuses it.
    Bytes png = iconBytes({{2000, 90, true}});
    png[6] = png[7] = 16;
    png[22 + 1] = 'Q';
    EXPECT_EQ(magickPing(png, "ICO"), QSize(2000, 90));
    dir.write("png.dat", png);
    EXPECT_EQ(LoadImageFile(dir.file("png.dat")).error, ImageLoadError::Corrupt);
}

// Header values whose product or sum passes 64 bits: icons whose PNG entries state 0xFFFFFFFF x
// 0xFFFFFFFF (alone, twice, and after a 4 x 4 bitmap entry) and a PSB of 5000 x 5000 whose layer
// section states 2^63 - 1 bytes. Such an entry is still the largest, and PNG sides end at 2^31 - 1:
// the icon is damaged, never shown as its small bitmap. Load and probe agree on the size.
TEST(ImageLoaderHostileHeader, ValuesPastSixtyFourBitsAreRefused)
{
    const struct {
        const char* name;
        ImageLoadError error; // with or without a box
        QSize probed;         // 0 x 0: none
    } cases[] = {
        {"huge_png_entry.ico", ImageLoadError::Corrupt, QSize(0, 0)},
        {"two_huge_png_entries.ico", ImageLoadError::Corrupt, QSize(0, 0)},
        {"bitmap_beside_huge_png.ico", ImageLoadError::Corrupt, QSize(0, 0)},
        {"endless_layers.psb", ImageLoadError::Corrupt, QSize(5000, 5000)},
    };
    ImageLoadOptions thumb;
    thumb.minWidth = 110;
    thumb.minHeight = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        EXPECT_EQ(ProbeImageSize(hostile(c.name), w, h), !c.probed.isEmpty());
        EXPECT_EQ(QSize(w, h), c.probed);
        for (const ImageLoadOptions& o : {ImageLoadOptions{}, thumb}) {
            const ImageLoadResult r = LoadImageFile(hostile(c.name), o);
            EXPECT_EQ(r.error, c.error) << r.message;
            EXPECT_TRUE(r.image.isNull());
        }
    }
}

// The two GIFs that grew the process by hundreds of megabytes: a 25 Mpx picture behind stray
// bytes (made by a script: 1.5 MB), and a 26 Mpx damaged one behind an empty control block (82
// bytes). Each is refused as too large, at the picture's size, before any pixel is decoded.
TEST(ImageLoaderGif, HiddenPicturesAreRefusedAtTheirSize)
{
    TempDir dir;
    ASSERT_TRUE(fltest::spawn({"bash", std::string(FL_SOURCE_DIR) + "/tests/fixtures/hostile/hidden_picture_gif.sh",
                               dir.file("hidden.gif")}));
    const struct {
        std::string path;
        int w, h;
    } cases[] = {
        {dir.file("hidden.gif"), 8978, 2816},
        {hostile("empty_control_block.gif"), 5120, 5120},
    };
    ImageLoadOptions thumb;
    thumb.minWidth = 110;
    thumb.minHeight = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int w = 0, h = 0;
        ASSERT_TRUE(ProbeImageSize(c.path, w, h));
        EXPECT_EQ(QSize(w, h), QSize(c.w, c.h));
        for (const ImageLoadOptions& o : {ImageLoadOptions{}, thumb}) {
            const ImageLoadResult r = LoadImageFile(c.path, o);
            EXPECT_EQ(r.error, ImageLoadError::TooLarge);
            EXPECT_EQ(QSize(r.fullWidth, r.fullHeight), QSize(c.w, c.h));
            EXPECT_NE(LoadFailureReason(r).find(" MB of memory"), std::string::npos) << LoadFailureReason(r);
        }
    }
}

} // namespace

// ---- time limit and cancel ----------------------------------------------------------------------

namespace {

// A grey progressive JPEG with arithmetic coding in which every AC coefficient has scans of its
// own, refined bit by bit, and the DC refinements come last: 452 scans, each decoded whole
// (arithmetic-coded data cannot be passed over), none of which a reduced decode can leave out.
void writeManyScanJpeg(const std::string& path, int w, int h)
{
    std::vector<jpeg_scan_info> scans;
    auto scan = [&](int ss, int se, int ah, int al) { scans.push_back(jpeg_scan_info{1, {0}, ss, se, ah, al}); };
    scan(0, 0, 0, 10);
    for (int k = 1; k < 64; ++k)
        scan(k, k, 0, 6);
    for (int al = 5; al >= 0; --al)
        for (int k = 1; k < 64; ++k)
            scan(k, k, al + 1, al);
    for (int al = 9; al >= 0; --al)
        scan(0, 0, al + 1, al);
    writeJpegRows(
        path, w, h, 1, JCS_GRAYSCALE,
        [&scans](jpeg_compress_struct& c) {
            c.arith_code = TRUE;
            c.scan_info = scans.data();
            c.num_scans = int(scans.size());
        },
        [w](std::vector<std::uint8_t>& row, int) { row.assign(std::size_t(w), 128); });
}

struct SlowCase {
    const char* name;
    std::function<void(const std::string&)> write;
};

std::vector<SlowCase> slowCases()
{
    return {
        {"ManyScanArithmeticJpeg", [](const std::string& p) { writeManyScanJpeg(p, 1200, 1200); }},
        {"BaselineJpeg", [](const std::string& p) { writeLargeJpeg(p, 12000, 10240); }},
        {"HugeRgbPng", [](const std::string& p) { fltest::writeBlackPng(p, 60000, 60000, 8, true); }},
        {"InterlacedPng", [](const std::string& p) { writeLargePng(p, 6000, 4000, true); }},
        {"Tiff", [](const std::string& p) { writeLarge(p, LargeCase{"", 6000, 4000, TiffStrips}); }},
        {"Bmp", [](const std::string& p) { writeLarge(p, LargeCase{"", 6000, 4000, Bmp24}); }},
        {"Psd", [](const std::string& p) { writeLarge(p, LargeCase{"", 6000, 4000, Psd8}); }},
        // Smaller ones go through ImageMagick.
        {"SmallTiff", [](const std::string& p) { writeLarge(p, LargeCase{"", 3000, 2000, TiffStrips}); }},
        // Both libraries are stopped inside a file.
        {"Jpeg2000Tiles", [](const std::string& p) { std::ofstream(p, std::ios::binary) << slowJ2kBytes(10); }},
        {"CodelessDng", [](const std::string& p) { std::ofstream(p, std::ios::binary) << codelessDngBytes(65535, 4000); }},
    };
}

class ImageLoaderSlow : public testing::TestWithParam<SlowCase> {};

// A decode still running when its time is up stops between rows, strips or scans, with words the
// caller can show; asked for again, the same file fails at once. A cancel flag stops it as well.
TEST_P(ImageLoaderSlow, StopsWhenTimeIsUpOrCancelled)
{
    TempDir dir;
    const std::string path = dir.file("slow.dat");
    GetParam().write(path);
    ImageLoadOptions o;
    o.minWidth = 110;
    o.minHeight = 80;
    o.timeLimitMs = 1;
    QElapsedTimer t;
    t.start();
    ImageLoadResult r = LoadImageFile(path, o);
    EXPECT_EQ(r.error, ImageLoadError::TimedOut) << r.message;
    EXPECT_TRUE(r.image.isNull());
    EXPECT_NE(r.message.find("stopped after 1 s"), std::string::npos) << r.message;
    r = LoadImageFile(path, o);
    EXPECT_EQ(r.error, ImageLoadError::TimedOut) << r.message;
    EXPECT_LT(t.elapsed(), 5000); // hang guard

    const std::atomic<bool> cancel{true};
    o.timeLimitMs = 0;
    o.cancel = &cancel;
    r = LoadImageFile(path, o);
    EXPECT_EQ(r.error, ImageLoadError::Cancelled) << r.message;
    EXPECT_TRUE(r.image.isNull());
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageLoaderSlow, testing::ValuesIn(slowCases()),
                         [](const testing::TestParamInfo<SlowCase>& i) { return std::string(i.param.name); });

// A cancel that comes while the library is well inside a file stops it there: JPEG 2000 once its
// child process decodes, camera raw between LibRaw's rows, and either at its time limit as well.
TEST(ImageLoader, LibrariesStopInsideAFile)
{
    TempDir dir;
    dir.write("tiles.j2k", slowJ2kBytes(10));
    dir.write("codeless.dng", codelessDngBytes(65535, 4000));
    const int children = fltest::childProcesses();
    for (const char* name : {"tiles.j2k", "codeless.dng"}) {
        std::atomic<bool> cancel{false};
        ImageLoadOptions o;
        o.timeLimitMs = 0;
        o.cancel = &cancel;
        ImageLoadResult r;
        const int before = fltest::childProcesses();
        std::thread decode([&] { r = LoadImageFile(dir.file(name), o); });
        // The JPEG 2000 decode is under way once its child is there; LibRaw is at work almost at once.
        if (std::string(name) == "tiles.j2k") {
            EXPECT_TRUE(fltest::RunUntil([&] { return fltest::childProcesses() > before; }, 60000));
        }
        cancel = true;
        decode.join();
        EXPECT_EQ(r.error, ImageLoadError::Cancelled) << name << ": " << r.message;
        EXPECT_TRUE(r.image.isNull());

        // The same at the time limit, which passes while the library is at work.
        o.cancel = nullptr;
        o.timeLimitMs = 300;
        r = LoadImageFile(dir.file(name), o);
        EXPECT_EQ(r.error, ImageLoadError::TimedOut) << name << ": " << r.message;
    }
    EXPECT_TRUE(fltest::RunUntil([&] { return fltest::childProcesses() == children; }, 60000));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FL_SLOW_BUILD 1
#endif
#endif
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FL_SLOW_BUILD 1
#endif
#ifdef FL_SLOW_BUILD
constexpr int kPageSide = 20000; // unoptimised and sanitised builds run several times slower
#else
constexpr int kPageSide = 60000;
#endif

// A page of 60000 x 60000 pixels of one bit (a few hundred kilobytes) is averaged down to a
// small picture: its bytes are summed as they are stored, not expanded pixel by pixel. How long
// that takes is measured by add_photos_bench on gen_slow_photos.sh's png1, not here, so no time
// limit applies: on a busy machine the default one would refuse the page.
TEST(ImageLoader, HugeOneBitPngIsAveragedDown)
{
    TempDir dir;
    fltest::writeBlackPng(dir.file("page.png"), kPageSide, kPageSide, 1, false);
    ImageLoadOptions o;
    o.minWidth = 110;
    o.minHeight = 80;
    o.timeLimitMs = 0;
    const ImageLoadResult r = LoadImageFile(dir.file("page.png"), o);
    ASSERT_TRUE(r.ok()) << LoadFailureReason(r);
    EXPECT_EQ(r.fullWidth, kPageSide);
    EXPECT_GE(r.image.width(), 110);
    EXPECT_LE(r.image.width(), 220);
    EXPECT_EQ(r.image.pixel(r.image.width() / 2, r.image.height() / 2), qRgb(0, 0, 0));
}

struct PackedCase {
    const char* name;
    int depth;
    bool palette;
    bool transparent; // one value see-through
    int factor = 0;   // the block side asked for by the box; 0: a box of 50 x 50
};

class ImageLoaderPackedPng : public testing::TestWithParam<PackedCase> {};

// Grey and palette pictures of 1 to 8 bits, averaged as stored, give the very pixels of the same
// picture stored as RGB and averaged after expansion; the blocks do not line up with the bytes,
// and blocks narrower than a byte's pixels begin and end within one byte.
TEST_P(ImageLoaderPackedPng, SamePixelsAsExpandedRgb)
{
    const PackedCase& c = GetParam();
    const int w = 5003, h = 3401, values = 1 << c.depth; // over 16 M pixels: reduced while read
    std::vector<QRgb> colours(static_cast<std::size_t>(values));
    for (int v = 0; v < values; ++v) {
        const int g = v * 255 / (values - 1);
        colours[std::size_t(v)] = c.palette ? qRgb((v * 97) % 256, (v * 53 + 40) % 256, 255 - g) : qRgb(g, g, g);
    }
    const int clear = values / 2;
    if (c.transparent)
        colours[std::size_t(clear)] = qRgb(255, 255, 255); // shown over white
    auto valueAt = [&](int x, int y) { return (x / 7 + y / 5 + (x * y) % 3) % values; };

    TempDir dir;
    auto write = [&](const std::string& path, bool packed) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, packed ? c.depth : 8,
                     packed ? (c.palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY) : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_color> pal;
        std::vector<png_byte> alpha(static_cast<std::size_t>(values), 255);
        png_color_16 grey{};
        if (packed && c.palette) {
            for (int v = 0; v < values; ++v)
                pal.push_back(png_color{png_byte(qRed(colours[std::size_t(v)])), png_byte(qGreen(colours[std::size_t(v)])),
                                        png_byte(qBlue(colours[std::size_t(v)]))});
            png_set_PLTE(png, info, pal.data(), values);
        }
        if (packed && c.transparent) {
            alpha[std::size_t(clear)] = 0;
            grey.gray = png_uint_16(clear);
            if (c.palette)
                png_set_tRNS(png, info, alpha.data(), values, nullptr);
            else
                png_set_tRNS(png, info, nullptr, 0, &grey);
        }
        png_write_info(png, info);
        std::vector<std::uint8_t> row(std::size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < w; ++x) {
                const int v = valueAt(x, y);
                if (packed) {
                    // In a see-through pixel the stored colour does not show.
                    row[std::size_t(x) * c.depth / 8] |= std::uint8_t(v << (8 - c.depth - (x * c.depth) % 8));
                } else {
                    const QRgb q = colours[std::size_t(v)];
                    row[std::size_t(x) * 3] = std::uint8_t(qRed(q));
                    row[std::size_t(x) * 3 + 1] = std::uint8_t(qGreen(q));
                    row[std::size_t(x) * 3 + 2] = std::uint8_t(qBlue(q));
                }
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    };
    write(dir.file("packed.png"), true);
    write(dir.file("rgb.png"), false);
    ImageLoadOptions o;
    o.minWidth = c.factor ? w / c.factor : 50;
    o.minHeight = c.factor ? h / c.factor : 50;
    const ImageLoadResult packed = LoadImageFile(dir.file("packed.png"), o);
    const ImageLoadResult rgb = LoadImageFile(dir.file("rgb.png"), o);
    ASSERT_TRUE(packed.ok()) << packed.message;
    ASSERT_TRUE(rgb.ok()) << rgb.message;
    ASSERT_LT(packed.image.width(), w); // reduced
    if (c.factor) {
        ASSERT_EQ(packed.image.width(), (w + c.factor - 1) / c.factor);
    }
    EXPECT_EQ(packed.image, rgb.image);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageLoaderPackedPng,
                         testing::Values(PackedCase{"Grey1", 1, false, false}, PackedCase{"Grey2", 2, false, false},
                                         PackedCase{"Grey4", 4, false, true}, PackedCase{"Grey8", 8, false, true},
                                         PackedCase{"Palette1", 1, true, false}, PackedCase{"Palette2", 2, true, true},
                                         PackedCase{"Palette4", 4, true, true}, PackedCase{"Palette8", 8, true, false},
                                         // Blocks of 2 and 3 pixels: several to a byte of 1 or 2 bits.
                                         PackedCase{"Grey1ByTwo", 1, false, false, 2},
                                         PackedCase{"Palette1ByThree", 1, true, false, 3},
                                         PackedCase{"Grey2ByThree", 2, false, true, 3},
                                         PackedCase{"Palette2ByTwo", 2, true, false, 2},
                                         PackedCase{"Grey4ByTwo", 4, false, false, 2},
                                         PackedCase{"Palette4ByThree", 4, true, true, 3}),
                         [](const testing::TestParamInfo<PackedCase>& i) { return std::string(i.param.name); });

} // namespace
