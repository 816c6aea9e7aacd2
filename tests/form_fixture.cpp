#include "tests/form_fixture.h"

#include "app/export_form.h"
#include "app/form1.h"
#include "engine/program_paths.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QImage>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fltest {

void FormTest::SetUp()
{
    SetProgramDataFolder(dataDir());
    setenv("FRAMELOOM_CONFIG_DIR", dir.path().c_str(), 1);
    setenv("FRAMELOOM_HOME", dir.path().c_str(), 1);
    // The settings shipped beside the program: none unless a test puts them at prog/Config.ini,
    // never the build's own.
    setenv("FRAMELOOM_SHIPPED_CONFIG", dir.file("prog/Config.ini").c_str(), 1);
    // One DVD writer holding a blank DVD-R, whose disc is dir/disc.iso; a test may rewrite
    // drives.ini before it makes the main window.
    dir.write("drives.ini", "[Drive0]\nName=Test DVD writer\nWriter=1\nMediaKind=3\nOpen=1\n"
                            "Features=18,19,23,24\nBackingFile=disc.iso\n");
    setenv("FRAMELOOM_PSEUDO_DRIVES", dir.file("drives.ini").c_str(), 1);
    // The main window registers the project file type at start: never in the user's own folders.
    const char* data = std::getenv("XDG_DATA_HOME");
    savedDataHome_ = data ? data : "";
    setenv("XDG_DATA_HOME", dir.file("data-home").c_str(), 1);
    SetMessageHandler([this](const TMessageRequest& r) { return OnMessage(r); });
    // A save that needs a name sees its dialog cancelled (a real dialog would wait forever).
    TForm1::ProjectDialogHook = [](bool, const QString&) { return QString(); };
}

void FormTest::TearDown()
{
    TForm1::ProjectDialogHook = nullptr;
    TForm1::OpenPicturesDialogHook = nullptr;
    TForm1::BrowsePhotoFolderHook = nullptr;
    SetMessageHandler(nullptr);
    unsetenv("FRAMELOOM_CONFIG_DIR");
    unsetenv("FRAMELOOM_HOME");
    unsetenv("FRAMELOOM_SHIPPED_CONFIG");
    unsetenv("FRAMELOOM_PSEUDO_DRIVES");
    setenv("XDG_DATA_HOME", savedDataHome_.c_str(), 1);
}

int FormTest::OnMessage(const TMessageRequest& r)
{
    messages.push_back(r);
    return answer;
}

std::vector<QString> FormTest::Texts() const
{
    std::vector<QString> t;
    for (const auto& m : messages)
        t.push_back(m.text);
    return t;
}

std::string FormTest::SolidPhoto(const std::string& name, const QColor& colour)
{
    const std::string path = dir.file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(colour);
    // The kinds a folder of real photos holds besides JPEG and PNG, written by ImageMagick.
    const QString suffix = QFileInfo(QString::fromStdString(name)).suffix().toLower();
    const std::map<QString, std::string> others = {
        {QStringLiteral("tif"), "TIFF"}, {QStringLiteral("tiff"), "TIFF"}, {QStringLiteral("ppm"), "PPM"}, {QStringLiteral("ico"), "ICO"}};
    if (const auto it = others.find(suffix); it != others.end()) {
        std::ofstream(path, std::ios::binary) << magickBytes(img, it->second);
        return path;
    }
    const char* format = suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? "JPEG" : "PNG";
    EXPECT_TRUE(img.save(QString::fromStdString(path), format)) << name;
    return path;
}

std::unique_ptr<TForm1> FormTest::FormWithDurations(int photo, int trans)
{
    auto form = std::make_unique<TForm1>();
    for (auto& album : form->Builder->Albums) {
        album->PhotoDuration = photo;
        album->TransDuration = trans;
    }
    return form;
}

bool RunExportUntil(TForm1& form, const std::function<bool()>& closeWhen, int limitMs)
{
    bool timedOut = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TExportForm* w = form.ExportForm;
        if (!w->isVisible() || w->Cancelling())
            return;
        const bool late = clock.elapsed() > limitMs;
        timedOut = timedOut || late;
        if (late || closeWhen())
            w->close();
    });
    poll.start(10);
    form.SnButton7Click(form.SnButton7);
    poll.stop();
    return timedOut;
}

} // namespace fltest
