// The settings file as the main window reads it at start (LoadSettings), then the arithmetic the
// values reach at once: the album caption and the disc usage of an album of photos. A file that
// loads must save and load again to the same settings.
#include "app/form1.h"
#include "engine/program_paths.h"
#include "fuzz/fuzz_window.h"
#include "platform/errors.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <unistd.h>

namespace {

TForm1* form = nullptr;

auto Values()
{
    const TSlidedisc& job = *form->Builder;
    return std::make_tuple(job.Albums[0]->PhotoDuration, job.Albums[0]->TransDuration, job.BackColor, job.AudioLoop,
                           job.GetVideoFormat(), job.Fps, job.Cutting, job.Amplitude, job.WorkFolder, form->DvdNumber);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    flfuzz::StartWindowProcess(argc, argv);
    form = new TForm1; // never destroyed, as the application object
    // An album of photos whose caption and disc usage follow the settings.
    TSlideLists& album = *form->Builder->Albums[0];
    const std::string photo = flfuzz::WorkFolder() + "/a.png";
    album.Photos = {photo, photo, photo};
    album.Effects = {"9", "9", "9"};
    for (int i = 0; i < 3; ++i)
        album.Adjusts.AddDefault();
    form->RebuildAlbumViews();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    flfuzz::WriteInput("Config.ini", data, size);
    // A format of 2 or more keeps the one in use, which is NTSC at start.
    form->Builder->SetVideoFormat(0);
    try {
        form->LoadSettings();
    } catch (const EConvertError&) {
        return 0;
    } catch (const EIniError&) {
        return 0;
    }
    form->SetAlbumCaption(0);
    form->UpdateDiscUsage();
    const auto loaded = Values();
    form->SaveSettings();
    try {
        form->LoadSettings();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "saved settings do not load: %s\n", e.what());
        std::abort();
    }
    if (Values() != loaded) {
        std::fprintf(stderr, "settings differ after a save\n");
        std::abort();
    }
    return 0;
}
