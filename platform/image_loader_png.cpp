// PNG through libpng, read from memory. libpng reports errors by longjmp; the jump only ever lands
// in readPng, whose C++ objects all live in the caller.
#include "platform/image_loader_decoders.h"

#include <QtGlobal>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <vector>

namespace imgload {

namespace {

struct Source {
    const Bytes* bytes;
    std::size_t pos = 0;
};

struct Job {
    const ImageLoadOptions* options;
    bool headerOnly;
    ImageLoadResult* result;
    std::string error; // libpng's words on failure
    std::vector<png_bytep> rows;
};

void readData(png_structp png, png_bytep out, png_size_t n)
{
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (n > s->bytes->size - s->pos)
        png_error(png, "unexpected end of file");
    std::memcpy(out, s->bytes->data + s->pos, n);
    s->pos += n;
}

void onError(png_structp png, png_const_charp msg)
{
    auto* job = static_cast<Job*>(png_get_error_ptr(png));
    job->error = msg ? msg : "PNG error";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Returns false on a libpng error (job->error holds its words) or on a refused size.
bool readPng(png_structp png, png_infop info, Job* job)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    if (checkSize(*job->result, w, h, *job->options) != ImageLoadError::None || job->headerOnly)
        return true;

    // Everything becomes 8-bit B,G,R,A in memory order, which is QImage's ARGB32 on little-endian.
    png_set_expand(png);        // palette, low-bit grey and tRNS to full channels
    png_set_scale_16(png);      // 16 bits rounded to 8
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
#else
    png_set_swap_alpha(png);
    png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
#endif
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(w) * 4) {
        job->error = "unexpected PNG row layout";
        return false;
    }

    QImage& img = job->result->image;
    img = QImage(int(w), int(h), QImage::Format_ARGB32);
    if (img.isNull()) {
        job->error = "out of memory";
        return false;
    }
    job->rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        job->rows[y] = img.scanLine(int(y));
    png_read_image(png, job->rows.data());
    png_read_end(png, nullptr);
    return true;
}

} // namespace

ImageLoadResult decodePng(const Bytes& b, const ImageLoadOptions& o, bool headerOnly)
{
    ImageLoadResult r;
    Job job{&o, headerOnly, &r, {}, {}};
    Source src{&b};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, onError, onWarning);
    if (!png)
        return fail(ImageLoadError::Corrupt, "cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(ImageLoadError::Corrupt, "cannot start the PNG decoder");
    }
    png_set_read_fn(png, &src, readData);
    // Our own pixel limit decides; libpng's default side limit would call a legal 1x2000000 corrupt.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    const bool ok = readPng(png, info, &job);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        r.image = QImage();
        if (r.error == ImageLoadError::None)
            r.error = job.error == "out of memory" ? ImageLoadError::TooLarge : ImageLoadError::Corrupt;
        r.message = job.error;
        return r;
    }
    if (r.error != ImageLoadError::None || headerOnly)
        return r;

    // Composite over white and drop alpha.
    QImage& img = r.image;
    for (int y = 0; y < img.height(); ++y) {
        auto* p = reinterpret_cast<std::uint32_t*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const std::uint32_t v = p[x], a = v >> 24;
            if (a != 255)
                p[x] = overWhite(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, a);
        }
    }
    img.reinterpretAsFormat(QImage::Format_RGB32);
    return r;
}

} // namespace imgload
