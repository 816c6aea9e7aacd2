// The settings file and the settings window: what OK, Reset and Cancel write and apply, the
// video format rule, and the work folder that falls back when its folder is gone.
#include "app/form1.h"
#include "app/settings_form.h"
#include "engine/program_paths.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "tests/form_fixture.h"
#include "tests/test_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {


class Settings : public fltest::FormTest {
protected:
    // This suite compares the texts alone.
    int OnMessage(const TMessageRequest& r) override
    {
        messages.push_back(r.text);
        return answer;
    }

    std::string Key(const std::string& key) const
    {
        return TIniFile(dir.file("Config.ini")).ReadString("Settings", key, "<missing>");
    }
    std::string DefaultWork() const { return dir.file("Slidedisc"); }

    std::vector<QString> messages;  // hides the fixture's list of whole requests
};

TEST_F(Settings, OkAppliesAndWritesTheWindowsValues)
{
    dir.write("Config.ini", "[Settings]\nDVDNumber=4\nShowWizard=1\n");
    TForm1 form;
    TSettingForm settings(&form);
    settings.FormShow(&settings);
    EXPECT_EQ(settings.Edit2->text(), QStringLiteral("0")); // the file holds no durations
    EXPECT_EQ(settings.Edit1->text(), QString::fromStdString(DefaultWork()));

    const std::string work = dir.file("work");
    settings.Edit2->setText(QStringLiteral("5"));
    settings.Edit3->setText(QStringLiteral("1"));
    settings.TrackBar1->setValue(-30);
    settings.TrackBar2->setValue(120);
    EXPECT_EQ(settings.Label6->text(), QStringLiteral("-30 pixels"));
    EXPECT_EQ(settings.Label7->text(), QStringLiteral("120 pixels"));
    settings.SetSwatchColor(MakeTColor(255, 0, 0));
    settings.CheckBox1->setChecked(false);
    settings.RadioButton2->setChecked(true);
    settings.Edit1->setText(QString::fromStdString(work));
    settings.Button1Click(settings.Button1);

    EXPECT_EQ(settings.result(), QDialog::Accepted);
    const TSlidedisc& job = *form.Builder;
    for (const auto& album : job.Albums) {
        EXPECT_EQ(album->PhotoDuration, 5);
        EXPECT_EQ(album->TransDuration, 1);
    }
    EXPECT_EQ(job.Cutting, -30);
    EXPECT_EQ(job.Amplitude, 120);
    EXPECT_EQ(job.BackColor, 255);
    EXPECT_FALSE(job.AudioLoop);
    EXPECT_EQ(job.GetVideoFormat(), 1);
    EXPECT_EQ(job.CanvasWidth, 720);
    EXPECT_EQ(job.CanvasHeight, 540);
    EXPECT_EQ(job.Fps, 25);
    EXPECT_EQ(job.WorkFolder, work);
    EXPECT_EQ(job.DvdFolder, work);
    EXPECT_EQ(job.Albums[3]->VideoFile, work + "/album3.mpg");

    const std::pair<const char*, const char*> written[] = {
        {"PhotoDuration", "5"}, {"TransDuration", "1"}, {"BackColor", "255"}, {"Cutting", "-30"},
        {"Amplitude", "120"},   {"AudioLoop", "0"},     {"VideoFormat", "1"}, {"DVDNumber", "4"},
        {"ShowWizard", "1"}};
    for (const auto& [key, value] : written)
        EXPECT_EQ(Key(key), value) << key;
    EXPECT_EQ(Key("WorkFolder"), work);
    EXPECT_TRUE(messages.empty());
}

// OK onto a full disk: the values apply to this run, the message says they were not written, and
// the settings file stays as it was, the wizard's choice with it.
TEST_F(Settings, OkOntoAFullDiskKeepsTheFile)
{
    const std::string file = dir.file("Config.ini");
    dir.write("Config.ini", "[Settings]\nPhotoDuration=4\nDVDNumber=4\nShowWizard=1\n");
    const std::string before = fltest::readFile(file);
    TForm1 form;
    TSettingForm settings(&form);
    settings.FormShow(&settings);
    settings.Edit2->setText(QStringLiteral("5"));
    {
        fltest::FileSizeLimit full(32);
        settings.Button1Click(settings.Button1);
    }
    EXPECT_EQ(messages, std::vector<QString>{QString::fromStdString("Unable to write to " + file)});
    EXPECT_EQ(settings.result(), QDialog::Accepted);
    EXPECT_EQ(form.Builder->Albums[0]->PhotoDuration, 5);
    EXPECT_EQ(fltest::readFile(file), before);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind("Config.ini.", 0), 0u) << "left: " << entry.path();
}

