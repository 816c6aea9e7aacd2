// The picture loader on any bytes: the size probe, a thumbnail and a full-size load, with the
// program's own limits (its decode memory budget, no pixel cap of its own here). None may crash,
// hang past libFuzzer's time-out or allocate past its memory limit. The memory a load reserves is
// reckoned from the size the loader checked, which the probe reports: a picture that loads is
// never larger than that, and neither is the picture ImageMagick's own ping finds in a GIF (the
// one it would decode, whether or not its data are whole).
#include "fuzz/fuzz_util.h"
#include "platform/image_loader.h"

#include <Magick++.h>
#include <cstring>
#include <mutex>

namespace {

// The first picture of a GIF as ImageMagick pings it, as the loader asks (one picture); false
// when it finds none.
bool magickGifPing(const std::uint8_t* data, std::size_t size, std::int64_t& w, std::int64_t& h)
{
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
    MagickCore::ImageInfo* info = MagickCore::AcquireImageInfo();
    std::strcpy(info->magick, "GIF");
    info->scene = 0;
    info->number_scenes = 1;
    MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
    MagickCore::Image* img = MagickCore::PingBlob(info, data, size, ex);
    const bool found = img && img->columns > 0 && img->rows > 0;
    if (found) {
        w = std::int64_t(img->columns);
        h = std::int64_t(img->rows);
    }
    if (img)
        MagickCore::DestroyImageList(img);
    MagickCore::DestroyExceptionInfo(ex);
    MagickCore::DestroyImageInfo(info);
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = flfuzz::WriteInput("input.pic", data, size);
    int w = 0, h = 0;
    const bool sized = ProbeImageSize(path, w, h);
    flfuzz::Check(!sized || (w > 0 && h > 0));
    // The loader reads a GIF by these six bytes only.
    std::int64_t pw = 0, ph = 0;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0) &&
        magickGifPing(data, size, pw, ph))
        flfuzz::Check(sized && pw <= w && ph <= h);
    const auto withinChecked = [&](const ImageLoadResult& r) {
        return !r.ok() || (sized && r.image.width() <= w && r.image.height() <= h);
    };
    ImageLoadOptions thumb;
    thumb.minWidth = 110;
    thumb.minHeight = 80;
    const ImageLoadResult t = LoadImageFile(path, thumb);
    flfuzz::Check(!t.ok() || (t.image.width() > 0 && t.image.format() == QImage::Format_RGB32));
    flfuzz::Check(withinChecked(t));
    flfuzz::Check(withinChecked(LoadImageFile(path, ImageLoadOptions{})));
    return 0;
}
