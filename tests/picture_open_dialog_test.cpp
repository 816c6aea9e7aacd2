// The photos' open dialog: its filter entries read as their names with each pattern list once,
// the Chinese entry has glyphs to render with, and the preview shows the picture under the cursor.
#include "app/picture_open_dialog.h"
#include "tests/test_util.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QThreadPool>
#include <memory>
#include <gtest/gtest.h>

namespace {

TEST(PictureOpenDialog, FilterEntriesReadAsTheirNames)
{
    QFileDialog dialog;
    SetUpPictureOpenDialog(dialog);
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(combo, nullptr);
    const QStringList entries = PictureFilterEntries();
    ASSERT_EQ(combo->count(), 20);
    ASSERT_EQ(entries.size(), 20);
    for (int i = 0; i < combo->count(); ++i) {
        EXPECT_EQ(combo->itemText(i), entries[i]);
        // One pattern list, in parentheses at the end.
        EXPECT_EQ(combo->itemText(i).count(QLatin1Char('(')), 1) << combo->itemText(i).toStdString();
    }
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->itemText(1), QString::fromUtf8("\xE6\x89\x80\xE6\x9C\x89\xE6\x96\x87\xE4\xBB\xB6 (*.*)"));
    EXPECT_TRUE(combo->itemText(0).startsWith(QStringLiteral("Image Type (*.tif;*.gif;*.jpg;")));
    EXPECT_TRUE(dialog.fileMode() == QFileDialog::ExistingFiles);
    // A font with Chinese glyphs is installed, so "所有文件" renders.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
}

TEST(PictureOpenDialog, PreviewShowsThePictureUnderTheCursor)
{
    fltest::TempDir dir;
    const std::string photo = dir.file("p.png");
    ASSERT_TRUE(fltest::quadrants(400, 300).save(QString::fromStdString(photo)));
    dir.write("notes.txt", "not a picture");

    QFileDialog dialog;
    SetUpPictureOpenDialog(dialog);
    auto* picture = dialog.findChild<QLabel*>(QStringLiteral("PreviewPicture"));
    auto* caption = dialog.findChild<QLabel*>(QStringLiteral("PreviewCaption"));
    ASSERT_TRUE(picture && caption);

    emit dialog.currentChanged(QString::fromStdString(photo));
    // Decoded off the window's thread: nothing is shown until the window's loop runs again.
    EXPECT_TRUE(picture->pixmap().isNull());
    ASSERT_TRUE(fltest::RunUntil([&] { return !picture->pixmap().isNull(); }, 10000));
    const QPixmap shown = picture->pixmap();
    EXPECT_EQ(shown.size(), QSize(200, 150));
    EXPECT_EQ(caption->text(), QStringLiteral("400 x 300"));

    emit dialog.currentChanged(QString::fromStdString(dir.file("notes.txt")));
    EXPECT_TRUE(picture->pixmap().isNull());
    EXPECT_TRUE(caption->text().isEmpty());

    // Only the newest of quick moves is shown, and a dialog closed while a decode runs is safe.
    emit dialog.currentChanged(QString::fromStdString(photo));
    emit dialog.currentChanged(QString::fromStdString(dir.file("notes.txt")));
    fltest::RunUntil([] { return false; }, 300);
    EXPECT_TRUE(picture->pixmap().isNull());
    {
        auto gone = std::make_unique<QFileDialog>();
        SetUpPictureOpenDialog(*gone);
        emit gone->currentChanged(QString::fromStdString(photo));
    }
    QThreadPool::globalInstance()->waitForDone();
    fltest::RunUntil([] { return false; }, 50);
}

} // namespace
