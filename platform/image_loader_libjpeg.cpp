// JPEG through libjpeg-turbo's libjpeg API, read from the open file a chunk at a time: the
// compressed data is never held whole, and segments libjpeg skips are never read. Rows are decoded
// straight into the QImage's buffer.
//
// libjpeg reports errors by longjmp. Every call that can jump runs inside one of the plain
// functions below (startJob, setOutputSize, readRows), which own nothing with a destructor; the
// C++ objects live in decodeJpegFile, which the jump never crosses.
#include "platform/image_loader_decoders.h"

#include <QtGlobal>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
// jpeglib.h wants size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace imgload {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// More scans than any encoder writes: a crafted progressive file could otherwise make the
// decoder pass over its whole coefficient buffer thousands of times.
constexpr int kMaxScans = 500;

// ---- decoding -----------------------------------------------------------------------------

struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool skippingScan; // the data of the current scan is left unread on purpose
    const ImageLoadOptions* options;
    ImageLoadError stop; // why the decode was stopped, when it was
};

struct FdSource {
    jpeg_source_mgr pub;
    int fd;
    std::int64_t size;
    std::int64_t next; // file offset of the byte after the buffer
    bool anyData;
    bool inScans; // the header is read: what comes is scans
    bool endMet;  // the file ended where the picture was whole, and an end marker stood in
    JOCTET* buffer;
};

// Everything libjpeg touches, in one block without destructors.
struct Job {
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    FdSource src;
    jpeg_progress_mgr progress;
    bool created;
    bool cmyk;          // rows come as C,M,Y,K and are turned into B,G,R,X as they are read
    bool inverted;      // Adobe's inverted CMYK
    bool wholeCoefficients; // libjpeg keeps every coefficient of the picture (several scans)
    RowReducer* reducer; // when set, rows are averaged into it instead of kept
    JOCTET buffer[kChunk];
};

// CMYK or YCCK (libjpeg turns YCCK into CMYK) to B,G,R,X in place. An Adobe APP14 marker means
// inverted CMYK, as Photoshop, which writes nearly all CMYK JPEGs, stores it.
void cmykRow(std::uint8_t* line, JDIMENSION width, bool inverted)
{
    auto* out = reinterpret_cast<std::uint32_t*>(line);
    for (JDIMENSION x = 0; x < width; ++x) {
        std::uint32_t c = line[4 * x], m = line[4 * x + 1], ye = line[4 * x + 2], k = line[4 * x + 3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            ye = 255 - ye;
            k = 255 - k;
        }
        // c, m, ye, k now hold the amount of paper left uncovered by each ink.
        const std::uint32_t rr = (c * k + 127) / 255, gg = (m * k + 127) / 255, bb = (ye * k + 127) / 255;
        out[x] = 0xFF000000u | (rr << 16) | (gg << 8) | bb;
    }
}

