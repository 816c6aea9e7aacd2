// Opening a project file.
//
//   project_bench FILE
//
// Opens FILE through the main window's own open path (reading the file, rebuilding the album
// and photo lists with their thumbnails, the disc usage and the missing-photo report), under
// the offscreen platform unless QT_QPA_PLATFORM says otherwise. Message boxes are answered No
// and printed on stderr.
//
// Prints albums=, photos=, open_ms=, peak_mb=.
//
// Projects to open: bench/gen_project.sh FILE COUNT same|distinct.
#include "app/form1.h"
#include "bench/bench_util.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: project_bench FILE\n");
        return 2;
    }
    flbench::headless();
    QApplication app(argc, argv);

    QTemporaryDir home;
    flbench::unattended(home.path().toLocal8Bit().constData());

    TForm1 form;
    flbench::Stopwatch watch;
    try {
        form.OpenProjectFile(QFile::decodeName(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "open failed: %s\n", e.what());
        return 1;
    }
    const double ms = watch.ms();
    long long photos = 0;
    const int albums = form.Builder->AlbumCount();
    for (int i = 0; i < albums; ++i)
        photos += (long long)form.Builder->Albums[size_t(i)]->Photos.size();
    std::printf("albums=%d\nphotos=%lld\nopen_ms=%.0f\npeak_mb=%.1f\n", albums, photos, ms, flbench::peakRssMb());
    SetMessageHandler(nullptr);
    return 0;
}
