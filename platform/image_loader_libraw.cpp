// Camera raw files (Canon CRW/CR2, NEF, DNG ...) developed by LibRaw from memory.
#include "platform/image_loader_decoders.h"

#include <algorithm>
#include <condition_variable>
#include <libraw/libraw.h>
#include <memory>
#include <thread>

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

// Stops LibRaw at the time limit or at a cancel. LibRaw looks at its cancel flag between rows
// and clears it when it does, so the flag is set again until the decode returns.
class Watch {
public:
    Watch(LibRaw& raw, const ImageLoadOptions& o)
        : raw_(raw), cancel_(o.cancel), deadline_(decodeDeadline(o)), thread_([this] { run(); })
    {
    }
    ~Watch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Why the decode was stopped; None while it was not.
    ImageLoadError why() const { return why_.load(); }
private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (why_.load() == ImageLoadError::None) {
                if (cancel_ && cancel_->load(std::memory_order_relaxed))
                    why_ = ImageLoadError::Cancelled;
                else if (std::chrono::steady_clock::now() >= deadline_)
                    why_ = ImageLoadError::TimedOut;
            }
            if (why_.load() != ImageLoadError::None)
                raw_.setCancelFlag();
            // A cancel flag cannot wake this thread: it is looked at this often.
            const auto now = std::chrono::steady_clock::now();
            auto until = now + std::chrono::milliseconds(10);
            if (!cancel_ && why_.load() == ImageLoadError::None)
                until = std::min(deadline_, now + std::chrono::seconds(1));
            wake_.wait_until(lock, until);
        }
    }
    LibRaw& raw_;
    const std::atomic<bool>* cancel_;
    const std::chrono::steady_clock::time_point deadline_;
    std::atomic<ImageLoadError> why_{ImageLoadError::None};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// What developing the opened file takes besides the file: the sensor data (one 16-bit sample a
// photosite for a mosaic, four for other raws), LibRaw's picture of four 16-bit samples a pixel and
// a copy of it made while it is developed, its 8-bit output and ours.
std::int64_t needsFor(const LibRaw& raw, bool half)
{
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    const libraw_iparams_t& i = raw.imgdata.idata;
    const std::int64_t sensor = std::int64_t(s.raw_width) * s.raw_height * (i.filters || i.colors == 1 ? 2 : 8);
    const std::int64_t w = half ? (s.width + 1) / 2 : s.width, h = half ? (s.height + 1) / 2 : s.height;
    return sensor + w * h * (8 + 8 + 3 + 4);
}

// Half size when it still covers the caller's box, or when the full size would not fit the
// budget with the file.
bool halfSize(const LibRaw& raw, std::size_t fileBytes, const ImageLoadOptions& o)
{
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    if (o.minWidth > 0 && o.minHeight > 0 && s.width / 2 >= o.minWidth && s.height / 2 >= o.minHeight)
        return true;
    return std::int64_t(fileBytes) + needsFor(raw, false) > kDecodeBudgetBytes;
}

} // namespace

std::int64_t libRawNeeds(const Bytes& b, const ImageLoadOptions& o)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    if (raw->open_buffer(const_cast<std::uint8_t*>(b.data), b.size) != LIBRAW_SUCCESS)
        return -1;
    return needsFor(*raw, halfSize(*raw, b.size, o));
}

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
    p.half_size = halfSize(*raw, b.size, o);

    // A header may state far more samples than the file holds: unpacking them can take minutes.
    const Watch watch(*raw, o);
    auto stop = [&]() -> ImageLoadError {
        if (watch.why() != ImageLoadError::None)
            return watch.why();
        return stopReason(o);
    };
    if (const ImageLoadError why = stop(); why != ImageLoadError::None)
        return stopped(o, why, r.fullWidth, r.fullHeight);
    rc = raw->unpack();
    if (rc == LIBRAW_SUCCESS && stop() == ImageLoadError::None)
        rc = raw->dcraw_process();
    if (const ImageLoadError why = stop(); why != ImageLoadError::None)
        return stopped(o, why, r.fullWidth, r.fullHeight);
    if (rc != LIBRAW_SUCCESS)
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
