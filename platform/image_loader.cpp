// Picture loader front: reads only regular files, finds the format from the content and hands the
// bytes to the decoder of that format (JPEG gets the open file and reads it a chunk at a time).
#include "platform/image_loader.h"
#include "platform/image_loader_decoders.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <malloc.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace imgload {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
bool startsWith(const Bytes& b, const char* magic, std::size_t n, std::size_t at = 0)
{
    return b.size >= at + n && std::memcmp(b.data + at, magic, n) == 0;
}

// WBMP has no magic: type 0, a zero header byte, two multi-byte sizes, then exactly the bitmap.
bool looksLikeWbmp(const Bytes& b, std::uint64_t fileSize)
{
    if (b.size < 4 || b.data[0] != 0 || b.data[1] != 0)
        return false;
    std::size_t pos = 2;
    auto readMb = [&](std::uint64_t& v) {
        v = 0;
        for (int i = 0; i < 5; ++i) {
            if (pos >= b.size)
                return false;
            std::uint8_t c = b.data[pos++];
            v = (v << 7) | (c & 0x7F);
            if (!(c & 0x80))
                return true;
        }
        return false;
    };
    std::uint64_t w, h;
    if (!readMb(w) || !readMb(h) || w == 0 || h == 0)
        return false;
    return fileSize - pos == (w + 7) / 8 * h;
}

bool looksLikeTga(const Bytes& b, std::uint64_t fileSize, const Bytes& tail)
{
    static const char footer[] = "TRUEVISION-XFILE.";
    if (fileSize >= 18 + 26 && tail.size >= 18 &&
        std::memcmp(tail.data + tail.size - 18, footer, sizeof footer) == 0)
        return true;
    if (b.size < 18)
        return false;
    const std::uint8_t* h = b.data;
    const int mapType = h[1], type = h[2], mapEntry = h[7], depth = h[16], desc = h[17];
    const bool mapped = type == 1 || type == 9;
    if (mapType > 1 || (mapped && mapType != 1))
        return false;
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
        return false;
    if (mapType == 1 && !(mapEntry == 15 || mapEntry == 16 || mapEntry == 24 || mapEntry == 32))
        return false;
    if (mapType == 0 && (le16(h + 5) != 0 || mapEntry != 0))
        return false;
    if (!(depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32))
        return false;
    if ((desc & 0xC0) != 0 || le16(h + 12) == 0 || le16(h + 14) == 0)
        return false;
    return true;
}

} // namespace

