#pragma once
// Inside the picture loader: the content sniffer and one decoder per library.
// Each decoder but JPEG gets the whole file in memory; JPEG reads the open file itself. With
// headerOnly a decoder fills only fullWidth/fullHeight (image stays null, error None); otherwise it
// checks the pixel limit before any large allocation.
#include "platform/image_loader.h"
#include <cstddef>
#include <cstdint>
#include <string>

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
// whole header).
Format sniff(const Bytes& b);
const char* formatName(Format f);

ImageLoadResult fail(ImageLoadError e, std::string message);
// Corrupt for non-positive sides, TooLarge above the limit, None otherwise. Fills the full size.
ImageLoadError checkSize(ImageLoadResult& r, std::int64_t w, std::int64_t h, const ImageLoadOptions& o);

// Size a metafile is drawn at: just enough to cover the caller's box (never more than stored),
// or the stored size when no box is given, and never over kMaxMetafileDrawPixels either way.
constexpr std::int64_t kMaxMetafileDrawPixels = 1 << 20;
void metafileDrawSize(int fullW, int fullH, const ImageLoadOptions& o, int& w, int& h);

// Transparent pixels are shown over white, as a printed page or an image viewer shows them.
inline std::uint32_t overWhite(std::uint32_t b, std::uint32_t g, std::uint32_t r, std::uint32_t a)
{
    auto mix = [a](std::uint32_t c) { return (c * a + 255u * (255u - a) + 127u) / 255u; };
    return 0xFF000000u | (mix(r) << 16) | (mix(g) << 8) | mix(b);
}

// fd: a regular file open for reading, size its size. Reads from the start in small chunks and
// never holds the compressed data whole; headerOnly reads only the segment headers up to the frame.
ImageLoadResult decodeJpegFile(int fd, std::int64_t size, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodePng(const Bytes& b, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodeOpenJpeg(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodeMagick(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly);
// Unsupported when LibRaw does not take the file as a raw (a plain TIFF).
ImageLoadResult decodeLibRaw(const Bytes& b, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodeWmf(const Bytes& b, const ImageLoadOptions& o, bool headerOnly);
ImageLoadResult decodeEmf(const Bytes& b, const ImageLoadOptions& o, bool headerOnly);

} // namespace imgload
