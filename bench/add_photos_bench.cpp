// Adding a folder of photos to a new album, thumbnails included.
//
//   add_photos_bench DIR
//
// Runs the main window's own add-from-folder path (listing, sorting, thumbnail decoding, the
// photo list, the progress panel and the message pumping after each photo) on every picture of
// DIR, under the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// Prints photos=, seconds=, photos_per_second=.
//
// A folder like a real photo collection: bench/gen_photos.sh DIR 12 (192 mixed photos).
// A folder of memory bombs (huge PNGs of a few hundred KB, 1 GiB zero files named .jpg):
// bench/gen_bombs.sh DIR. Peak memory: /usr/bin/time -v add_photos_bench DIR.
// A folder of 20 slow 20 MB metafiles, each stopped at the drawing time limit: bench/gen_metafiles.sh DIR.
//
// For comparison, GraphicsMagick over the same files one after another:
//   time (for f in DIR/*.jpg; do gm convert "$f" -thumbnail 110x80 /tmp/t.jpg; done)
#include "app/form1.h"
#include "bench/bench_util.h"
#include "engine/program_paths.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: add_photos_bench DIR\n");
        return 2;
    }
    flbench::headless();
    QApplication app(argc, argv);

    QTemporaryDir home;
    flbench::unattended(home.path().toLocal8Bit().constData());

    TForm1 form;
    flbench::Stopwatch watch;
    const bool added = form.AddPhotosFromFolder(QString::fromLocal8Bit(argv[1]), true);
    const double seconds = watch.ms() / 1000.0;
    const int photos = added ? int(form.Builder->Albums[size_t(form.CurrentAlbum)]->Photos.size()) : 0;
    std::printf("photos=%d\nseconds=%.3f\nphotos_per_second=%.1f\n", photos, seconds,
                seconds > 0 ? photos / seconds : 0.0);
    SetMessageHandler(nullptr);
    return added ? 0 : 1;
}