Format sniff(const Bytes& b, std::int64_t fileSizeOrMinus, const Bytes* tailOrNull)
{
    const std::uint64_t fileSize = fileSizeOrMinus >= 0 ? std::uint64_t(fileSizeOrMinus) : b.size;
    const Bytes tail = tailOrNull ? *tailOrNull : b;
    const std::uint8_t* d = b.data;
    if (startsWith(b, "\xFF\xD8\xFF", 3))
        return Format::Jpeg;
    if (startsWith(b, "\x89PNG\r\n\x1A\n", 8))
        return Format::Png;
    if (startsWith(b, "\0\0\0\x0CjP  \r\n\x87\n", 12))
        return Format::Jp2;
    if (startsWith(b, "\xFF\x4F\xFF\x51", 4))
        return Format::J2k;
    if (startsWith(b, "GIF87a", 6) || startsWith(b, "GIF89a", 6))
        return Format::Gif;
    if (startsWith(b, "BM", 2) && b.size >= 18) {
        const std::uint32_t info = le32(d + 14);
        if (info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 ||
            info == 108 || info == 124)
            return Format::Bmp;
    }
    if (startsWith(b, "II\x1A\0\0\0HEAPCCDR", 14) || startsWith(b, "IIRO", 4) || startsWith(b, "IIRS", 4) ||
        startsWith(b, "MMOR", 4) || startsWith(b, "IIU\0", 4) || startsWith(b, "FUJIFILMCCD-RAW", 15) ||
        startsWith(b, "\0MRM", 4) || startsWith(b, "FOVb", 4) || startsWith(b, "ftypcrx ", 8, 4))
        return Format::CameraRaw;
    if (startsWith(b, "II*\0", 4) || startsWith(b, "MM\0*", 4) || startsWith(b, "II+\0", 4) ||
        startsWith(b, "MM\0+", 4))
        return Format::Tiff;
    if (startsWith(b, "8BPS", 4) && b.size >= 26 && d[4] == 0 && (d[5] == 1 || d[5] == 2))
        return Format::Psd;
    if (startsWith(b, "\xD7\xCD\xC6\x9A", 4))
        return Format::Wmf;
    if (b.size >= 18 && (le16(d) == 1 || le16(d) == 2) && le16(d + 2) == 9 &&
        (le16(d + 4) == 0x0300 || le16(d + 4) == 0x0100))
        return Format::Wmf;
    if (b.size >= 88 && le32(d) == 1 && startsWith(b, " EMF", 4, 40))
        return Format::Emf;
    if (b.size >= 6 && le16(d) == 0 && (le16(d + 2) == 1 || le16(d + 2) == 2) && le16(d + 4) > 0 &&
        fileSize >= 6 + 16u * le16(d + 4))
        return le16(d + 2) == 1 ? Format::Ico : Format::Cur;
    if (startsWith(b, "\xB1\x68\xDE\x3A", 4))
        return Format::Dcx;
    if (b.size >= 128 && d[0] == 0x0A && (d[1] == 0 || (d[1] >= 2 && d[1] <= 5)) && d[2] <= 1 &&
        (d[3] == 1 || d[3] == 2 || d[3] == 4 || d[3] == 8))
        return Format::Pcx;
    if (b.size >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7' &&
        (d[2] == ' ' || d[2] == '\n' || d[2] == '\r' || d[2] == '\t'))
        return Format::Pnm;
    if (looksLikeWbmp(b, fileSize))
        return Format::Wbmp;
    if (looksLikeTga(b, fileSize, tail))
        return Format::Tga;
    return Format::Unknown;
}

const char* formatName(Format f)
{
    switch (f) {
    case Format::Unknown: return "unknown";
    case Format::Jpeg: return "JPEG";
    case Format::Png: return "PNG";
    case Format::Jp2: return "JP2";
    case Format::J2k: return "J2K";
    case Format::Bmp: return "BMP";
    case Format::Gif: return "GIF";
    case Format::Tiff: return "TIFF";
    case Format::Psd: return "PSD";
    case Format::Tga: return "TGA";
    case Format::Pcx: return "PCX";
    case Format::Dcx: return "DCX";
    case Format::Ico: return "ICO";
    case Format::Cur: return "CUR";
    case Format::Wbmp: return "WBMP";
    case Format::Pnm: return "PNM";
    case Format::CameraRaw: return "camera raw";
    case Format::Wmf: return "WMF";
    case Format::Emf: return "EMF";
    }
    return "unknown";
}

ImageLoadResult fail(ImageLoadError e, std::string message)
{
    ImageLoadResult r;
    r.error = e;
    r.message = std::move(message);
    return r;
}

