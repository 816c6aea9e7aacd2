#pragma once
// Picture decoding. The format is found from the file's content, never from its name.
#include <QImage>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum class ImageLoadError {
    None,
    NotFound,     // no such file
    NotRegular,   // a folder, FIFO, device ...
    Unsupported,  // content is no picture format we read
    Corrupt,      // truncated or damaged data
    TooLarge,     // more pixels than the limit, or more memory than the budget (decompression bombs)
    TimedOut,     // still decoding or drawing when its time was up
    NotReadable,  // the user may not read the file (or the folder it lies in)
    Cancelled,    // the caller's cancel flag was set
};

// Memory all picture decoders of the process share. Large pictures are decoded at a reduced scale
// to stay within it; one that cannot be, at any scale, is refused as TooLarge.
constexpr std::int64_t kDecodeBudgetBytes = std::int64_t(320) << 20;

// Pictures the program keeps once decoded (the photo list's thumbnails) count against the same
// budget, so that decoding and what is kept stay within it together; decoding always keeps an
// eighth of it. delta may be negative. Any thread.
void AddKeptPictureBytes(std::int64_t delta);
std::int64_t KeptPictureBytes();

struct ImageLoadOptions {
    // Smallest size the caller needs. When both are > 0 a decoder that can scale while decoding
    // (JPEG DCT scaling, raw half size, rows averaged in blocks) may return a smaller picture,
    // never smaller than this box in either side; 0 asks for full size. Pictures too large for
    // the memory budget come smaller than asked.
    int minWidth = 0;
    int minHeight = 0;
    // Metafiles are drawn just large enough to cover this box (at most 1 M pixels either way).
    // Pixel-count limit of the full-size picture; by default only the memory budget limits.
    std::int64_t maxPixels = INT64_MAX;
    // A metafile still drawing after this long is given up as unreadable.
    int metafileTimeLimitMs = 3000;
    // When given, a decoder that can (JPEG) puts the picture in this buffer, growing it when too
    // small and never shrinking it, instead of a new one: the image then refers to the buffer and
    // is valid only while the buffer is neither changed nor freed. For callers that decode photo
    // after photo and are done with each picture before the next.
    std::vector<std::uint8_t>* pixelBuffer = nullptr;
    // A picture still decoding this long after the call began is given up as TimedOut, so that no
    // single file holds up an add, a project open or a video for minutes. 0: no limit.
    int timeLimitMs = 10000;
    // When given, setting it (from any thread) stops the decode soon after, as Cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

struct ImageLoadResult {
    QImage image;            // Format_RGB32, possibly scaled down as allowed by the options
    int fullWidth = 0;       // size of the picture as stored in the file
    int fullHeight = 0;
    ImageLoadError error = ImageLoadError::None;
    std::string message;     // decoder's words when it failed
    bool ok() const { return error == ImageLoadError::None && !image.isNull(); }
};

// Decodes the picture at path. Safe on any input: never hangs on a FIFO, never allocates more
// than the pixel limit allows, never throws.
ImageLoadResult LoadImageFile(const std::string& path, const ImageLoadOptions& options = {});

// Why a picture was left out, in words for the user ("you may not read it (permission denied)",
// "it is too large to decode (...)"), from the result of a failed load.
std::string LoadFailureReason(const ImageLoadResult& r);

// Reads only the stored size. False when the file is no readable picture.
bool ProbeImageSize(const std::string& path, int& width, int& height);
