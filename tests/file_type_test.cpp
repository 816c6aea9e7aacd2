// The project file type registered for the user at start: the MIME package, the icon and the
// desktop entry under $XDG_DATA_HOME, their idempotence, the quoting of the program path in Exec,
// a stop at the first write that fails, and a real desktop (gio) finding the type and handing a
// project path to the program.
#include "app/form1.h"
#include "platform/file_type.h"
#include "platform/process_runner.h"
#include "platform/single_instance.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using fltest::RunUntil;


bool Installed(const std::string& tool) { return access(("/usr/bin/" + tool).c_str(), X_OK) == 0; }

// Every file below root with its content and modification time.
struct FileState {
    std::string content;
    fs::file_time_type time;
    bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> Snapshot(const std::string& root)
{
    std::map<std::string, FileState> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file())
            out[it->path().string()] = {fltest::readFile(it->path().string()), it->last_write_time()};
        else if (it->is_directory())
            out[it->path().string() + "/"] = {};
    }
    return out;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FileType : public fltest::FormTest {
protected:
    std::string DataHome() const { return dir.file("data-home"); }
    std::string Package() const { return DataHome() + "/mime/packages/frameloom.xml"; }
    std::string Entry() const { return DataHome() + "/applications/frameloom.desktop"; }
    std::string Icon() const { return DataHome() + "/icons/hicolor/256x256/apps/frameloom.png"; }
};

TEST_F(FileType, StartRegistersTheTypeOnceAndAgainIdentically)
{
    // A default application the user chose for the type stays theirs.
    const std::string defaults = "[Default Applications]\napplication/x-frameloom-project=other.desktop\n";
    fs::create_directories(DataHome() + "/applications");
    dir.write("data-home/applications/mimeapps.list", defaults);
    {
        TForm1 form;
    }
    EXPECT_EQ(fltest::readFile(DataHome() + "/applications/mimeapps.list"), defaults);
    ASSERT_TRUE(fs::is_regular_file(Package()));
    ASSERT_TRUE(fs::is_regular_file(Entry()));
    ASSERT_TRUE(fs::is_regular_file(Icon()));
    const std::string package = fltest::readFile(Package());
    EXPECT_TRUE(Contains(package, "<mime-type type=\"application/x-frameloom-project\">")) << package;
    EXPECT_TRUE(Contains(package, "<glob pattern=\"*.sdz\"/>")) << package;
    EXPECT_TRUE(Contains(package, "<comment>Slidedisc Studeo Project File</comment>")) << package;
    const std::string entry = fltest::readFile(Entry());
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(Contains(entry, "\nExec=" + program + " %f\n")) << entry;
    EXPECT_TRUE(Contains(entry, "\nMimeType=application/x-frameloom-project;\n")) << entry;
    EXPECT_EQ(fltest::readFile(Icon()), fltest::readFile(fltest::dataDir() + "/Skin/icon.png"));
    if (Installed("desktop-file-validate")) {
        EXPECT_TRUE(fltest::spawn({"desktop-file-validate", Entry()}));
    }
    if (Installed("update-mime-database")) {
        EXPECT_TRUE(fs::exists(DataHome() + "/mime/mime.cache"));
    }

    // A second start finds everything in place: no file is written, none is added.
    const auto before = Snapshot(DataHome());
    {
        TForm1 form;
    }
    EXPECT_TRUE(Snapshot(DataHome()) == before);
}

TEST_F(FileType, BadNumberInSettingsRegistersNothing)
{
    dir.write("Config.ini", "[Settings]\nPhotoDuration=abc\n");
    TForm1 form;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(fs::exists(DataHome()));
}

// The program path in Exec: bare when it can be, else quoted with the escapes of the desktop entry
// rules (the quoting rule's backslashes doubled again by the file's string escapes).
TEST_F(FileType, ExecQuotesAndEscapesTheProgramPath)
{
    const struct {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/usr/bin/frameloom", "/usr/bin/frameloom"},
        {"/opt/my app/frameloom", "\"/opt/my app/frameloom\""},
        {"/opt/a\"b/frameloom", "\"/opt/a\\\\\"b/frameloom\""},
        {"/opt/$HOME/frameloom", "\"/opt/\\\\$HOME/frameloom\""},
        {"/opt/it's/frameloom", "\"/opt/it's/frameloom\""},
        {"/opt/back\\slash/frameloom", "\"/opt/back\\\\\\\\slash/frameloom\""},
        {"/opt/`cmd`/frameloom", "\"/opt/\\\\`cmd\\\\`/frameloom\""},
        {"/opt/100%/frameloom", "/opt/100%%/frameloom"},
        {"/opt/100% x/frameloom", "\"/opt/100%% x/frameloom\""},
        {"/opt/new\nline/frameloom", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopExecArgument(c.path), c.exec) << c.path;
        TFileType type = TForm1::ProjectFileType();
        type.ProgramPath = c.path;
        const std::string entry = DesktopEntryText(type);
        if (c.exec.empty()) {
            EXPECT_EQ(entry, "") << c.path;
        } else {
            EXPECT_TRUE(Contains(entry, "\nExec=" + c.exec + " %f\n")) << entry;
        }
    }
}

