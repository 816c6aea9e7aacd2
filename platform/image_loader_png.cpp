// PNG through libpng, read from the open file a chunk at a time (or from memory), a row at a time:
// large pictures are averaged down while they are read and never held whole. libpng reports
// errors by longjmp; the jump only ever lands in readPng, whose C++ objects all live in the caller.
#include "platform/image_loader_decoders.h"

#include <QtGlobal>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <csetjmp>
#include <cstring>
#include <cerrno>
#include <png.h>
#include <unistd.h>
#include <vector>

namespace imgload {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// What libpng may hold while it reads the chunks before the pixels (its own records, the
// decompressor, the small chunks kept) and, once the width is known, on top of its rows.
constexpr std::size_t kHeaderLibraryBytes = 4 << 20;
// libpng's rows: the stored row and the one before it, up to 8 bytes a pixel.
constexpr std::int64_t kLibraryRowBytesPerPixel = 16;

// The bytes in memory, or the file read through a chunk-sized buffer.
struct Source {
    const Bytes* bytes = nullptr;
    int fd = -1;
    std::size_t pos = 0;          // in bytes, or the file offset of buffer's end
    std::vector<std::uint8_t> buffer;
    std::size_t at = 0, len = 0;  // unread part of buffer
};

struct Job {
    const ImageLoadOptions* options;
    bool headerOnly;
    ImageLoadResult* result;
    std::string error; // libpng's words on failure
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> row; // one row when the picture is reduced while read
    RowReducer reducer;
    Reservation memory;
    std::int64_t needs = 0; // > 0: more than the budget
    ImageLoadError stop = ImageLoadError::None; // the caller's time ran out, or it cancelled
    // libpng's own memory, never more than reserved for it: what it holds, and the most it may.
    std::size_t libraryHeld = 0;
    std::size_t libraryLimit = kHeaderLibraryBytes;
    bool libraryOver = false; // libpng asked for more
};

// Each block libpng allocates starts with its size, so that what it holds can be counted.
constexpr std::size_t kBlockHead = alignof(std::max_align_t);

png_voidp libraryAlloc(png_structp png, png_alloc_size_t n)
{
    auto* job = static_cast<Job*>(png_get_mem_ptr(png));
    if (n > job->libraryLimit || job->libraryHeld > job->libraryLimit - n) {
        job->libraryOver = true;
        return nullptr;
    }
    auto* block = static_cast<std::uint8_t*>(std::malloc(n + kBlockHead));
    if (!block)
        return nullptr;
    std::memcpy(block, &n, sizeof n);
    job->libraryHeld += n;
    return block + kBlockHead;
}

void libraryFree(png_structp png, png_voidp p)
{
    if (!p)
        return;
    auto* job = static_cast<Job*>(png_get_mem_ptr(png));
    auto* block = static_cast<std::uint8_t*>(p) - kBlockHead;
    png_alloc_size_t n;
    std::memcpy(&n, block, sizeof n);
    job->libraryHeld -= std::min<std::size_t>(n, job->libraryHeld);
    std::free(block);
}

bool stopNow(Job* job)
{
    job->stop = stopReason(*job->options);
    return job->stop != ImageLoadError::None;
}

// Grey or palette rows of 1, 2, 4 or 8 bits a pixel, averaged as stored: the pixels of a byte
// that falls within one block are summed by one table look-up, never expanded one by one. A
// large picture of few colours (a scanned page, a line drawing) then costs about a byte's work
// for every eight pixels.
class PackedRows {
public:
    // colours: B,G,R,X of each stored value (1 << depth of them), already over white.
    PackedRows(int depth, const std::uint32_t* colours) : depth_(depth), perByte_(8 / depth)
    {
        const int mask = (1 << depth) - 1;
        std::copy(colours, colours + (1 << depth), colour_.begin());
        for (int v = 0; v < 256; ++v) {
            std::uint32_t b = 0, g = 0, r = 0;
            for (int k = 0; k < perByte_; ++k) {
                const std::uint32_t c = colour_[std::size_t((v >> (8 - depth * (k + 1))) & mask)];
                b += c & 0xFF;
                g += (c >> 8) & 0xFF;
                r += (c >> 16) & 0xFF;
            }
            sums_[std::size_t(v)] = {b, g, r};
        }
    }
    void add(const std::uint8_t* row, std::int64_t width, int factor, RowReducer& reducer) const
    {
        const int mask = (1 << depth_) - 1;
        std::uint64_t* s = reducer.rowSums();
        std::int64_t next = factor; // first pixel of the next block
        const std::int64_t bytes = (width * depth_ + 7) / 8;
        for (std::int64_t i = 0, x = 0; i < bytes; ++i, x += perByte_) {
            // Blocks narrower than a byte's pixels: a byte may begin past several of them.
            while (x >= next) {
                s += 3;
                next += factor;
            }
            const std::uint8_t v = row[i];
            if (x + perByte_ <= next && x + perByte_ <= width) {
                const auto& t = sums_[v];
                s[0] += t[0];
                s[1] += t[1];
                s[2] += t[2];
                continue;
            }
            // The byte straddles two blocks or the end of the row.
            std::uint64_t* p = s;
            std::int64_t n = next;
            for (int k = 0; k < perByte_ && x + k < width; ++k) {
                if (x + k >= n) {
                    p += 3;
                    n += factor;
                }
                const std::uint32_t c = colour_[std::size_t((v >> (8 - depth_ * (k + 1))) & mask)];
                p[0] += c & 0xFF;
                p[1] += (c >> 8) & 0xFF;
                p[2] += (c >> 16) & 0xFF;
            }
        }
        reducer.endRow();
    }
private:
    int depth_, perByte_;
    std::array<std::uint32_t, 256> colour_{};
    std::array<std::array<std::uint32_t, 3>, 256> sums_{};
};

// The colour of each stored value of a grey or palette picture of at most 8 bits, over white
// where tRNS makes it transparent. False for any other kind.
bool packedColours(png_structp png, png_infop info, int depth, int colorType, std::uint32_t* colours)
{
    if (depth > 8 || (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_PALETTE))
        return false;
    const int values = 1 << depth;
    png_bytep alpha = nullptr;
    int alphas = 0;
    png_color_16p transparent = nullptr;
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_get_tRNS(png, info, &alpha, &alphas, &transparent);
    if (colorType == PNG_COLOR_TYPE_GRAY) {
        for (int v = 0; v < values; ++v) {
            const std::uint32_t g = std::uint32_t(v * 255 / (values - 1));
            const bool clear = transparent && int(transparent->gray) == v;
            colours[v] = overWhite(g, g, g, clear ? 0 : 255);
        }
        return true;
    }
    png_colorp palette = nullptr;
    int entries = 0;
    if (!png_get_PLTE(png, info, &palette, &entries))
        return false;
    for (int v = 0; v < values; ++v) {
        // An index past the palette is an error for libpng's own expansion; black here.
        const png_color c = v < entries ? palette[v] : png_color{0, 0, 0};
        const std::uint32_t a = alpha && v < alphas ? alpha[v] : 255;
        colours[v] = overWhite(c.blue, c.green, c.red, a);
    }
    return true;
}

void readData(png_structp png, png_bytep out, png_size_t n)
{
    // Between chunks as well as between rows: a file may hold any number of chunks before its
    // pixels.
    auto* job = static_cast<Job*>(png_get_error_ptr(png));
    if (stopNow(job))
        png_error(png, "stopped");
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (s->bytes) {
        if (n > s->bytes->size - s->pos)
            png_error(png, "unexpected end of file");
        std::memcpy(out, s->bytes->data + s->pos, n);
        s->pos += n;
        return;
    }
    while (n > 0) {
        if (s->at == s->len) {
            ssize_t got;
            do
                got = ::pread(s->fd, s->buffer.data(), s->buffer.size(), off_t(s->pos));
            while (got < 0 && errno == EINTR);
            if (got <= 0)
                png_error(png, got < 0 ? "read error" : "unexpected end of file");
            s->pos += std::size_t(got);
            s->at = 0;
            s->len = std::size_t(got);
        }
        const std::size_t take = std::min(n, s->len - s->at);
        std::memcpy(out, s->buffer.data() + s->at, take);
        s->at += take;
        out += take;
        n -= take;
    }
}

// Rows of B,G,R,A made opaque over white, in place.
void overWhiteRow(std::uint8_t* p, png_uint_32 w)
{
    auto* q = reinterpret_cast<std::uint32_t*>(p);
    for (png_uint_32 x = 0; x < w; ++x) {
        const std::uint32_t v = q[x], a = v >> 24;
        if (a != 255)
            q[x] = overWhite(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, a);
    }
}

void onError(png_structp png, png_const_charp msg)
{
    auto* job = static_cast<Job*>(png_get_error_ptr(png));
    job->error = msg ? msg : "PNG error";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Reads the rest of the rows one at a time into job->row and hands each to add, which sums it
// into job->reducer. libpng may jump out of it: it holds nothing with a destructor.
template <class Add>
bool reduceRows(png_structp png, Job* job, png_uint_32 w, png_uint_32 h, int factor, std::size_t rowBytes, Add add)
{
    job->row.resize(rowBytes);
    if (!job->reducer.start(int(w), int(h), factor, &job->result->image)) {
        job->error = "out of memory";
        return false;
    }
    for (png_uint_32 y = 0; y < h; ++y) {
        if (stopNow(job))
            return false;
        png_read_row(png, job->row.data(), nullptr);
        add(job->row.data());
    }
    png_read_end(png, nullptr);
    return true;
}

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

    const ImageLoadOptions& o = *job->options;
    const int factor = reduceFactor(w, h, o.minWidth, o.minHeight);
    const bool interlaced = interlace != PNG_INTERLACE_NONE;
    // libpng's own memory (its rows, the chunks read so far) is bounded by what is reserved here.
    const std::int64_t own = std::int64_t(w) * kLibraryRowBytesPerPixel + std::int64_t(kHeaderLibraryBytes);
    job->libraryLimit = std::size_t(own);
    std::uint32_t colours[256];
    if (factor > 1 && !interlaced && packedColours(png, info, depth, colorType, colours)) {
        const std::int64_t needs = own + RowReducer::bytesNeeded(int(w), int(h), factor);
        if (!job->memory.take(needs)) {
            job->needs = needs;
            return true;
        }
        const PackedRows packed(depth, colours);
        return reduceRows(png, job, w, h, factor, png_get_rowbytes(png, info),
                          [&](const std::uint8_t* row) { packed.add(row, w, factor, job->reducer); });
    }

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
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(w) * 4) {
        job->error = "unexpected PNG row layout";
        return false;
    }

