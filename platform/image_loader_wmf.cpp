// Windows metafiles through libwmf: its gd device draws the metafile and hands back a PNG in
// memory, which the PNG decoder reads.
#include "platform/image_loader_decoders.h"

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

} // namespace

ImageLoadResult decodeWmf(const Bytes& b, const ImageLoadOptions& o, bool headerOnly)
{
    // libwmf keeps font and player state that is not documented as safe across threads;
    // metafiles are rare, so they are drawn one at a time.
    static std::mutex serial;
    std::lock_guard<std::mutex> lock(serial);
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
    if (wmf_scan(a.api, 0, &bbox) != wmf_E_None)
        return fail(ImageLoadError::Corrupt, "damaged metafile");
    unsigned int w = 0, h = 0;
    if (wmf_display_size(a.api, &w, &h, kDpi, kDpi) != wmf_E_None)
        return fail(ImageLoadError::Corrupt, "metafile without size");
    ImageLoadResult r;
    if (checkSize(r, w, h, o) != ImageLoadError::None || headerOnly)
        return r;

    std::vector<std::uint8_t> png;
    gd->type = wmf_gd_png;
    gd->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    gd->sink.context = &png;
    gd->sink.function = collect;
    gd->bbox = bbox;
    gd->width = w;
    gd->height = h;
    if (wmf_play(a.api, 0, &bbox) != wmf_E_None)
        return fail(ImageLoadError::Corrupt, "damaged metafile");
    wmf_mem_close(a.api);
    const int fw = r.fullWidth, fh = r.fullHeight;
    r = decodePng(Bytes{png.data(), png.size()}, o, false);
    if (r.error == ImageLoadError::None) {
        r.fullWidth = fw;
        r.fullHeight = fh;
    }
    return r;
}

} // namespace imgload
