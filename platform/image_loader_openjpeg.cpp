// JPEG 2000 (JP2 files and bare J2K codestreams) through OpenJPEG, read from memory.
#include "platform/image_loader_decoders.h"

#include <algorithm>
#include <cstring>
#include <openjpeg.h>

namespace imgload {

namespace {

struct Source {
    const Bytes* bytes;
    OPJ_OFF_T pos = 0;
};

OPJ_SIZE_T readFn(void* out, OPJ_SIZE_T n, void* user)
{
    auto* s = static_cast<Source*>(user);
    const OPJ_OFF_T left = OPJ_OFF_T(s->bytes->size) - s->pos;
    if (left <= 0)
        return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T take = std::min<OPJ_SIZE_T>(n, OPJ_SIZE_T(left));
    std::memcpy(out, s->bytes->data + s->pos, take);
    s->pos += OPJ_OFF_T(take);
    return take;
}

OPJ_OFF_T skipFn(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<Source*>(user);
    const OPJ_OFF_T size = OPJ_OFF_T(s->bytes->size);
    const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(s->pos + n, 0, size);
    const OPJ_OFF_T moved = to - s->pos;
    s->pos = to;
    return moved;
}

OPJ_BOOL seekFn(OPJ_OFF_T to, void* user)
{
    auto* s = static_cast<Source*>(user);
    if (to < 0 || to > OPJ_OFF_T(s->bytes->size))
        return OPJ_FALSE;
    s->pos = to;
    return OPJ_TRUE;
}

void onError(const char* msg, void* user)
{
    auto* text = static_cast<std::string*>(user);
    if (text->empty() && msg) {
        *text = msg;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
            text->pop_back();
    }
}

void quiet(const char*, void*) {}

struct Resources {
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    ~Resources()
    {
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
        if (stream)
            opj_stream_destroy(stream);
    }
};

// Sample of component c at picture pixel (x, y), scaled to 0..255.
struct Plane {
    const opj_image_comp_t* comp;
    int offsetX, offsetY; // picture origin in this component's grid, times the subsampling
    std::int64_t maxValue; // largest sample of the component's precision
    int bias;              // signed samples are moved to unsigned
    int at(int x, int y) const
    {
        const int cx = std::min<int>((x + offsetX) / int(comp->dx) - int(comp->x0), int(comp->w) - 1);
        const int cy = std::min<int>((y + offsetY) / int(comp->dy) - int(comp->y0), int(comp->h) - 1);
        const std::int64_t v = std::int64_t(comp->data[std::size_t(std::max(cy, 0)) * comp->w +
                                                       std::size_t(std::max(cx, 0))]) + bias;
        if (maxValue == 255)
            return int(std::clamp<std::int64_t>(v, 0, 255));
        return int(std::clamp<std::int64_t>((v * 255 + maxValue / 2) / maxValue, 0, 255));
    }
};

} // namespace

ImageLoadResult decodeOpenJpeg(const Bytes& b, Format f, const ImageLoadOptions& o, bool headerOnly)
{
    Resources res;
    std::string error;
    Source src{&b};
    res.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    res.codec = opj_create_decompress(f == Format::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!res.stream || !res.codec)
        return fail(ImageLoadError::Corrupt, "cannot start the JPEG 2000 decoder");
    opj_stream_set_user_data(res.stream, &src, nullptr);
    opj_stream_set_user_data_length(res.stream, b.size);
    opj_stream_set_read_function(res.stream, readFn);
    opj_stream_set_skip_function(res.stream, skipFn);
    opj_stream_set_seek_function(res.stream, seekFn);
    opj_set_error_handler(res.codec, onError, &error);
    opj_set_warning_handler(res.codec, quiet, nullptr);
    opj_set_info_handler(res.codec, quiet, nullptr);

    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(res.codec, &params) || !opj_read_header(res.stream, res.codec, &res.image) || !res.image)
        return fail(ImageLoadError::Corrupt, error.empty() ? "bad JPEG 2000 header" : error);

    const opj_image_t* im = res.image;
    ImageLoadResult r;
    if (checkSize(r, std::int64_t(im->x1) - im->x0, std::int64_t(im->y1) - im->y0, o) != ImageLoadError::None ||
        headerOnly)
        return r;
    if (im->numcomps < 1)
        return fail(ImageLoadError::Corrupt, "JPEG 2000 picture without components");

    if (!opj_decode(res.codec, res.stream, res.image) || !opj_end_decompress(res.codec, res.stream))
        return fail(ImageLoadError::Corrupt, error.empty() ? "damaged JPEG 2000 data" : error);

    const int w = r.fullWidth, h = r.fullHeight;
    const int n = int(im->numcomps);
    // Colour is RGB(A) or sYCC when there are three or more components of equal use; fewer is grey.
    const bool colour = n >= 3;
    const bool ycc = colour && (im->color_space == OPJ_CLRSPC_SYCC || im->color_space == OPJ_CLRSPC_EYCC);
    const bool alpha = (colour && n >= 4) || n == 2;
    Plane planes[4];
    const int used = colour ? (alpha ? 4 : 3) : (alpha ? 2 : 1);
    for (int c = 0; c < used; ++c) {
        const opj_image_comp_t* comp = &im->comps[c];
        if (!comp->data || comp->w == 0 || comp->h == 0 || comp->dx == 0 || comp->dy == 0 || comp->prec == 0 ||
            comp->prec > 31)
            return fail(ImageLoadError::Corrupt, "damaged JPEG 2000 component");
        planes[c] = Plane{comp, int(im->x0), int(im->y0), (std::int64_t(1) << comp->prec) - 1,
                          comp->sgnd ? int(std::int64_t(1) << (comp->prec - 1)) : 0};
    }

    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull())
        return fail(ImageLoadError::TooLarge, "out of memory");
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int rr, gg, bb, a = 255;
            if (colour) {
                rr = planes[0].at(x, y);
                gg = planes[1].at(x, y);
                bb = planes[2].at(x, y);
                if (ycc) {
                    const double yy = rr, cb = gg - 128.0, cr = bb - 128.0;
                    rr = std::clamp(int(yy + 1.402 * cr + 0.5), 0, 255);
                    gg = std::clamp(int(yy - 0.344136 * cb - 0.714136 * cr + 0.5), 0, 255);
                    bb = std::clamp(int(yy + 1.772 * cb + 0.5), 0, 255);
                }
                if (alpha)
                    a = planes[3].at(x, y);
            } else {
                rr = gg = bb = planes[0].at(x, y);
                if (alpha)
                    a = planes[1].at(x, y);
            }
            out[x] = overWhite(std::uint32_t(bb), std::uint32_t(gg), std::uint32_t(rr), std::uint32_t(a));
        }
    }
    r.image = std::move(img);
    return r;
}

} // namespace imgload