[[noreturn]] void fatal(j_common_ptr c)
{
    auto* e = reinterpret_cast<ErrorMgr*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// A warning means damaged or truncated data: such a photo is skipped rather than shown with grey
// bands. Stray bytes between segments leave the picture whole, and so do the warnings about the
// header alone, which real photos carry (a JFIF version of 0.02 or 2.01, an Adobe transform code
// libjpeg does not know, a bad ICC profile): libjpeg decodes the picture as it would without them.
void onMessage(j_common_ptr c, int level)
{
    if (level >= 0) // trace messages
        return;
    switch (c->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        ++c->err->num_warnings;
        return;
    default:
        break;
    }
    // A scan skipped on purpose meets its end marker at once, and its restart markers are gone.
    if (reinterpret_cast<ErrorMgr*>(c->err)->skippingScan
        && (c->err->msg_code == JWRN_HIT_MARKER || c->err->msg_code == JWRN_MUST_RESYNC))
        return;
    fatal(c);
}

void quiet(j_common_ptr) {}

// Out through the error jump when the caller's time is up or it cancelled.
void checkStop(j_common_ptr c)
{
    auto* e = reinterpret_cast<ErrorMgr*>(c->err);
    if (!e->options)
        return;
    e->stop = stopReason(*e->options);
    if (e->stop != ImageLoadError::None)
        std::longjmp(e->jump, 1);
}

// libjpeg calls this once for each row group it puts out and for each row of blocks it reads
// ahead of the output (a progressive or multi-scan file).
void onProgress(j_common_ptr c)
{
    checkStop(c);
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxScans) {
        auto* e = reinterpret_cast<ErrorMgr*>(c->err);
        std::snprintf(e->message, sizeof e->message, "Progressive JPEG image has more than %d scans", kMaxScans);
        std::longjmp(e->jump, 1);
    }
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// Whether the data read so far makes the whole picture, so that the file may end there without
// its end marker (some cameras leave it out, and a copy may stop two bytes short): every
// component has had its scan and, in a progressive picture, every coefficient its last bit. A
// scan cut inside its data does not pass: the Huffman decoder warns as it runs out of bits.
// Arithmetic-coded data runs out without a warning, so there only the end marker tells.
bool pictureDataWhole(j_decompress_ptr d)
{
    if (!reinterpret_cast<FdSource*>(d->src)->inScans || d->arith_code)
        return false;
    for (int c = 0; c < d->num_components; ++c)
        if (!d->comp_info[c].quant_table) // latched as the component's first scan starts
            return false;
    if (d->progressive_mode)
        for (int c = 0; c < d->num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (d->coef_bits[c][k] != 0)
                    return false;
    return true;
}

boolean fillInput(j_decompress_ptr d)
{
    auto* s = reinterpret_cast<FdSource*>(d->src);
    const ssize_t n = readAt(s->fd, s->buffer, kChunk, s->next);
    if (n < 0)
        ERREXIT(d, JERR_FILE_READ);
    if (n == 0) {
        if (!s->anyData)
            ERREXIT(d, JERR_INPUT_EMPTY);
        // An end marker stands in for the missing rest. Unless the picture is whole already, the
        // file ends early: a warning, which fails the decode. Reading on past that end marker
        // means it was taken for data.
        if (s->endMet || !pictureDataWhole(d))
            WARNMS(d, JWRN_JPEG_EOF);
        s->endMet = true;
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        s->pub.next_input_byte = s->buffer;
        s->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    s->anyData = true;
    s->next += n;
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = std::size_t(n);
    return TRUE;
}

// Skipped bytes beyond the buffer are never read: the next fill starts after them.
void skipInput(j_decompress_ptr d, long count)
{
    if (count <= 0)
        return;
    auto* s = reinterpret_cast<FdSource*>(d->src);
    if (std::size_t(count) <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += count;
        s->pub.bytes_in_buffer -= std::size_t(count);
        return;
    }
    s->next += count - std::int64_t(s->pub.bytes_in_buffer);
    s->pub.bytes_in_buffer = 0;
    s->pub.next_input_byte = s->buffer;
}

bool startJob(Job* j, int fd, std::int64_t size, const ImageLoadOptions* o)
{
    j->err.options = o;
    j->err.stop = ImageLoadError::None;
    j->cinfo.err = jpeg_std_error(&j->err.pub);
    j->err.pub.error_exit = fatal;
    j->err.pub.emit_message = onMessage;
    j->err.pub.output_message = quiet;
    j->err.message[0] = 0;
    j->err.skippingScan = false;
    if (setjmp(j->err.jump))
        return false;
    j->created = true;
    jpeg_create_decompress(&j->cinfo);
    j->progress.progress_monitor = onProgress;
    j->cinfo.progress = &j->progress;
    FdSource& s = j->src;
    s.pub.init_source = initSource;
    s.pub.fill_input_buffer = fillInput;
    s.pub.skip_input_data = skipInput;
    s.pub.resync_to_restart = jpeg_resync_to_restart;
    s.pub.term_source = termSource;
    s.pub.bytes_in_buffer = 0;
    s.pub.next_input_byte = nullptr;
    s.fd = fd;
    s.size = size;
    s.next = 0;
    s.anyData = false;
    s.inScans = false;
    s.endMet = false;
    s.buffer = j->buffer;
    j->cinfo.src = &s.pub;
    jpeg_read_header(&j->cinfo, TRUE);
    s.inScans = true;
    return true;
}

// Back to the start of the file for another decode of the same job.
bool restartJob(Job* j)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_abort_decompress(&j->cinfo);
    j->err.skippingScan = false;
    j->src.next = 0;
    j->src.anyData = false;
    j->src.inScans = false;
    j->src.endMet = false;
    j->src.pub.bytes_in_buffer = 0;
    jpeg_read_header(&j->cinfo, TRUE);
    j->src.inScans = true;
    return true;
}

bool setOutputSize(Job* j)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_calc_output_dimensions(&j->cinfo);
    // Any file in several scans, sequential as well as progressive, is read whole into one
    // coefficient buffer before its rows come out.
    j->wholeCoefficients = jpeg_has_multiple_scans(&j->cinfo) || j->cinfo.buffered_image;
    return true;
}

constexpr int kRowGroup = 16;

// Rows of the output pass into bits (rows of stride bytes, 4 bytes a pixel), or, with a reducer,
// through bits (kRowGroup rows) into the reducer.
bool readScanlines(Job* j, std::uint8_t* bits, std::size_t stride)
{
    jpeg_decompress_struct* d = &j->cinfo;
    while (d->output_scanline < d->output_height) {
        checkStop(reinterpret_cast<j_common_ptr>(d));
        JSAMPROW rows[kRowGroup];
        const JDIMENSION first = j->reducer ? 0 : d->output_scanline;
        JDIMENSION n = 0;
        for (; n < kRowGroup && d->output_scanline + n < d->output_height; ++n)
            rows[n] = bits + std::size_t(first + n) * stride;
        const JDIMENSION got = jpeg_read_scanlines(d, rows, n);
        if (got == 0) {
            std::snprintf(j->err.message, sizeof j->err.message, "JPEG decoder stalled");
            return false;
        }
        for (JDIMENSION i = 0; i < got; ++i) {
            if (j->cmyk)
                cmykRow(rows[i], d->output_width, j->inverted);
            if (j->reducer)
                j->reducer->addRow(rows[i]);
        }
    }
    return true;
}

bool expectedLayout(Job* j, JDIMENSION width, JDIMENSION height)
{
    const jpeg_decompress_struct* d = &j->cinfo;
    if (d->output_width != width || d->output_height != height || d->output_components != 4) {
        std::snprintf(j->err.message, sizeof j->err.message, "unexpected JPEG output layout");
        return false;
    }
    return true;
}

// Decodes all rows into bits (rows of stride bytes, 4 bytes a pixel), which must hold exactly the
// output size setOutputSize gave.
bool readRows(Job* j, std::uint8_t* bits, std::size_t stride, JDIMENSION width, JDIMENSION height)
{
    if (setjmp(j->err.jump))
        return false;
    jpeg_decompress_struct* d = &j->cinfo;
    jpeg_start_decompress(d);
    if (!expectedLayout(j, width, height) || !readScanlines(j, bits, stride))
        return false;
    jpeg_finish_decompress(d);
    return true;
}

// Where libjpeg stopped reading: the file offset of its next unread byte, and a marker it has
// already taken from the data (0 for none).
void readPosition(const Job* j, std::int64_t& pos, int& marker)
{
    pos = j->src.next - std::int64_t(j->src.pub.bytes_in_buffer);
    marker = j->cinfo.unread_marker;
}

// Reads a file forward from some offset through a chunk-sized window.
struct ForwardReader {
    int fd;
    std::int64_t size;
    std::int64_t base; // file offset of buf[0]
    std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kChunk);
    std::size_t len = 0, at = 0;

    bool fill()
    {
        base += std::int64_t(len);
        len = at = 0;
        if (base >= size)
            return false;
        const ssize_t got = readAt(fd, buf.data(), buf.size(), base);
        if (got <= 0)
            return false;
        len = std::size_t(got);
        return true;
    }
    int get()
    {
        if (at == len && !fill())
            return -1;
        return buf[at++];
    }
    // Moves past the next 0xFF byte; false at the end of the file.
    bool pastNextFF()
    {
        for (;;) {
            if (at == len && !fill())
                return false;
            if (const void* ff = std::memchr(buf.data() + at, 0xFF, len - at)) {
                at = std::size_t(static_cast<const std::uint8_t*>(ff) - buf.data()) + 1;
                return true;
            }
            at = len;
        }
    }
    bool skip(std::int64_t n)
    {
        const std::int64_t here = base + std::int64_t(at);
        if (n < 0 || here + n > size)
            return false;
        if (std::int64_t(len - at) >= n) {
            at += std::size_t(n);
        } else {
            base = here + n;
            len = at = 0;
        }
        return true;
    }
};

