// The project loader on any file, inside a headless main window. A file that loads must save
// and load again to the same albums: what a load holds is what a save writes. Photos and music
// named "a.png", "b.png" and "m.mp3" exist (relative to the work folder), so seeds can reach the
// per-photo keys.
#include "app/form1.h"
#include "engine/program_paths.h"
#include "fuzz/fuzz_window.h"
#include "platform/errors.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

TForm1* form = nullptr;

struct AlbumState {
    std::vector<std::string> photos, effects, audios;
    std::vector<TAdjust> adjusts;
    int index = 0;
    std::string title;
    bool operator==(const AlbumState&) const = default;
};

std::vector<AlbumState> State()
{
    // Only the leading albums with photos are the project: a save writes just those.
    std::vector<AlbumState> all;
    const int count = form->Builder->AlbumCount();
    for (int i = 0; i < count; ++i) {
        const auto& a = form->Builder->Albums[size_t(i)];
        AlbumState s{a->Photos, a->Effects, a->Audios, {}, a->Index, a->ThumbText};
        for (int j = 0; j < a->Adjusts.Count(); ++j)
            s.adjusts.push_back(a->Adjusts.Get(j));
        all.push_back(std::move(s));
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    flfuzz::StartWindowProcess(argc, argv);
    QImage pic(8, 6, QImage::Format_RGB32);
    pic.fill(Qt::blue);
    pic.save(QStringLiteral("b.png"));
    flfuzz::WriteInput("m.mp3", reinterpret_cast<const std::uint8_t*>("ID3"), 3);
    form = new TForm1; // never destroyed, as the application object
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = flfuzz::WriteInput("input.sdz", data, size);
    try {
        if (!form->LoadProject(QString::fromStdString(path)))
            return 0;
    } catch (const EConvertError&) {
        return 0;
    } catch (const EIniError&) {
        return 0;
    }
    if (form->Builder->AlbumCount() == 0)
        return 0;
    const std::vector<AlbumState> loaded = State();
    const std::string saved = flfuzz::WorkFolder() + "/saved.sdz";
    form->BuildMenuPreview();
    if (!form->SaveProject(QString::fromStdString(saved)))
        std::abort();
    if (!form->LoadProject(QString::fromStdString(saved)))
        std::abort();
    const std::vector<AlbumState> again = State();
    if (again.size() != loaded.size()) {
        std::fprintf(stderr, "%zu albums loaded, %zu after save\n", loaded.size(), again.size());
        std::abort();
    }
    for (size_t i = 0; i < again.size(); ++i)
        if (!(again[i] == loaded[i])) {
            const AlbumState &a = loaded[i], &b = again[i];
            std::fprintf(stderr, "album %zu differs after save: photos %d effects %d audios %d adjusts %d index %d title %d\n", i,
                         a.photos != b.photos, a.effects != b.effects, a.audios != b.audios, !(a.adjusts == b.adjusts),
                         a.index != b.index, a.title != b.title);
            std::abort();
        }
    return 0;
}
