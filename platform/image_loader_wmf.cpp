// Windows metafiles through libwmf: its gd device draws the metafile and hands back a PNG in
// memory, which the PNG decoder reads. The records are checked first: libwmf trusts the header
// and draws whatever pen it is given, so a tiny file could otherwise ask for gigabytes or keep
// the drawing busy for minutes.
#include "platform/image_loader_decoders.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <mutex>
#include <vector>

namespace imgload {

namespace {

// Metafiles are sized for 96 dots per inch, as the screen shows them.
constexpr double kDpi = 96.0;
constexpr std::size_t kPlaceableBytes = 22;
constexpr std::size_t kHeaderBytes = 18;

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::int16_t sle16(const std::uint8_t* p) { return std::int16_t(le16(p)); }
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

int collect(void* context, char* buffer, int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    if (length > 0)
        out->insert(out->end(), buffer, buffer + length);
    return length;
}

struct Api {
    wmfAPI* api = nullptr;
    ~Api()
    {
        if (api)
            wmf_api_destroy(api);
    }
};

struct Deadline {
    std::chrono::steady_clock::time_point end;
    bool expired = false;
};

// Called by libwmf between records; non-zero stops the drawing.
int checkDeadline(void* context, float)
{
    auto* d = static_cast<Deadline*>(context);
    if (std::chrono::steady_clock::now() >= d->end)
        d->expired = true;
    return d->expired ? 1 : 0;
}

// Walks the header and every record before libwmf sees them. Empty when the file is sound.
std::string checkRecords(const Bytes& b)
{
    const std::uint8_t* d = b.data;
    std::size_t pos = 0;
    // The picture's largest side in the records' logical units: the window when one is set,
    // else the placeable header's box.
    std::int64_t boxExtent = 0, windowExtent = 0;
    if (b.size >= 4 && le32(d) == 0x9AC6CDD7u) {
        if (b.size < kPlaceableBytes)
            return "damaged metafile header";
        const int left = sle16(d + 6), top = sle16(d + 8), right = sle16(d + 10), bottom = sle16(d + 12);
        if (right == left || bottom == top || le16(d + 14) == 0)
            return "metafile without size";
        boxExtent = std::max(std::abs(right - left), std::abs(bottom - top));
        pos = kPlaceableBytes;
    }
    if (b.size < pos + kHeaderBytes)
        return "damaged metafile header";
    const std::uint8_t* h = d + pos;
    const std::uint64_t available = b.size - pos;
    // libwmf allocates the largest record and reads the stated size before it reads a record.
    if (le16(h + 2) != 9 || std::uint64_t(le32(h + 6)) * 2 > available ||
        std::uint64_t(le32(h + 12)) * 2 > available)
        return "metafile header does not match the file";
    pos += kHeaderBytes;

    std::vector<std::int64_t> pens;
    while (pos + 6 <= b.size) {
        const std::uint64_t words = le32(d + pos);
        const unsigned function = le16(d + pos + 4);
        if (words < 3 || words * 2 > b.size - pos)
            return "damaged metafile record";
        const std::uint8_t* p = d + pos + 6;
        const std::size_t params = std::size_t(words * 2 - 6);
        if (function == 0)
            break; // end of the metafile
        switch (function) {
        case 0x020C: // SETWINDOWEXT y, x
            if (params >= 4) {
                const int y = sle16(p), x = sle16(p + 2);
                if (x == 0 || y == 0)
                    return "metafile with an empty window";
                windowExtent = std::max<std::int64_t>(windowExtent, std::max(std::abs(x), std::abs(y)));
            }
            break;
        case 0x020E: // SETVIEWPORTEXT y, x
            if (params >= 4 && (sle16(p) == 0 || sle16(p + 2) == 0))
                return "metafile with an empty viewport";
            break;
        case 0x02FA: // CREATEPENINDIRECT style, width x, width y, colour
            if (params >= 4)
                pens.push_back(std::abs(sle16(p + 2)));
            break;
        case 0x0142: // DIBCREATEPATTERNBRUSH style, usage, bitmap
        case 0x01F9: // CREATEPATTERNBRUSH
            // A pattern is a small tile: its bitmap's stated size must fit the record.
            if (params >= 4 + 40 && function == 0x0142 && le32(p + 4) >= 40) {
                const std::int64_t w = std::int32_t(le32(p + 8)), hh = std::abs(std::int32_t(le32(p + 12)));
                const std::int64_t bits = le16(p + 18);
                if (w <= 0 || hh <= 0 || w > 4096 || hh > 4096 || (w * bits + 31) / 32 * 4 * hh > std::int64_t(params))
                    return "metafile with an impossible brush";
            }
            break;
        default:
            break;
        }
        pos += std::size_t(words * 2);
    }
    // A pen a quarter as wide as the whole picture is no drawing anyone makes, and a
    // stroke costs its width squared for every pixel of the line.
    const std::int64_t extent = windowExtent > 0 ? windowExtent : boxExtent;
    if (extent > 0)
        for (std::int64_t w : pens)
            if (w * 4 > extent)
                return "metafile with an absurdly wide pen";
    return {};
}

} // namespace

ImageLoadResult decodeWmf(const Bytes& b, const ImageLoadOptions& o, bool headerOnly)
{
    if (std::string why = checkRecords(b); !why.empty())
        return fail(ImageLoadError::Corrupt, why);
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(std::max(0, o.metafileTimeLimitMs));
    // libwmf keeps font and player state that is not documented as safe across threads: the
    // parent's part runs one metafile at a time, up to the copy of the process that draws.
    static std::mutex serial;
    std::unique_lock<std::mutex> lock(serial);
    Api a;
    wmfAPI_Options opts;
    std::memset(&opts, 0, sizeof opts);
    opts.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&a.api, flags, &opts) != wmf_E_None || !a.api)
        return fail(ImageLoadError::Corrupt, "cannot start the WMF renderer");
    auto* gd = WMF_GD_GetData(a.api);
    if (!(gd->flags & WMF_GD_SUPPORTS_PNG))
        return fail(ImageLoadError::Unsupported, "WMF renderer has no PNG output");
    // libwmf only reads the buffer.
    if (wmf_mem_open(a.api, const_cast<unsigned char*>(b.data), long(b.size)) != wmf_E_None)
        return fail(ImageLoadError::Corrupt, "cannot open the metafile");
    wmfD_Rect bbox;
    unsigned int w = 0, h = 0;
    // The size, from a walk over every record.
    auto scan = [&]() -> std::string {
        if (wmf_scan(a.api, 0, &bbox) != wmf_E_None)
            return "damaged metafile";
        if (wmf_display_size(a.api, &w, &h, kDpi, kDpi) != wmf_E_None)
            return "metafile without size";
        return {};
    };
    ImageLoadResult r;
    if (headerOnly) {
        if (std::string why = scan(); !why.empty())
            return fail(ImageLoadError::Corrupt, why);
        checkSize(r, w, h, o);
        return r;
    }

    // Checked between records in the child too, so that a slow drawing ends by itself.
    Deadline deadline{start + limit};
    wmf_status_function(a.api, &deadline, checkDeadline);
    gd->type = wmf_gd_png;
    gd->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    // One record can take seconds (a long outline drawn with a wide pen): the walk for the size
    // and the drawing run in a child process that is killed at the deadline. The walk over a
    // large file takes a while too, and here it keeps no other metafile waiting for the lock.
    // The child hands back the stored size (two 32-bit words), then a PNG of the drawing.
    std::vector<std::uint8_t> png;
    const ChildRun run = runInChild(
        deadline.end,
        [&](std::vector<std::uint8_t>& out) {
            if (!scan().empty())
                return false;
            ImageLoadResult sized;
            if (checkSize(sized, w, h, o) != ImageLoadError::None)
                return false;
            int drawW = 0, drawH = 0;
            metafileDrawSize(sized.fullWidth, sized.fullHeight, o, drawW, drawH);
            gd->bbox = bbox;
            gd->width = unsigned(drawW);
            gd->height = unsigned(drawH);
            const std::uint32_t size[2] = {w, h};
            out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(size), reinterpret_cast<const std::uint8_t*>(size) + 8);
            gd->sink.context = &out;
            gd->sink.function = collect;
            const wmf_error_t played = wmf_play(a.api, 0, &bbox);
            return played == wmf_E_None && !deadline.expired;
        },
        png, &lock, o.cancel);
    lock.lock(); // the parent's libwmf state is freed under the lock
    if (run == ChildRun::Cancelled)
        return stopped(o, ImageLoadError::Cancelled);
    if (run == ChildRun::TimedOut || std::chrono::steady_clock::now() >= deadline.end)
        return tookTooLong(o);
    if (run != ChildRun::Done || png.size() < 8)
        return fail(ImageLoadError::Corrupt, "damaged metafile");
    wmf_mem_close(a.api);
    std::uint32_t size[2];
    std::memcpy(size, png.data(), 8);
    if (checkSize(r, size[0], size[1], o) != ImageLoadError::None)
        return r;
    const int fw = r.fullWidth, fh = r.fullHeight;
    ImageLoadOptions whole = o;
    whole.minWidth = whole.minHeight = 0;
    r = decodePng(Bytes{png.data() + 8, png.size() - 8}, whole, false);
    if (r.error == ImageLoadError::None) {
        r.fullWidth = fw;
        r.fullHeight = fh;
    }
    return r;
}

} // namespace imgload
