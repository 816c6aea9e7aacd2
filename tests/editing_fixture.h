#pragma once
// A main window with one album of photos for the editing-window tests, and a way to act inside a
// modal window while it runs.
#include "app/form1.h"
#include "tests/form_fixture.h"

#include <QListWidget>
#include <QTimer>
#include <functional>

namespace fltest {

class EditingTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        answer = mbYes;
        form = FormWithDurations(3, 2);
    }
    void TearDown() override
    {
        form.reset();
        FormTest::TearDown();
    }

    // A w x h picture of four coloured quadrants.
    std::string Photo(const std::string& name, int w = 120, int h = 90)
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(quadrants(w, h).save(QString::fromStdString(path), "PNG"));
        return path;
    }

    // A new album of n photos through the open-dialog add.
    void AddAlbum(int n, int w = 120, int h = 90)
    {
        QStringList files;
        for (int i = 0; i < n; ++i)
            files << QString::fromStdString(Photo("p" + std::to_string(i) + ".png", w, h));
        form->OpenDialog1Files = files;
        ASSERT_TRUE(form->AddPhotosFromDialog(true));
    }

    TSlideLists& Album(int i = 0) { return *form->Builder->Albums[size_t(i)]; }

    // Selects the rows in this order; the last one is the photo the commands act on.
    void SelectPhotos(std::initializer_list<int> rows)
    {
        form->ImageEnMView2->clearSelection();
        for (int r : rows) {
            form->ImageEnMView2->item(r)->setSelected(true);
            form->ImageEnMView2->setCurrentItem(form->ImageEnMView2->item(r), QItemSelectionModel::Select);
        }
    }

    // Runs open (which shows a modal window) and, once the window is up, inside.
    static void WhileModal(const std::function<void()>& open, const std::function<void()>& inside)
    {
        QTimer::singleShot(0, [inside] { inside(); });
        open();
    }

    QImage PhotoItemPicture(int row) const
    {
        return form->ImageEnMView2->item(row)->data(Qt::UserRole + 1).value<QImage>();
    }

    std::unique_ptr<TForm1> form;
};

} // namespace fltest