// True when the file from pos on holds the rest of a JPEG stream up to its end marker (marker:
// one libjpeg has already taken, or 0). Walks the segments and the entropy-coded data without
// decoding them. False when the file ends first: cut short behind the scans that were decoded,
// or whole but without its end marker, which only decoding the rest can tell apart.
bool restIsWhole(int fd, std::int64_t size, std::int64_t pos, int marker)
{
    ForwardReader r{fd, size, pos};
    for (;;) {
        if (marker == 0) {
            if (!r.pastNextFF())
                return false;
            int b = r.get();
            while (b == 0xFF) // fill bytes
                b = r.get();
            if (b < 0)
                return false;
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7))
                continue; // stuffed byte or restart marker inside the data
            marker = b;
        }
        if (marker == 0xD9)
            return true;
        if (marker != 0x01 && !(marker >= 0xD0 && marker <= 0xD7)) {
            const int hi = r.get(), lo = r.get();
            if (hi < 0 || lo < 0 || !r.skip(((std::int64_t(hi) << 8) | lo) - 2))
                return false;
        }
        marker = 0;
    }
}

// File offset of the next marker other than a restart from pos on (the 0xFF that starts it),
// -1 when the file ends first: the end of a scan's entropy-coded data.
std::int64_t nextMarkerAt(int fd, std::int64_t size, std::int64_t pos)
{
    ForwardReader r{fd, size, pos};
    for (;;) {
        if (!r.pastNextFF())
            return -1;
        const std::int64_t at = r.base + std::int64_t(r.at) - 1;
        int b = r.get();
        while (b == 0xFF)
            b = r.get();
        if (b < 0)
            return -1;
        if (b != 0x00 && !(b >= 0xD0 && b <= 0xD7))
            return at;
    }
}