ssize_t readAt(int fd, void* out, std::size_t len, std::int64_t offset)
{
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, static_cast<char*>(out) + got, len - got, off_t(offset + std::int64_t(got)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return ssize_t(got);
}

namespace {
// When the LoadImageFile call running on this thread began; unset outside such a call.
thread_local bool tlsTiming = false;
thread_local std::chrono::steady_clock::time_point tlsStart;

struct Timing {
    Timing()
    {
        tlsTiming = true;
        tlsStart = std::chrono::steady_clock::now();
    }
    ~Timing() { tlsTiming = false; }
};
} // namespace

ImageLoadError stopReason(const ImageLoadOptions& o)
{
    if (o.cancel && o.cancel->load(std::memory_order_relaxed))
        return ImageLoadError::Cancelled;
    if (tlsTiming && o.timeLimitMs > 0 &&
        std::chrono::steady_clock::now() - tlsStart > std::chrono::milliseconds(o.timeLimitMs))
        return ImageLoadError::TimedOut;
    return ImageLoadError::None;
}

std::chrono::steady_clock::time_point decodeDeadline(const ImageLoadOptions& o)
{
    if (!tlsTiming || o.timeLimitMs <= 0)
        return std::chrono::steady_clock::time_point::max();
    return tlsStart + std::chrono::milliseconds(o.timeLimitMs);
}

ImageLoadResult stopped(const ImageLoadOptions& o, ImageLoadError why, int fullWidth, int fullHeight)
{
    const int limit = (o.timeLimitMs + 999) / 1000;
    ImageLoadResult r = why == ImageLoadError::Cancelled
                            ? fail(why, "cancelled")
                            : fail(why, "stopped after " + std::to_string(limit) + " s");
    r.fullWidth = fullWidth;
    r.fullHeight = fullHeight;
    return r;
}

ImageLoadError checkSize(ImageLoadResult& r, std::int64_t w, std::int64_t h, const ImageLoadOptions& o)
{
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
        r.error = ImageLoadError::Corrupt;
        r.message = "picture has no valid size";
        return r.error;
    }
    r.fullWidth = int(w);
    r.fullHeight = int(h);
    if (w * h > o.maxPixels) {
        r.error = ImageLoadError::TooLarge;
        r.message = "picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels exceeds the limit of " +
                    std::to_string(o.maxPixels) + " pixels";
        return r.error;
    }
    return ImageLoadError::None;
}

void metafileDrawSize(int fullW, int fullH, const ImageLoadOptions& o, int& w, int& h)
{
    double scale = 1.0;
    if (o.minWidth > 0 && o.minHeight > 0)
        scale = std::min(1.0, std::max(double(o.minWidth) / fullW, double(o.minHeight) / fullH));
    const double pixels = double(fullW) * fullH * scale * scale;
    if (pixels > double(kMaxMetafileDrawPixels)) {
        scale *= std::sqrt(double(kMaxMetafileDrawPixels) / pixels);
        w = std::max(1, int(fullW * scale));
        h = std::max(1, int(fullH * scale));
    } else {
        // Up, so that the box is covered.
        w = std::max(1, int(std::ceil(fullW * scale - 1e-9)));
        h = std::max(1, int(std::ceil(fullH * scale - 1e-9)));
    }
    w = std::min(w, fullW);
    h = std::min(h, fullH);
}

ImageLoadResult tookTooLong(const ImageLoadOptions& o)
{
    const int ms = std::max(0, o.metafileTimeLimitMs);
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return fail(ImageLoadError::TimedOut, "drawing stopped after " + limit);
}

// ---- memory ---------------------------------------------------------------------------------

namespace {

struct Budget {
    std::mutex mutex;
    std::condition_variable room;
    std::int64_t used = 0;
    std::int64_t kept = 0; // pictures kept by the program
    // What decoding may use besides what is kept.
    std::int64_t available() const { return std::max(kDecodeBudgetBytes - kept, kDecodeBudgetBytes / 8); }
};

Budget& budget()
{
    static Budget b;
    return b;
}

// Reservations this thread holds: one made inside another is covered by it.
thread_local int tlsHeld = 0;

std::string megabytes(std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

} // namespace

bool Reservation::take(std::int64_t bytes)
{
    release();
    if (tlsHeld > 0)
        return true;
    bytes = std::max<std::int64_t>(bytes, 0);
    if (bytes > kDecodeBudgetBytes)
        return false;
    Budget& b = budget();
    std::unique_lock<std::mutex> lock(b.mutex);
    b.room.wait(lock, [&] { return b.used + bytes <= b.available() || bytes > b.available(); });
    if (bytes > b.available())
        return false;
    b.used += bytes;
    held_ = bytes;
    counted_ = true;
    ++tlsHeld;
    return true;
}

bool Reservation::tryGrow(std::int64_t bytes)
{
    if (!counted_)
        return tlsHeld > 0; // covered by the outer reservation
    bytes = std::max<std::int64_t>(bytes, 0);
    Budget& b = budget();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (b.used + bytes > b.available())
        return false;
    b.used += bytes;
    held_ += bytes;
    return true;
}

void Reservation::release()
{
    if (!counted_)
        return;
    Budget& b = budget();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.used -= held_;
    }
    b.room.notify_all();
    held_ = 0;
    counted_ = false;
    --tlsHeld;
}

} // namespace imgload