    // libpng's own rows (own): the stored row and the one before it, up to 8 bytes a pixel.
    const std::int64_t whole = std::int64_t(w) * h * 4 + std::int64_t(h) * sizeof(png_bytep);
    const std::int64_t reduced = factor > 1 ? RowReducer::bytesNeeded(int(w), int(h), factor) + std::int64_t(w) * 4 : 0;
    // Interlaced rows are complete only after the last pass: such a picture is held whole.
    const std::int64_t needs = own + (factor == 1 ? whole : interlaced ? whole + reduced : reduced);
    if (!job->memory.take(needs)) {
        job->needs = needs;
        return true;
    }

    if (factor > 1 && !interlaced)
        return reduceRows(png, job, w, h, factor, std::size_t(w) * 4, [&](std::uint8_t* row) {
            overWhiteRow(row, w);
            job->reducer.addRow(row);
        });

    QImage& img = job->result->image;
    img = QImage(int(w), int(h), QImage::Format_ARGB32);
    if (img.isNull()) {
        job->error = "out of memory";
        return false;
    }
    job->rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        job->rows[y] = img.scanLine(int(y));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) {
            if (stopNow(job))
                return false;
            png_read_row(png, job->rows[y], nullptr);
        }
    png_read_end(png, nullptr);
    for (png_uint_32 y = 0; y < h; ++y)
        overWhiteRow(img.scanLine(int(y)), w);
    img.reinterpretAsFormat(QImage::Format_RGB32);
    if (factor > 1) {
        QImage whole = std::move(img);
        if (!job->reducer.start(int(w), int(h), factor, &img)) {
            job->error = "out of memory";
            return false;
        }
        for (png_uint_32 y = 0; y < h; ++y)
            job->reducer.addRow(whole.constScanLine(int(y)));
    }
    return true;
}