// Natural (row-major) position of each zigzag index.
constexpr int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Whether libjpeg's reduced inverse DCT of this output block size reads coefficient row or column
// i: 1x1 takes the DC alone, 2x2 leaves out 2, 4 and 6, 4x4 leaves out 4; other sizes use all.
bool idctUses(int size, int i)
{
    switch (size) {
    case 1: return i == 0;
    case 2: return i != 2 && i != 4 && i != 6;
    case 4: return i != 4;
    default: return true;
    }
}

bool outputReads(const jpeg_decompress_struct* d, int component, int zigzag)
{
    const int size = d->comp_info[component].DCT_scaled_size;
    return idctUses(size, kNatural[zigzag] / 8) && idctUses(size, kNatural[zigzag] % 8);
}

// Every coefficient the output pass reads is complete (in the scans read so far).
bool outputCoefficientsComplete(const jpeg_decompress_struct* d)
{
    for (int c = 0; c < d->num_components; ++c)
        for (int k = 0; k < 64; ++k)
            if (outputReads(d, c, k) && d->coef_bits[c][k] != 0)
                return false;
    return true;
}

// The scan whose header was just read refines a coefficient the output reads.
bool scanNeeded(const jpeg_decompress_struct* d)
{
    for (int i = 0; i < d->comps_in_scan; ++i)
        for (int k = std::max(d->Ss, 0); k <= std::min(d->Se, 63); ++k)
            if (outputReads(d, d->cur_comp_info[i]->component_index, k))
                return true;
    return false;
}

