// Camera raw files (Canon CRW/CR2, NEF, DNG ...) developed by LibRaw from memory.
#include "platform/image_loader_decoders.h"

#include <libraw/libraw.h>
#include <memory>

namespace imgload {

namespace {

struct DataErrors {
    int count = 0;
};

void onDataError(void* data, const char*, const int)
{
    static_cast<DataErrors*>(data)->count++;
}

struct MemImage {
    libraw_processed_image_t* p = nullptr;
    ~MemImage()
    {
        if (p)
            LibRaw::dcraw_clear_mem(p);
    }
};

} // namespace

ImageLoadResult decodeLibRaw(const Bytes& b, const ImageLoadOptions& o, bool headerOnly)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    DataErrors errors;
    raw->set_dataerror_handler(onDataError, &errors);
    int rc = raw->open_buffer(const_cast<std::uint8_t*>(b.data), b.size);
    if (rc == LIBRAW_FILE_UNSUPPORTED)
        return fail(ImageLoadError::Unsupported, libraw_strerror(rc));
    if (rc != LIBRAW_SUCCESS)
        return fail(rc == LIBRAW_UNSUFFICIENT_MEMORY || rc == LIBRAW_TOO_BIG ? ImageLoadError::TooLarge
                                                                           : ImageLoadError::Corrupt,
                    libraw_strerror(rc));
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    ImageLoadResult r;
    // The sensor data is held whole while it is developed: it counts against the limit too.
    if (checkSize(r, s.raw_width, s.raw_height, o) != ImageLoadError::None)
        return r;
    r = ImageLoadResult();
    // As stored, not turned: the user's own rotation turns pictures, as for every other format.
    if (checkSize(r, s.width, s.height, o) != ImageLoadError::None || headerOnly)
        return r;

    libraw_output_params_t& p = raw->imgdata.params;
    p.output_bps = 8;
    p.use_camera_wb = 1;
    p.user_flip = 0;
    p.half_size = o.minWidth > 0 && o.minHeight > 0 && s.width / 2 >= o.minWidth && s.height / 2 >= o.minHeight;

    if ((rc = raw->unpack()) != LIBRAW_SUCCESS || (rc = raw->dcraw_process()) != LIBRAW_SUCCESS)
        return fail(rc == LIBRAW_UNSUFFICIENT_MEMORY ? ImageLoadError::TooLarge : ImageLoadError::Corrupt,
                    libraw_strerror(rc));
    // Missing or damaged sensor data is filled in silently by LibRaw; such a photo is skipped.
    if (errors.count > 0)
        return fail(ImageLoadError::Corrupt, "damaged or truncated raw data");
    MemImage mem;
    mem.p = raw->dcraw_make_mem_image(&rc);
    if (!mem.p || rc != LIBRAW_SUCCESS)
        return fail(ImageLoadError::Corrupt, libraw_strerror(rc));
    const libraw_processed_image_t* m = mem.p;
    if (m->type != LIBRAW_IMAGE_BITMAP || m->bits != 8 || (m->colors != 3 && m->colors != 1) ||
        std::size_t(m->width) * m->height * m->colors > m->data_size)
        return fail(ImageLoadError::Corrupt, "unexpected developed raw layout");

    QImage img(m->width, m->height, QImage::Format_RGB32);
    if (img.isNull())
        return fail(ImageLoadError::TooLarge, "out of memory");
    for (int y = 0; y < m->height; ++y) {
        const std::uint8_t* in = m->data + std::size_t(y) * m->width * m->colors;
        auto* out = reinterpret_cast<std::uint32_t*>(img.scanLine(y));
        for (int x = 0; x < m->width; ++x, in += m->colors) {
            const std::uint32_t rr = in[0], gg = in[m->colors == 3 ? 1 : 0], bb = in[m->colors == 3 ? 2 : 0];
            out[x] = 0xFF000000u | (rr << 16) | (gg << 8) | bb;
        }
    }
    r.image = std::move(img);
    return r;
}

} // namespace imgload