ImageLoadResult decodeFrom(Source& src, const ImageLoadOptions& o, bool headerOnly)
{
    ImageLoadResult r;
    Job job{&o, headerOnly, &r, {}, {}, {}, {}, {}, 0, ImageLoadError::None};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, onError, onWarning, &job, libraryAlloc,
                                               libraryFree);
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
    // Chunks the program never looks at are passed over unread. libpng would otherwise keep
    // hundreds of text chunks of up to 8 MB each, decompressed, before the first pixel.
    static const png_byte unused[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0',
                                      's', 'P', 'L', 'T', '\0', 'i', 'C', 'C', 'P', '\0', 'e', 'X', 'I', 'f', '\0',
                                      'p', 'C', 'A', 'L', '\0', 's', 'C', 'A', 'L', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof unused / 5));
    const bool ok = readPng(png, info, &job);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok && job.stop != ImageLoadError::None)
        return stopped(o, job.stop, r.fullWidth, r.fullHeight);
    if (job.libraryOver)
        return fail(ImageLoadError::TooLarge, "the PNG decoder needs more than " +
                                                  std::to_string((job.libraryLimit + (1 << 20) - 1) >> 20) +
                                                  " MB of its own");
    if (!ok) {
        r.image = QImage();
        if (r.error == ImageLoadError::None)
            r.error = job.error == "out of memory" ? ImageLoadError::TooLarge : ImageLoadError::Corrupt;
        r.message = job.error;
        return r;
    }
    if (job.needs > 0)
        return overBudget(job.needs, r.fullWidth, r.fullHeight);
    return r;
}

} // namespace

ImageLoadResult decodePng(const Bytes& b, const ImageLoadOptions& o, bool headerOnly)
{
    Source src;
    src.bytes = &b;
    return decodeFrom(src, o, headerOnly);
}

ImageLoadResult decodePngFile(int fd, const ImageLoadOptions& o, bool headerOnly)
{
    Source src;
    src.fd = fd;
    src.buffer.resize(kChunk);
    return decodeFrom(src, o, headerOnly);
}

} // namespace imgload
