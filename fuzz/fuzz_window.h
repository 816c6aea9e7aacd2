#pragma once
// What the fuzz programs that drive the main window share: one headless application whose
// settings, work folder and file-type registration stay inside the fuzz work folder.
#include "engine/program_paths.h"
#include "fuzz/fuzz_util.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <unistd.h>

namespace flfuzz {

// Sets the process up and makes the red picture "a.png" in the work folder, the current folder
// from then on. The application object is never destroyed: at exit its destructor would run
// after parts of Qt it relies on have gone. It stays reachable, so no leak is reported.
inline void StartWindowProcess(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string& work = WorkFolder();
    setenv("FRAMELOOM_CONFIG_DIR", work.c_str(), 1);
    setenv("FRAMELOOM_HOME", work.c_str(), 1);
    // The window registers the project file type at start: never in the user's own folders.
    setenv("XDG_DATA_HOME", (work + "/data-home").c_str(), 1);
    if (::chdir(work.c_str()) != 0)
        std::abort();
    static QApplication* app = new QApplication(*argc, *argv);
    (void)app;
    SetProgramDataFolder(std::string(FL_BINARY_DIR) + "/Data");
    SetMessageHandler([](const TMessageRequest&) { return int(mbOK); });
    QImage pic(8, 6, QImage::Format_RGB32);
    pic.fill(Qt::red);
    pic.save(QStringLiteral("a.png"));
}

} // namespace flfuzz