enum class Progressive { Done, Failed, DecodeWhole };

// A progressive picture at a reduced scale, where the inverse DCT reads only some coefficients
// (at 1/8 just the DC of the luma; half-size chroma of 4:2:0 reads more). Scans that refine
// nothing the output reads are passed over without decoding (their data is only searched for its
// end), reading stops once every coefficient the output reads is complete, and the picture is put
// out from the coefficients at that point: the pixels of a whole decode. stoppedEarly tells
// whether scans were left unread. DecodeWhole: the file ended after scans were passed over, or
// inside one passed over, which only a whole decode shows (or refuses) as it should.
Progressive readRowsProgressive(Job* j, std::uint8_t* bits, std::size_t stride, JDIMENSION width, JDIMENSION height,
                                bool& stoppedEarly)
{
    if (setjmp(j->err.jump))
        return Progressive::Failed;
    jpeg_decompress_struct* d = &j->cinfo;
    d->buffered_image = TRUE;
    jpeg_start_decompress(d);
    if (!expectedLayout(j, width, height))
        return Progressive::Failed;
    stoppedEarly = false;
    bool passedOver = false;
    for (;;) {
        // A scan of arithmetic-coded data is decoded even when its coefficients are not needed.
        checkStop(reinterpret_cast<j_common_ptr>(d));
        const int got = jpeg_consume_input(d);
        if (got == JPEG_REACHED_EOI)
            break;
        if (got == JPEG_SUSPENDED) {
            std::snprintf(j->err.message, sizeof j->err.message, "JPEG decoder stalled");
            return Progressive::Failed;
        }
        if (d->input_scan_number > kMaxScans) {
            std::snprintf(j->err.message, sizeof j->err.message, "Progressive JPEG image has more than %d scans",
                          kMaxScans);
            return Progressive::Failed;
        }
        if (got == JPEG_REACHED_SOS) {
            // The arithmetic decoder has no cheap way through a scan whose data is gone.
            j->err.skippingScan = !d->arith_code && !scanNeeded(d);
            if (j->err.skippingScan) {
                // libjpeg stands at the scan's first data byte: move it on to the marker behind
                // the data, so that it finds the scan empty.
                std::int64_t pos = 0;
                int marker = 0;
                readPosition(j, pos, marker);
                const std::int64_t end = marker == 0 ? nextMarkerAt(j->src.fd, j->src.size, pos) : pos;
                // The file ends inside this scan: cut there, or whole without its end marker.
                if (end < 0)
                    return Progressive::DecodeWhole;
                j->src.next = end;
                j->src.pub.bytes_in_buffer = 0;
                passedOver = true;
            }
        }
        if (got == JPEG_SCAN_COMPLETED) {
            j->err.skippingScan = false;
            if (outputCoefficientsComplete(d)) {
                stoppedEarly = true;
                break;
            }
        }
    }
    if (!stoppedEarly && passedOver)
        return Progressive::DecodeWhole;
    // Block smoothing guesses missing AC (and DC) values from the neighbours; a whole decode
    // uses it only when coefficients are still missing at the end, so do the same.
    d->do_block_smoothing = stoppedEarly ? FALSE : TRUE;
    jpeg_start_output(d, d->input_scan_number);
    if (!readScanlines(j, bits, stride))
        return Progressive::Failed;
    if (!stoppedEarly)
        jpeg_finish_output(d);
    return Progressive::Done;
}