// The writes stop at the first one that fails; what comes after it is not written.
TEST_F(FileType, StopsAtTheFirstFailedWrite)
{
    TFileType type = TForm1::ProjectFileType();
    type.ProgramPath = "/usr/bin/frameloom";

    // The MIME folder cannot be made (a file stands in its way): nothing after it.
    const std::string a = dir.file("a");
    fs::create_directories(a);
    std::ofstream(a + "/mime").close();
    EXPECT_FALSE(RegisterFileType(type, a));
    EXPECT_FALSE(fs::exists(a + "/icons"));
    EXPECT_FALSE(fs::exists(a + "/applications"));

    // The icon cannot be written: the MIME package stands, the desktop entry is not written.
    const std::string b = dir.file("b");
    fs::create_directories(b + "/icons/hicolor/256x256");
    std::ofstream(b + "/icons/hicolor/256x256/apps").close();
    EXPECT_FALSE(RegisterFileType(type, b));
    EXPECT_TRUE(fs::is_regular_file(b + "/mime/packages/frameloom.xml"));
    EXPECT_FALSE(fs::exists(b + "/applications"));

    // A program path that Exec cannot hold: the entry is not written, no half-written file stays.
    const std::string c = dir.file("c");
    type.ProgramPath = "/opt/new\nline/frameloom";
    EXPECT_FALSE(RegisterFileType(type, c));
    EXPECT_FALSE(fs::exists(c + "/applications/frameloom.desktop"));
    for (const auto& [path, e] : Snapshot(c))
        EXPECT_FALSE(Contains(path, ".new-")) << path;

    // No data folder at all.
    type.ProgramPath = "/usr/bin/frameloom";
    EXPECT_FALSE(RegisterFileType(type, ""));
}

TEST_F(FileType, WriterStaysBelowItsRootAndReplacesLinksNotTheirTargets)
{
    const std::string root = dir.file("root");
    EXPECT_FALSE(WriteClassesRootString(root, "/../outside.txt", "x"));
    EXPECT_FALSE(fs::exists(dir.file("outside.txt")));
    EXPECT_FALSE(WriteClassesRootString("relative", "/x.txt", "x"));

    // A link planted at the target is replaced; the file it pointed to keeps its content.
    dir.write("victim.txt", "keep");
    fs::create_directories(root + "/applications");
    fs::create_symlink(dir.file("victim.txt"), root + "/applications/frameloom.desktop");
    bool changed = false;
    EXPECT_TRUE(WriteClassesRootString(root, "/applications/frameloom.desktop", "entry", &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(fltest::readFile(dir.file("victim.txt")), "keep");
    EXPECT_FALSE(fs::is_symlink(root + "/applications/frameloom.desktop"));
    EXPECT_TRUE(WriteClassesRootString(root, "/applications/frameloom.desktop", "entry", &changed));
    EXPECT_FALSE(changed);
}

// A desktop that follows shared-mime-info finds our type for a ".sdz" file, and our entry for
// the type.
TEST_F(FileType, DesktopNamesTheTypeOfAProjectFile)
{
    if (!Installed("update-mime-database") || !Installed("gio"))
        GTEST_SKIP() << "shared-mime-info or gio not installed";
    TFileType type = TForm1::ProjectFileType();
    ASSERT_TRUE(RegisterFileType(type, DataHome()));
    dir.write("some.sdz", "[Slides]\nCount=0\n");
    TToolRun run({"/usr/bin/gio", "info", "-a", "standard::content-type", dir.file("some.sdz")});
    run.SetEnv("XDG_DATA_HOME", DataHome());
    ASSERT_TRUE(run.Run()) << run.ErrorText();
    EXPECT_TRUE(Contains(run.Output(), "standard::content-type: application/x-frameloom-project")) << run.Output();

    // The desktop entry is the application for the type.
    if (Installed("xdg-mime") && Installed("update-desktop-database")) {
        // xdg-mime splits its folder lists at blanks: a folder without any.
        QTemporaryDir plain(QDir::tempPath() + QStringLiteral("/frameloom-XXXXXX"));
        ASSERT_TRUE(plain.isValid());
        const std::string data = plain.path().toStdString() + "/data";
        ASSERT_TRUE(RegisterFileType(type, data));
        TToolRun query({"/usr/bin/xdg-mime", "query", "default", "application/x-frameloom-project"});
        query.SetEnv("XDG_DATA_HOME", data);
        query.SetEnv("XDG_CONFIG_HOME", plain.path().toStdString() + "/config");
        ASSERT_TRUE(query.Run()) << query.ErrorText();
        EXPECT_EQ(query.Output(), "frameloom.desktop\n");
    }
}

// The desktop opens a project through the entry's Exec: the program, here in a folder whose name
// needs every kind of quoting, gets the path as its project, blanks and quotes included. The
// started copy finds this one running and hands the path over.
TEST_F(FileType, ExecHandsTheProjectToTheProgram)
{
    if (!Installed("gio"))
        GTEST_SKIP() << "gio not installed";
    const std::string folder = dir.file("it's \"odd\" $HOME");
    fs::create_directories(folder);
    const std::string program = folder + "/frame loom";
    fs::create_symlink(std::string(FL_BINARY_DIR) + "/frameloom", program);
    TFileType type = TForm1::ProjectFileType();
    type.ProgramPath = program;
    ASSERT_TRUE(RegisterFileType(type, DataHome()));

    const QString name = QString::fromStdString(dir.file("instance"));
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    std::vector<QString> received;
    QObject::connect(&primary, &TSingleInstance::CommandLineReceived, [&](const QString& t) { received.push_back(t); });

    const std::string project = dir.file("my \"best\" project.sdz");
    dir.write("my \"best\" project.sdz", "[Slides]\nCount=0\n");
    // The started copy writes to its standard error: it gets /dev/null, not a pipe that closes.
    setenv("FRAMELOOM_INSTANCE", name.toUtf8().constData(), 1);
    const bool launched = fltest::spawn({"/usr/bin/gio", "launch", DataHome() + "/applications/frameloom.desktop", project});
    unsetenv("FRAMELOOM_INSTANCE");
    ASSERT_TRUE(launched);
    ASSERT_TRUE(RunUntil([&] { return !received.empty(); }, 20000));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(ProjectPathFromCommandLine(received[0]), QString::fromStdString(project));
}

} // namespace