void AddKeptPictureBytes(std::int64_t delta)
{
    imgload::Budget& b = imgload::budget();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.kept = std::max<std::int64_t>(0, b.kept + delta);
    }
    b.room.notify_all();
}

std::int64_t KeptPictureBytes()
{
    imgload::Budget& b = imgload::budget();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.kept;
}

namespace imgload {

ImageLoadResult overBudget(std::int64_t bytes, int fullWidth, int fullHeight)
{
    ImageLoadResult r = fail(ImageLoadError::TooLarge, "decoding it would take about " + megabytes(bytes) +
                                                           " of memory, more than the " +
                                                           megabytes(kDecodeBudgetBytes) + " allowed for pictures");
    r.fullWidth = fullWidth;
    r.fullHeight = fullHeight;
    return r;
}

std::int64_t RowReducer::bytesNeeded(int width, int height, int factor)
{
    const std::int64_t ow = (std::int64_t(width) + factor - 1) / factor, oh = (std::int64_t(height) + factor - 1) / factor;
    return ow * oh * 4 + ow * 3 * 8;
}

bool RowReducer::start(int width, int height, int factor, QImage* out)
{
    width_ = width;
    height_ = height;
    factor_ = std::max(1, factor);
    rowsIn_ = outRow_ = 0;
    out_ = out;
    const int ow = int((std::int64_t(width) + factor_ - 1) / factor_), oh = int((std::int64_t(height) + factor_ - 1) / factor_);
    *out = QImage(ow, oh, QImage::Format_RGB32);
    if (out->isNull())
        return false;
    sums_.assign(std::size_t(ow) * 3, 0);
    return true;
}

void RowReducer::addRow(const std::uint8_t* p)
{
    if (outRow_ >= out_->height())
        return;
    std::uint64_t* s = sums_.data();
    for (std::int64_t x = 0; x < width_; x += factor_) {
        const std::int64_t n = std::min<std::int64_t>(factor_, width_ - x);
        std::uint64_t b = 0, g = 0, r = 0;
        for (std::int64_t i = 0; i < n; ++i, p += 4) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        s[0] += b;
        s[1] += g;
        s[2] += r;
        s += 3;
    }
    endRow();
}

void RowReducer::endRow()
{
    if (outRow_ >= out_->height())
        return;
    ++rowsIn_;
    if (rowsIn_ == factor_ || std::int64_t(outRow_) * factor_ + rowsIn_ >= height_)
        flush();
}

void RowReducer::flush()
{
    auto* line = reinterpret_cast<std::uint32_t*>(out_->scanLine(outRow_));
    const std::uint64_t* s = sums_.data();
    for (int ox = 0; ox < out_->width(); ++ox, s += 3) {
        const std::uint64_t n = std::uint64_t(std::min<std::int64_t>(factor_, width_ - std::int64_t(ox) * factor_)) * std::uint64_t(rowsIn_);
        const std::uint64_t half = n / 2;
        line[ox] = 0xFF000000u | std::uint32_t(((s[2] + half) / n) << 16) | std::uint32_t(((s[1] + half) / n) << 8) |
                   std::uint32_t((s[0] + half) / n);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rowsIn_ = 0;
    ++outRow_;
}

int reduceFactor(std::int64_t w, std::int64_t h, std::int64_t boxW, std::int64_t boxH)
{
    if (w * h <= kReduceAbovePixels)
        return 1;
    auto pixelsAt = [&](std::int64_t k) { return ((w + k - 1) / k) * ((h + k - 1) / k); };
    std::int64_t memory = std::max<std::int64_t>(1, std::int64_t(std::sqrt(double(w) * double(h) / double(kReduceAbovePixels))));
    while (pixelsAt(memory) > kReduceAbovePixels)
        ++memory;
    std::int64_t box = 1;
    if (boxW > 0 && boxH > 0) {
        // The largest factor whose result still covers the box.
        box = std::max<std::int64_t>(1, std::min(w / boxW, h / boxH));
        while (box > 1 && ((w + box - 1) / box < boxW || (h + box - 1) / box < boxH))
            --box;
    }
    return int(std::max(memory, box));
}

namespace {

// Files read whole into memory (all formats but JPEG and PNG) count against the budget with
// what they decode to; a file this large could not be decoded within it anyway.
constexpr std::int64_t kMaxFileBytes = kDecodeBudgetBytes / 2;
// The first bytes: enough to tell the formats apart and to hold the fixed headers.
constexpr std::int64_t kHeadBytes = 64 << 10;
// Where a size may lie further in (TIFF-like files, GIF extensions, metafile records), the probe
// reads this much before it reads the whole file.
constexpr std::int64_t kProbeBytes = 4 << 20;
constexpr std::int64_t kTailBytes = 26;

// A file that is there but that the user may not read is told apart from one that is gone.
ImageLoadError openError(int err)
{
    return err == EACCES || err == EPERM ? ImageLoadError::NotReadable : ImageLoadError::NotFound;
}

class FileReader {
public:
    ~FileReader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Opens a regular file only. A FIFO, folder or device is refused before it is opened, and
    // checked again on the open descriptor (O_NONBLOCK: a FIFO swapped in meanwhile cannot block).
    ImageLoadError open(const std::string& path, std::string& message)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            message = std::strerror(errno);
            return openError(errno);
        }
        if (!S_ISREG(st.st_mode)) {
            message = "not a regular file";
            return ImageLoadError::NotRegular;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            message = std::strerror(errno);
            return openError(errno);
        }
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            message = "not a regular file";
            return ImageLoadError::NotRegular;
        }
        size_ = st.st_size;
        return ImageLoadError::None;
    }
    int fd() const { return fd_; }
    std::int64_t size() const { return size_; }
    // Reads up to limit bytes from offset; a file that shrank meanwhile gives what is there.
    bool read(std::vector<std::uint8_t>& buf, std::int64_t limit, std::int64_t offset = 0)
    {
        const std::int64_t want = std::max<std::int64_t>(0, std::min(size_ - offset, limit));
        buf.resize(std::size_t(want));
        std::size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, off_t(offset + std::int64_t(got)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                break;
            got += std::size_t(n);
        }
        buf.resize(got);
        return true;
    }
    // The whole file is in buf.
    bool all(const std::vector<std::uint8_t>& buf) const { return std::int64_t(buf.size()) >= size_; }
    // The format from the first bytes in head (and the last few bytes of the file).
    Format sniffHead(const std::vector<std::uint8_t>& head)
    {
        if (all(head))
            return sniff(Bytes{head.data(), head.size()});
        std::vector<std::uint8_t> tail;
        if (!read(tail, kTailBytes, size_ - kTailBytes))
            tail.clear();
        const Bytes t{tail.data(), tail.size()};
        return sniff(Bytes{head.data(), head.size()}, size_, &t);
    }
private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// JPEG and PNG read the file themselves; every other decoder gets b, the whole file.
ImageLoadResult dispatch(Format f, const Bytes& b, const FileReader& file, const ImageLoadOptions& o, bool headerOnly)
{
    switch (f) {
    case Format::Unknown:
        return fail(ImageLoadError::Unsupported, b.size == 0 ? "empty file" : "not a picture format we read");
    case Format::Jpeg:
        return decodeJpegFile(file.fd(), file.size(), o, headerOnly);
    case Format::Png:
        return decodePngFile(file.fd(), o, headerOnly);
    case Format::Jp2:
    case Format::J2k:
        return decodeOpenJpeg(b, f, o, headerOnly);
    case Format::Tiff: {
        // Most camera raws are TIFF files; LibRaw says whether this one is.
        ImageLoadResult r = decodeLibRaw(b, o, headerOnly);
        if (r.error != ImageLoadError::Unsupported)
            return r;
        return decodeMagick(b, f, o, headerOnly);
    }
    case Format::CameraRaw:
        return decodeLibRaw(b, o, headerOnly);
    case Format::Wmf:
        return decodeWmf(b, o, headerOnly);
    case Format::Emf:
        return decodeEmf(b, o, headerOnly);
    default:
        return decodeMagick(b, f, o, headerOnly);
    }
}

// What a decoder of a file held whole (b, or its first bytes) needs besides the file: its
// library's working copies and the picture, from the stored size. JPEG 2000 and camera raws read
// their own headers (openJpegNeeds, libRawNeeds).
std::int64_t wholeFileNeeds(Format f, const Bytes& b, std::int64_t w, std::int64_t h, const ImageLoadOptions& o)
{
    // Sides of any size a header may state: anything past a few budgets is simply too much.
    constexpr std::int64_t kFarTooMuch = kDecodeBudgetBytes * 16;
    const auto perPixel = [w, h](std::int64_t bytes) {
        return w > 0 && h > 0 && w <= kFarTooMuch / h / bytes ? w * h * bytes : kFarTooMuch;
    };
    switch (f) {
    case Format::Wmf:
    case Format::Emf: {
        // Drawn in a child process, whose memory is its own: this process holds only what comes
        // back through the pipe (the drawn pixels, grown a chunk at a time, or a PNG of them) and
        // the picture made from it.
        int drawW = 0, drawH = 0;
        metafileDrawSize(int(w), int(h), o, drawW, drawH);
        return std::int64_t(drawW) * drawH * 12 + (std::int64_t(1) << 20);
    }
    case Format::CameraRaw:
    case Format::Tiff:
        // Sensor data, the developed 16-bit picture, its 8-bit copy and ours.
        return perPixel(18);
    default:
        return magickNeeds(b, f, w, h, o);
    }
}

// Formats told apart by their first bytes alone (so the first chunk sniffs as the whole file
// would) whose header decoders either find the size in those bytes or fail: never a wrong size
// from a cut-off file.
bool sizeInHead(Format f)
{
    switch (f) {
    case Format::Png: // IHDR comes first
    case Format::Jp2: // OpenJPEG fails when the main header is cut off
    case Format::J2k:
    case Format::Bmp:
    case Format::Psd:
    case Format::Emf:
        return true;
    default:
        return false;
    }
}

ImageLoadResult finish(ImageLoadResult r)
{
    if (r.error == ImageLoadError::None && r.image.isNull())
        return fail(ImageLoadError::Corrupt, "decoder returned no picture");
    if (r.error == ImageLoadError::None && r.image.format() != QImage::Format_RGB32)
        r.image = r.image.convertToFormat(QImage::Format_RGB32);
    if (r.error != ImageLoadError::None)
        r.image = QImage();
    return r;
}

ImageLoadResult loadFile(const std::string& path, const ImageLoadOptions& o)
{
    FileReader file;
    std::string message;
    if (ImageLoadError e = file.open(path, message); e != ImageLoadError::None)
        return fail(e, message);
    std::vector<std::uint8_t> buf;
    if (!file.read(buf, kHeadBytes))
        return fail(ImageLoadError::Corrupt, std::strerror(errno));
    // Nothing more is read of a file that is no picture.
    const Format f = file.sniffHead(buf);
    if (f == Format::Unknown)
        return dispatch(f, Bytes{buf.data(), buf.size()}, file, o, false);
    if (f == Format::Jpeg || f == Format::Png) {
        std::vector<std::uint8_t>().swap(buf); // the decoder reads the file itself
        return finish(dispatch(f, Bytes{}, file, o, false));
    }

    if (f == Format::Tiff || f == Format::Bmp || f == Format::Psd) {
        // Too large to hold whole with the file: read a row or a band at a time instead.
        const ImageLoadResult head = decodeRowsFile(f, file.fd(), file.size(), o, true);
        if (head.error == ImageLoadError::TooLarge)
            return head;
        if (head.error == ImageLoadError::None &&
            (file.size() > kMaxFileBytes ||
             file.size() + wholeFileNeeds(f, Bytes{buf.data(), buf.size()}, head.fullWidth, head.fullHeight, o) > kDecodeBudgetBytes)) {
            std::vector<std::uint8_t>().swap(buf);
            ImageLoadResult r = decodeRowsFile(f, file.fd(), file.size(), o, false);
            if (r.error != ImageLoadError::Unsupported)
                return finish(std::move(r));
        }
    }

    if (file.size() > kMaxFileBytes) {
        ImageLoadResult r = fail(ImageLoadError::TooLarge, "a " + std::string(formatName(f)) + " file of " +
                                                               megabytes(file.size()) + " is more than the " +
                                                               megabytes(kMaxFileBytes) + " read whole");
        return r;
    }
    // The file, then the size it states, then what decoding it takes on top: all in one
    // reservation, taken afresh (the file read again) when the room is not there at once.
    Reservation hold;
    if (!hold.take(file.size()))
        return overBudget(file.size(), 0, 0);
    if (!file.all(buf) && !file.read(buf, kMaxFileBytes))
        return fail(ImageLoadError::Corrupt, std::strerror(errno));
    ImageLoadOptions sizeOnly = o;
    sizeOnly.maxPixels = INT64_MAX;
    const ImageLoadResult head = dispatch(f, Bytes{buf.data(), buf.size()}, file, sizeOnly, true);
    if (head.error != ImageLoadError::None)
        return head;
    ImageLoadResult sized;
    if (checkSize(sized, head.fullWidth, head.fullHeight, o) != ImageLoadError::None)
        return sized;
    const Bytes whole{buf.data(), buf.size()};
    std::int64_t needs = -1;
    if (f == Format::Jp2 || f == Format::J2k)
        needs = openJpegNeeds(whole, f, o);
    else if (f == Format::CameraRaw || f == Format::Tiff)
        needs = libRawNeeds(whole, o); // a TIFF that LibRaw does not take goes to ImageMagick
    if (needs < 0)
        needs = wholeFileNeeds(f, whole, head.fullWidth, head.fullHeight, o);
    if (file.size() + needs > kDecodeBudgetBytes)
        return overBudget(file.size() + needs, head.fullWidth, head.fullHeight);
    if (!hold.tryGrow(needs)) {
        std::vector<std::uint8_t>().swap(buf);
        hold.release();
        if (!hold.take(file.size() + needs))
            return overBudget(file.size() + needs, head.fullWidth, head.fullHeight);
        if (!file.read(buf, kMaxFileBytes))
            return fail(ImageLoadError::Corrupt, std::strerror(errno));
    }
    return finish(dispatch(f, Bytes{buf.data(), buf.size()}, file, o, false));
}

// A size that a library refused as too large is still the stored size.
bool hasSize(const ImageLoadResult& r)
{
    return (r.error == ImageLoadError::None || r.error == ImageLoadError::TooLarge) && r.fullWidth > 0 &&
           r.fullHeight > 0;
}

bool probeFile(const std::string& path, int& width, int& height)
{
    FileReader file;
    std::string message;
    if (file.open(path, message) != ImageLoadError::None)
        return false;
    ImageLoadOptions o;
    o.maxPixels = INT64_MAX;
    std::vector<std::uint8_t> buf;
    if (!file.read(buf, kHeadBytes))
        return false;
    const Format f = file.sniffHead(buf);
    if (f == Format::Unknown)
        return false;
    ImageLoadResult r;
    // A TIFF's directory may lie anywhere; libtiff reads it from the file.
    if (f == Format::Tiff)
        r = decodeRowsFile(f, file.fd(), file.size(), o, true);
    if (!hasSize(r) && (f == Format::Jpeg || f == Format::Png || sizeInHead(f) || file.all(buf)))
        r = dispatch(f, Bytes{buf.data(), buf.size()}, file, o, true);
    // JPEG and PNG have walked as far into the file as they needed already.
    Reservation hold;
    for (std::int64_t limit : {kProbeBytes, kMaxFileBytes}) {
        if (hasSize(r) || f == Format::Jpeg || f == Format::Png || file.all(buf))
            break;
        if (!hold.take(std::min(limit, file.size())) || !file.read(buf, limit))
            return false;
        r = dispatch(f, Bytes{buf.data(), buf.size()}, file, o, true);
    }
    if (!hasSize(r))
        return false;
    width = r.fullWidth;
    height = r.fullHeight;
    return true;
}

// Files that ran out of time, by identity and version, with the time they had: asked for again
// (the album picture, then the photo list, then the preview of the same photo) they fail at once
// rather than take that time again. A changed file is a new one.
class SlowFiles {
public:
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t>;
    static bool keyOf(const std::string& path, Key& key)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        key = Key(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                  std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec));
        return true;
    }
    bool known(const Key& key, int limitMs)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = limits_.find(key);
        return at != limits_.end() && limitMs > 0 && limitMs <= at->second;
    }
    void add(const Key& key, int limitMs)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int& had = limits_[key];
        had = std::max(had, limitMs);
    }