struct JobDeleter {
    void operator()(Job* j) const
    {
        if (j->created)
            jpeg_destroy_decompress(&j->cinfo);
        delete j;
    }
};

// Smallest DCT factor n/8 of at most 1/2 whose result still covers the wanted box; 8/8 when none
// does or no box is asked for.
int chooseEighths(int w, int h, std::int64_t boxW, std::int64_t boxH)
{
    if (boxW <= 0 || boxH <= 0)
        return 8;
    for (int n = 1; n <= 4; ++n) {
        const std::int64_t sw = (std::int64_t(w) * n + 7) / 8, sh = (std::int64_t(h) * n + 7) / 8;
        if (sw >= boxW && sh >= boxH)
            return n;
    }
    return 8;
}

// Memory libjpeg holds besides the picture: a picture in several scans (progressive, or
// sequential with its components in separate scans) keeps all its coefficients, two bytes each
// whatever the output scale; every picture keeps some rows of each component.
std::int64_t libjpegNeeds(const jpeg_decompress_struct& d, bool wholeCoefficients)
{
    std::int64_t bytes = 1 << 20;
    for (int c = 0; c < d.num_components; ++c) {
        const jpeg_component_info& ci = d.comp_info[c];
        const std::int64_t blocksWide = std::int64_t(ci.width_in_blocks) + d.max_h_samp_factor;
        if (wholeCoefficients)
            bytes += blocksWide * (std::int64_t(ci.height_in_blocks) + d.max_v_samp_factor) * 64 * 2;
        // A few rows of MCUs, as coefficients and as samples.
        bytes += blocksWide * 64 * 2 * d.max_v_samp_factor * 4;
    }
    return bytes;
}

} // namespace

