#pragma once
// Inside the picture loader: the content sniffer and one decoder per library.
// JPEG and PNG read the open file themselves; every other decoder gets the whole file in memory. With
// headerOnly a decoder fills only fullWidth/fullHeight (image stays null, error None); otherwise it
// checks the pixel limit before any large allocation.
#include "platform/image_loader.h"
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace imgload {

enum class Format {
    Unknown,
    Jpeg, Png, Jp2, J2k,
    Bmp, Gif, Tiff, Psd, Tga, Pcx, Dcx, Ico, Cur, Wbmp, Pnm,
    CameraRaw,  // CRW, CR2, NEF, DNG ... (TIFF-based raws are told apart by LibRaw)
    Wmf, Emf,
};

struct Bytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The format of the content, from its first bytes (and for TGA/WBMP a plausibility check of the
// whole header). b may be only the start of a file of fileSize bytes whose last bytes are tail
// (the TGA footer); by default b is the whole file.
Format sniff(const Bytes& b, std::int64_t fileSize = -1, const Bytes* tail = nullptr);
const char* formatName(Format f);

ImageLoadResult fail(ImageLoadError e, std::string message);

// Reads len bytes of the open file at offset, fewer only where the file ends; -1 on a read error.
ssize_t readAt(int fd, void* out, std::size_t len, std::int64_t offset);

// Whether the decode running on this thread must stop: TimedOut once the time limit of the
// LoadImageFile call has passed, Cancelled once its cancel flag is set, None otherwise. Decoders
// ask it between rows, strips or scans.
ImageLoadError stopReason(const ImageLoadOptions& o);
// When the time limit of the LoadImageFile call running on this thread is up; far off without one.
std::chrono::steady_clock::time_point decodeDeadline(const ImageLoadOptions& o);
// The failure for a stop, with its words.
ImageLoadResult stopped(const ImageLoadOptions& o, ImageLoadError why, int fullWidth = 0, int fullHeight = 0);
// Corrupt for non-positive sides, TooLarge above the limit, None otherwise. Fills the full size.
ImageLoadError checkSize(ImageLoadResult& r, std::int64_t w, std::int64_t h, const ImageLoadOptions& o);

// Size a metafile is drawn at: just enough to cover the caller's box (never more than stored),
// or the stored size when no box is given, and never over kMaxMetafileDrawPixels either way.
constexpr std::int64_t kMaxMetafileDrawPixels = 1 << 20;
void metafileDrawSize(int fullW, int fullH, const ImageLoadOptions& o, int& w, int& h);
// TimedOut, naming the time limit of o.
ImageLoadResult tookTooLong(const ImageLoadOptions& o);

// Transparent pixels are shown over white, as a printed page or an image viewer shows them.
inline std::uint32_t overWhite(std::uint32_t b, std::uint32_t g, std::uint32_t r, std::uint32_t a)
{
    auto mix = [a](std::uint32_t c) { return (c * a + 255u * (255u - a) + 127u) / 255u; };
    return 0xFF000000u | (mix(r) << 16) | (mix(g) << 8) | mix(b);
}

// ---- memory ---------------------------------------------------------------------------------

// All decoders of the process share one memory budget: a decode reserves what it will hold before
// it allocates, and waits while the others hold too much of it. A reservation made while the same
// thread already holds one is covered by the outer one and counts nothing.
class Reservation {
public:
    Reservation() = default;
    ~Reservation() { release(); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    // Waits for room; false, holding nothing, when bytes exceed the whole budget.
    bool take(std::int64_t bytes);
    // More on top of what is held, only when there is room at once.
    bool tryGrow(std::int64_t bytes);
    void release();
private:
    std::int64_t held_ = 0;
    bool counted_ = false;
};

// TooLarge, saying what the picture would need.
ImageLoadResult overBudget(std::int64_t bytes, int fullWidth, int fullHeight);

// Pictures larger than this are reduced while they are decoded (rows averaged in blocks), down to
// the caller's box or to this size, whichever is larger; smaller ones come whole, as they always did.
constexpr std::int64_t kReduceAbovePixels = std::int64_t(16) << 20;

// Averages rows of B,G,R,X pixels over factor x factor blocks into a picture of
// ceil(width / factor) x ceil(height / factor), a row at a time.
class RowReducer {
public:
    // False when the picture cannot be allocated.
    bool start(int width, int height, int factor, QImage* out);
    void addRow(const std::uint8_t* bgrx);
    // Or the row's sums added by the caller: B, G, R of each output column, then endRow().
    std::uint64_t* rowSums() { return sums_.data(); }
    void endRow();
    static std::int64_t bytesNeeded(int width, int height, int factor);
private:
    void flush();
    int width_ = 0, height_ = 0, factor_ = 1, rowsIn_ = 0, outRow_ = 0;
    std::vector<std::uint64_t> sums_;
    QImage* out_ = nullptr;
};

// The block factor for a picture of w x h (already scaled as the decoder can) when the caller's
// box is boxW x boxH (0 for the full size): 1 up to kReduceAbovePixels, else the largest factor
// that still covers the box, at least the one that brings the picture to kReduceAbovePixels.
int reduceFactor(std::int64_t w, std::int64_t h, std::int64_t boxW, std::int64_t boxH);

// What the decoders that read a row at a time share: the memory, the reducer and one row of
// B,G,R,X pixels for the decoder to fill before each add().
struct Rows {
    RowReducer reducer;
    QImage out;
    std::vector<std::uint32_t> row;
    Reservation memory;

    // Reserves ownBytes (the decoder's own buffers) with the row and the reduced picture, and
    // starts the reducer. False with the failure to return in r.
    bool start(ImageLoadResult& r, int w, int h, std::int64_t ownBytes, const ImageLoadOptions& o)
    {
        const int factor = reduceFactor(w, h, o.minWidth, o.minHeight);
        const std::int64_t needs = ownBytes + std::int64_t(w) * 4 + RowReducer::bytesNeeded(w, h, factor) + (1 << 20);
        if (!memory.take(needs)) {
            r = overBudget(needs, w, h);
            return false;
        }
        row.resize(std::size_t(w));
        if (!reducer.start(w, h, factor, &out)) {
            r = fail(ImageLoadError::TooLarge, "out of memory");
            return false;
        }
        return true;
    }
    void add() { reducer.addRow(reinterpret_cast<const std::uint8_t*>(row.data())); }
};

// Runs work in a child process and gives back what it put in its vector: drawing a metafile or
// decoding a JPEG 2000 file can then be stopped inside a library call. The child is killed at
// the deadline, or soon after cancel (when given) is set. heldDuringFork, when given, is a lock
// that keeps other threads out of the library while the process is copied; it is unlocked in the
// parent right after. expectBytes, when known, sizes out once instead of growing it.
enum class ChildRun { Done, Failed, TimedOut, Cancelled };
ChildRun runInChild(std::chrono::steady_clock::time_point deadline,
                    const std::function<bool(std::vector<std::uint8_t>&)>& work, std::vector<std::uint8_t>& out,
                    std::unique_lock<std::mutex>* heldDuringFork = nullptr,
                    const std::atomic<bool>* cancel = nullptr, std::size_t expectBytes = 0);

// fd: a regular file open for reading, size its size. Reads from the start in small chunks and
// never holds the compressed data whole; headerOnly reads only the segment headers up to the frame.
ImageLoadResult decodeJpegFile(int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly);
// PNG from memory, or read from the open file a chunk at a time (fd >= 0, b unused).
ImageLoadResult decodePng(const Bytes& b, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodePngFile(int fd, const ImageLoadOptions& o, bool headerOnly);
// TIFF, BMP and PSD read from the open file a band or a row at a time and averaged down as
// they are read, for pictures too large to be held whole. Unsupported for the layouts they do
// not read (camera raws, compressed BMP, CMYK PSD ...), which then go the whole-file way.
ImageLoadResult decodeRowsFile(Format f, int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodeTiffFile(int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodeOpenJpeg(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly);
// What decoding the JPEG 2000 file b takes besides the file, from its headers: OpenJPEG's records
// for every tile and component included. reduce and comps, when given, get the resolution
// reduction and the number of components the decode will use to stay within that.
std::int64_t openJpegNeeds(const Bytes& b, Format f, const ImageLoadOptions& o, int* reduce = nullptr,
                           int* comps = nullptr);
ImageLoadResult decodeMagick(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly);
// What decodeMagick takes besides the file for a picture of w x h stored as b (only its first
// bytes are needed, except for icons, whose directory may lie anywhere).
std::int64_t magickNeeds(const Bytes& b, Format f, std::int64_t w, std::int64_t h, const ImageLoadOptions& o);
// Unsupported when LibRaw does not take the file as a raw (a plain TIFF).
ImageLoadResult decodeLibRaw(const Bytes& b, const ImageLoadOptions& o, bool headerOnly);
// What developing the raw file b takes besides the file, at the size the decode will use (half
// size when the full one would not fit); -1 when LibRaw does not take the file.
std::int64_t libRawNeeds(const Bytes& b, const ImageLoadOptions& o);
ImageLoadResult decodeWmf(const Bytes& b, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodeEmf(const Bytes& b, const ImageLoadOptions& o, bool headerOnly);

} // namespace imgload
