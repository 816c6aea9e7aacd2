// The main window starting and closing: caption and size, settings read at start, the close
// question, page navigation, and the hand-over from a second start of the program.
#include "app/form1.h"
#include "engine/program_paths.h"
#include "platform/message_box.h"
#include "tests/test_util.h"

#include <QDir>
#include <QStackedWidget>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using fltest::TempDir;

// Points the settings file and the work folder into a fresh temporary folder for one test.
class Form1Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetProgramDataFolder(fltest::dataDir());
        setenv("FRAMELOOM_CONFIG_DIR", dir.path().c_str(), 1);
        setenv("FRAMELOOM_HOME", dir.path().c_str(), 1);
        SetMessageHandler([this](const TMessageRequest& r) {
            messages.push_back(r);
            return answer;
        });
    }
    void TearDown() override
    {
        SetMessageHandler(nullptr);
        unsetenv("FRAMELOOM_CONFIG_DIR");
        unsetenv("FRAMELOOM_HOME");
    }

    TempDir dir;
    std::vector<TMessageRequest> messages;
    int answer = mbOK;
};

TEST_F(Form1Startup, CaptionSizeAndWorkFolder)
{
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Slidedisc Studio "));
    EXPECT_EQ(form.size(), QSize(800, 600));
    EXPECT_TRUE(QDir(QString::fromStdString(dir.file("Slidedisc"))).exists());
    EXPECT_EQ(form.Builder->WorkFolder, dir.file("Slidedisc"));
    EXPECT_TRUE(messages.empty());
}

} // namespace