TEST_F(Settings, ResetFillsTheControlsOnlyAndCancelAppliesNothing)
{
    dir.write("Config.ini", "[Settings]\nPhotoDuration=7\nTransDuration=4\nCutting=5\nAmplitude=9\n"
                            "BackColor=65280\nAudioLoop=0\nVideoFormat=1\nWorkFolder=" + dir.path() + "\n");
    const std::string before = fltest::readFile(dir.file("Config.ini"));
    TForm1 form;
    TSettingForm settings(&form);
    settings.FormShow(&settings);
    EXPECT_EQ(settings.Edit2->text(), QStringLiteral("7"));
    EXPECT_TRUE(settings.RadioButton2->isChecked());

    settings.Button3Click(settings.Button3);
    EXPECT_EQ(settings.TrackBar1->value(), 20);
    EXPECT_EQ(settings.TrackBar2->value(), 50);
    EXPECT_EQ(settings.Label6->text(), QStringLiteral("20 pixels"));
    EXPECT_EQ(settings.Edit2->text(), QStringLiteral("3"));
    EXPECT_EQ(settings.Edit3->text(), QStringLiteral("1"));
    EXPECT_EQ(settings.SwatchColor(), 0);
    EXPECT_TRUE(settings.CheckBox1->isChecked());
    EXPECT_EQ(settings.Edit1->text(), QString::fromStdString(DefaultWork()));
    EXPECT_TRUE(settings.RadioButton2->isChecked()); // the format keeps its state

    settings.Button2Click(settings.Button2);
    EXPECT_EQ(settings.result(), QDialog::Rejected);
    const TSlidedisc& job = *form.Builder;
    EXPECT_EQ(job.Albums[0]->PhotoDuration, 7);
    EXPECT_EQ(job.Cutting, 5);
    EXPECT_EQ(job.BackColor, 65280);
    EXPECT_EQ(job.WorkFolder, dir.path());
    EXPECT_EQ(fltest::readFile(dir.file("Config.ini")), before);

    // Showing again reloads from the program's state.
    settings.FormShow(&settings);
    EXPECT_EQ(settings.Edit2->text(), QStringLiteral("7"));
    EXPECT_EQ(settings.TrackBar1->value(), 5);
}

