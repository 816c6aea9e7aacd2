// The picture loader on any bytes: the size probe, a thumbnail and a full-size load, with the
// program's own limits (its decode memory budget, no pixel cap of its own here). None may crash,
// hang past libFuzzer's time-out or allocate past its memory limit.
#include "fuzz/fuzz_util.h"
#include "platform/image_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = flfuzz::WriteInput("input.pic", data, size);
    int w = 0, h = 0;
    const bool sized = ProbeImageSize(path, w, h);
    if (sized && (w <= 0 || h <= 0))
        std::abort();
    ImageLoadOptions thumb;
    thumb.minWidth = 110;
    thumb.minHeight = 80;
    const ImageLoadResult t = LoadImageFile(path, thumb);
    if (t.ok() && (t.image.width() <= 0 || t.image.format() != QImage::Format_RGB32))
        std::abort();
    (void)LoadImageFile(path, ImageLoadOptions{});
    return 0;
}