private:
    std::mutex mutex_;
    std::map<Key, int> limits_;
};

SlowFiles& slowFiles()
{
    static SlowFiles files;
    return files;
}

} // namespace
} // namespace imgload

ImageLoadResult LoadImageFile(const std::string& path, const ImageLoadOptions& options)
{
    using namespace imgload;
    // glibc raises its mmap threshold to the size of the first large block freed, after which
    // picture-sized blocks come from per-thread heaps that keep their pages: the budget would
    // bound the decoders but not the process. A fixed threshold hands them back when freed.
    static const bool tuned = [] { return mallopt(M_MMAP_THRESHOLD, 4 << 20) == 1; }();
    (void)tuned;
    SlowFiles::Key key;
    const bool known = SlowFiles::keyOf(path, key);
    if (known && slowFiles().known(key, options.timeLimitMs))
        return stopped(options, ImageLoadError::TimedOut);
    const Timing timing;
    try {
        ImageLoadResult r = loadFile(path, options);
        // Only the decode's own time limit counts here; a metafile stopped at its shorter drawing
        // limit is drawn again when asked, with whatever limit that caller gives.
        if (known && r.error == ImageLoadError::TimedOut && stopReason(options) == ImageLoadError::TimedOut)
            slowFiles().add(key, options.timeLimitMs);
        return r;
    } catch (const std::bad_alloc&) {
        return fail(ImageLoadError::TooLarge, "out of memory");
    } catch (const std::exception& e) {
        return fail(ImageLoadError::Corrupt, e.what());
    } catch (...) {
        return fail(ImageLoadError::Corrupt, "decoder failed");
    }
}

std::string LoadFailureReason(const ImageLoadResult& r)
{
    switch (r.error) {
    case ImageLoadError::None:
        return r.image.isNull() ? "it could not be read" : std::string();
    case ImageLoadError::NotFound:
        return "it could not be found";
    case ImageLoadError::NotRegular:
        return "it is not a file";
    case ImageLoadError::Unsupported:
        return "it is no picture the program reads";
    case ImageLoadError::Corrupt:
        return "it is damaged (" + r.message + ")";
    case ImageLoadError::TooLarge:
        return "it is too large to decode (" + r.message + ")";
    case ImageLoadError::TimedOut:
        return "it takes too long to decode (" + r.message + ")";
    case ImageLoadError::NotReadable:
        return "you may not read it (permission denied)";
    case ImageLoadError::Cancelled:
        return "its decoding was cancelled";
    }
    return "it could not be read";
}

bool ProbeImageSize(const std::string& path, int& width, int& height)
{
    try {
        return imgload::probeFile(path, width, height);
    } catch (...) {
        return false;
    }
}