// A duration that is not a number: shown, and the window stays open on that field with every
// change made in it; nothing is applied or written until OK finds numbers.
TEST_F(Settings, OkWithBadDurationKeepsTheWindowOpenOnIt)
{
    const struct {
        const char* photo;
        const char* trans;
        bool photoBad; // which field is wrong (the first one wrong is named)
        const char* message;
    } cases[] = {
        {"abc", "2", true, "'abc' is not a valid integer value"},
        {"9", "x1", false, "'x1' is not a valid integer value"},
        {"", "x1", true, "'' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messages.clear();
        TForm1 form;
        TSettingForm settings(&form);
        settings.show();
        const std::string work = dir.file("chosen");
        std::filesystem::create_directories(work);
        settings.Edit1->setText(QString::fromStdString(work));
        settings.Edit2->setText(QString::fromLatin1(c.photo));
        settings.Edit3->setText(QString::fromLatin1(c.trans));
        settings.TrackBar1->setValue(77);
        settings.CheckBox1->setChecked(true);
        settings.RadioButton2->setChecked(true);
        settings.Button1Click(settings.Button1);

        EXPECT_EQ(messages, std::vector<QString>{QString::fromLatin1(c.message)});
        EXPECT_TRUE(settings.isVisible());
        EXPECT_NE(settings.result(), QDialog::Accepted);
        QLineEdit* bad = c.photoBad ? settings.Edit2 : settings.Edit3;
        EXPECT_EQ(settings.focusWidget(), bad);
        EXPECT_EQ(bad->selectedText(), bad->text());
        // The other changes stand in the window; none is applied or written yet.
        EXPECT_EQ(settings.TrackBar1->value(), 77);
        EXPECT_TRUE(settings.CheckBox1->isChecked());
        EXPECT_TRUE(settings.RadioButton2->isChecked());
        EXPECT_EQ(settings.Edit1->text(), QString::fromStdString(work));
        EXPECT_EQ(form.Builder->Albums[0]->PhotoDuration, 0);
        EXPECT_EQ(form.Builder->Cutting, 0);
        EXPECT_EQ(form.Builder->GetVideoFormat(), 0);
        EXPECT_EQ(form.Builder->WorkFolder, DefaultWork());
        EXPECT_EQ(Key("PhotoDuration"), "<missing>");

        // Mended, OK applies all of it.
        settings.Edit2->setText(QStringLiteral("4"));
        settings.Edit3->setText(QStringLiteral("4"));
        settings.Button1Click(settings.Button1);
        EXPECT_EQ(settings.result(), QDialog::Accepted);
        EXPECT_FALSE(settings.isVisible());
        EXPECT_EQ(form.Builder->Cutting, 77);
        EXPECT_EQ(form.Builder->GetVideoFormat(), 1);
        EXPECT_EQ(form.Builder->WorkFolder, work);
        EXPECT_EQ(Key("Cutting"), "77");
        EXPECT_EQ(messages.size(), 1u);
        std::filesystem::remove(dir.file("Config.ini"));
    }
}

// The work folder chosen in Settings is the one the export page shows and uses, whichever
// export type it shows, and the one the next save of the settings writes, also when it is the
// default folder that stood in for a missing one.
TEST_F(Settings, WorkFolderChosenInSettingsReachesTheExportPage)
{
    const std::string gone = dir.file("gone");
    dir.write("Config.ini", "[Settings]\nWorkFolder=" + gone + "\n");
    const std::string chosen = dir.file("chosen");
    std::filesystem::create_directories(chosen);
    for (const int type : {1, 2}) {
        SCOPED_TRACE(type);
        TForm1 form;
        form.ComboBoxEx1->setCurrentIndex(type);
        for (const std::string& folder : {DefaultWork(), chosen}) {
            TSettingForm settings(&form);
            settings.FormShow(&settings);
            settings.Edit1->setText(QString::fromStdString(folder));
            settings.Button1Click(settings.Button1);
            EXPECT_EQ(form.SnEdit2->text().toStdString(), folder);
            EXPECT_EQ(form.SnEdit3->text().toStdString(), folder);
            EXPECT_EQ(form.Builder->WorkFolder, folder);
            form.SaveSettings();
            EXPECT_EQ(Key("WorkFolder"), folder);
            EXPECT_EQ(form.Builder->WorkFolder, folder);
            EXPECT_EQ(form.SnEdit3->text().toStdString(), folder);
        }
        dir.write("Config.ini", "[Settings]\nWorkFolder=" + gone + "\n");
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(Settings, SaveSettingsWritesTheState)
{
    TForm1 form;
    TSlidedisc& job = *form.Builder;
    job.Albums[0]->PhotoDuration = 6;
    job.Albums[0]->TransDuration = 3;
    job.BackColor = MakeTColor(0, 0, 255);
    job.Cutting = 11;
    job.Amplitude = 22;
    job.AudioLoop = true;
    job.SetVideoFormat(1);
    form.DvdNumber = 12;
    form.SaveSettings();
    const std::pair<const char*, std::string> written[] = {
        {"PhotoDuration", "6"}, {"TransDuration", "3"}, {"BackColor", "16711680"}, {"Cutting", "11"},
        {"Amplitude", "22"},    {"AudioLoop", "1"},     {"VideoFormat", "1"},      {"DVDNumber", "12"},
        {"WorkFolder", DefaultWork()}};
    for (const auto& [key, value] : written)
        EXPECT_EQ(Key(key), value) << key;
}

TEST_F(Settings, VideoFormatRule)
{
    struct Case {
        const char* stored;
        int format, width, height, fps;
        const char* saved;
    };
    // 2 and more: NTSC-sized frames at 30 fps, the stored format stays (NTSC at start).
    const Case cases[] = {{"0", 0, 640, 480, 30, "0"}, {"1", 1, 720, 540, 25, "1"},
                          {"-1", 1, 720, 540, 25, "1"}, {"2", 0, 640, 480, 30, "0"},
                          {"7", 0, 640, 480, 30, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        dir.write("Config.ini", std::string("[Settings]\nVideoFormat=") + c.stored + "\n");
        TForm1 form;
        const TSlidedisc& job = *form.Builder;
        EXPECT_EQ(job.GetVideoFormat(), c.format);
        EXPECT_EQ(job.CanvasWidth, c.width);
        EXPECT_EQ(job.CanvasHeight, c.height);
        EXPECT_EQ(job.Fps, c.fps);
        form.SaveSettings();
        EXPECT_EQ(Key("VideoFormat"), c.saved);
    }
}

// A work folder that no longer exists: the program works in the default folder, and the next
// save keeps the missing folder's name, so it is used again once it is back.
TEST_F(Settings, WorkFolderFallsBackToDefault)
{
    const std::string gone = dir.file("gone");
    dir.write("Config.ini", "[Settings]\nWorkFolder=" + gone + "\n");
    {
        TForm1 form;
        const TSlidedisc& job = *form.Builder;
        EXPECT_EQ(job.WorkFolder, DefaultWork());
        EXPECT_EQ(job.DvdFolder, DefaultWork());
        EXPECT_EQ(job.MenuVideoFile, DefaultWork() + "/menu.mpg");
        EXPECT_EQ(job.Albums[0]->VideoFile, DefaultWork() + "/album0.mpg");
        EXPECT_EQ(BrowseFolder, QString::fromStdString(DefaultWork()));
        form.SaveSettings();
        EXPECT_EQ(Key("WorkFolder"), gone);
        EXPECT_EQ(job.WorkFolder, DefaultWork());
    }
    // A folder chosen since then is written as it is.
    {
        TForm1 form;
        form.Builder->WorkFolder = dir.path();
        form.SaveSettings();
        EXPECT_EQ(Key("WorkFolder"), dir.path());
        EXPECT_EQ(form.Builder->Albums[1]->VideoFile, dir.path() + "/album1.mpg");
    }
    // A relative name is no folder to work in, and a missing key reads "0": neither is kept.
    for (const char* stored : {"WorkFolder=Slidedisc\n", ""}) {
        SCOPED_TRACE(stored);
        dir.write("Config.ini", std::string("[Settings]\n") + stored);
        TForm1 form;
        EXPECT_EQ(form.Builder->WorkFolder, DefaultWork());
        form.SaveSettings();
        EXPECT_EQ(Key("WorkFolder"), DefaultWork());
    }
}

// Settings at the ends of int: the album caption, the disc usage, the settings window's OK and
// Start compute without overflowing (the sanitizer build stops on an overflow).
TEST_F(Settings, ValuesAtTheEndsOfInt)
{
    dir.write("Config.ini", "[Settings]\nPhotoDuration=2147483647\nTransDuration=1\nDVDNumber=2147483647\n"
                            "Cutting=-2147483648\nAmplitude=2147483647\nBackColor=-2147483648\n");
    TForm1 form;
    TSlideLists& album = *form.Builder->Albums[0];
    const std::string photo = dir.file("p.png");
    ASSERT_TRUE(fltest::quadrants(32, 24).save(QString::fromStdString(photo)));
    album.Photos = {photo, photo};
    album.Effects = {"9", "9"};
    album.Adjusts.AddDefault();
    album.Adjusts.AddDefault();
    form.RebuildAlbumViews();
    form.UpdateDiscUsage();
    // 2 x 2147483648 s; 2 x 2147483648 s x 30 frames of 0.02 MB.
    EXPECT_EQ(form.ImageEnMView1->item(0)->text(), QStringLiteral("2 files - 1193046:28:16"));
    EXPECT_EQ(form.SnProgressBar1->toolTip(), QStringLiteral("2516582.40 GB"));
    EXPECT_EQ(form.SnProgressBar1->value(), form.SnProgressBar1->maximum());

    messages.clear();
    {
        TSettingForm settings(&form);
        settings.FormShow(&settings);
        settings.Edit2->setText(QStringLiteral("2147483647"));
        settings.Edit3->setText(QStringLiteral("2147483647"));
        settings.Button1Click(settings.Button1);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(form.ImageEnMView1->item(0)->text(), QStringLiteral("2 files - 2386092:56:28"));
    }

    // Start after the last folder number takes the first free number from 1.
    album.PhotoDuration = 1;
    album.TransDuration = 1;
    form.ComboBoxEx1->setCurrentIndex(1);
    answer = mbYes;
    fltest::RunExportUntil(form, [] { return true; }, 60000);
    EXPECT_EQ(form.DvdNumber, 1);
}

} // namespace