ImageLoadResult decodeJpegFile(int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly)
{
    ImageLoadResult r;
    // The input buffer is left as it comes: libjpeg reads only what the source has put there, and
    // clearing it cost the size probe a tenth of its time.
    std::unique_ptr<Job, JobDeleter> job(new Job);
    std::memset(static_cast<void*>(job.get()), 0, offsetof(Job, buffer));
    auto failed = [&job, &o, &r] {
        if (job->err.stop != ImageLoadError::None)
            return stopped(o, job->err.stop, r.fullWidth, r.fullHeight);
        return fail(ImageLoadError::Corrupt, job->err.message[0] ? job->err.message : "damaged JPEG data");
    };
    // The size comes from libjpeg's own header reading, the one a decode starts with, so that it
    // is found wherever a decode finds it: libjpeg passes over bytes between segments (FF 00
    // among them) and over a segment whose length is under 2, and refuses a table or frame
    // header of a wrong length. The segments it skips are jumped over unread.
    if (!startJob(job.get(), fd, size, headerOnly ? nullptr : &o))
        return failed();
    jpeg_decompress_struct& d = job->cinfo;
    if (checkSize(r, d.image_width, d.image_height, o) != ImageLoadError::None || headerOnly)
        return r;

    const bool cmyk = d.num_components == 4;
    job->cmyk = cmyk;
    job->inverted = d.saw_Adobe_marker;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const J_COLOR_SPACE rgbSpace = JCS_EXT_BGRX;
#else
    const J_COLOR_SPACE rgbSpace = JCS_EXT_XRGB;
#endif
    d.out_color_space = cmyk ? JCS_CMYK : rgbSpace;
    // A picture too large to hold whole comes as large as fits, when no smaller box is asked for.
    std::int64_t boxW = o.minWidth > 0 && o.minHeight > 0 ? o.minWidth : 0;
    std::int64_t boxH = boxW > 0 ? o.minHeight : 0;
    const std::int64_t fullPixels = std::int64_t(d.image_width) * d.image_height;
    if (boxW == 0 && fullPixels > kReduceAbovePixels) {
        const double s = std::sqrt(double(kReduceAbovePixels) / double(fullPixels));
        boxW = std::max<std::int64_t>(1, std::int64_t(d.image_width * s));
        boxH = std::max<std::int64_t>(1, std::int64_t(d.image_height * s));
    }
    d.scale_num = unsigned(chooseEighths(int(d.image_width), int(d.image_height), boxW, boxH));
    d.scale_denom = 8;
    if (!setOutputSize(job.get()))
        return failed();
    const int sw = int(d.output_width), sh = int(d.output_height);
    const int factor = reduceFactor(sw, sh, boxW, boxH);
    const std::int64_t pictureBytes = factor > 1 ? RowReducer::bytesNeeded(sw, sh, factor) + std::int64_t(sw) * 4 * kRowGroup
                                                 : std::int64_t(sw) * sh * 4;
    const std::int64_t own = libjpegNeeds(d, job->wholeCoefficients);
    Reservation memory;
    if (!memory.take(pictureBytes + own))
        return overBudget(pictureBytes + own, r.fullWidth, r.fullHeight);
    // libjpeg fails cleanly rather than go beyond what was reserved.
    d.mem->max_memory_to_use = long(std::min<std::int64_t>(own, LONG_MAX));

    QImage img;
    RowReducer reducer;
    std::vector<std::uint8_t> group;
    std::uint8_t* bits = nullptr;
    std::size_t stride = 0;
    if (factor > 1) {
        if (!reducer.start(sw, sh, factor, &img))
            return fail(ImageLoadError::TooLarge, "out of memory");
        stride = std::size_t(sw) * 4;
        try {
            group.resize(stride * kRowGroup);
        } catch (const std::bad_alloc&) {
            return fail(ImageLoadError::TooLarge, "out of memory");
        }
        bits = group.data();
        job->reducer = &reducer;
    } else {
        if (o.pixelBuffer) {
            const std::size_t bpl = std::size_t(sw) * 4, bytes = bpl * std::size_t(sh);
            try {
                if (o.pixelBuffer->size() < bytes)
                    o.pixelBuffer->resize(bytes);
                img = QImage(o.pixelBuffer->data(), sw, sh, qsizetype(bpl), QImage::Format_RGB32);
            } catch (const std::bad_alloc&) {
            }
        } else {
            img = QImage(sw, sh, QImage::Format_RGB32);
        }
        if (img.isNull())
            return fail(ImageLoadError::TooLarge, "out of memory");
        bits = img.bits();
        stride = std::size_t(img.bytesPerLine());
    }
    // At 1/8 a progressive picture needs only some of its scans, usually a small part of the file.
    bool whole = true;
    if (d.progressive_mode && d.scale_num == 1 && d.scale_denom == 8) {
        bool stoppedEarly = false;
        const Progressive p = readRowsProgressive(job.get(), bits, stride, d.output_width, d.output_height, stoppedEarly);
        if (p == Progressive::Failed)
            return failed();
        std::int64_t pos = 0;
        int marker = 0;
        readPosition(job.get(), pos, marker);
        // A rest without its end marker is decoded after all: a whole decode refuses it where its
        // data are cut, and takes it where only the marker is missing.
        whole = p == Progressive::DecodeWhole || (stoppedEarly && !restIsWhole(fd, size, pos, marker));
        if (whole) {
            if (!restartJob(job.get()))
                return failed();
            d.out_color_space = cmyk ? JCS_CMYK : rgbSpace;
            d.scale_num = 1;
            d.scale_denom = 8;
            if (factor > 1 && !reducer.start(sw, sh, factor, &img))
                return fail(ImageLoadError::TooLarge, "out of memory");
            if (!setOutputSize(job.get()))
                return failed();
        }
    }
    if (whole && !readRows(job.get(), bits, stride, d.output_width, d.output_height))
        return failed();
    job.reset();
    r.image = std::move(img);
    return r;
}

} // namespace imgload
