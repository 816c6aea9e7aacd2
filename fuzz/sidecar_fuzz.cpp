// A picture's sidecar file with any content: loading it either fills the adjustment or stops
// with the conversion error, never anything else.
#include "engine/adjust.h"
#include "fuzz/fuzz_util.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    flfuzz::WriteInput("photo.ini", data, size);
    TAdjust adjust;
    try {
        if (!adjust.LoadIni(flfuzz::WorkFolder() + "/photo.jpg"))
            std::abort(); // the sidecar exists
        (void)adjust.TextCount();
    } catch (const EConvertError&) {
    } catch (const EIniError&) {
    }
    return 0;
}
