// The texts window: adding, the ten-caption limit, deleting, Cancel, the window size from the
// frame size, conversion errors, emptied texts, the opacity edit and the font box.
#include "app/text_editor.h"
#include "app/dvd_menu.h"
#include "app/text_form.h"
#include "app/texts_form.h"
#include "platform/font_resolver.h"
#include "platform/ini_file.h"
#include "tests/editing_fixture.h"

#include <QComboBox>
#include <QSet>
#include <cstdlib>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Open runs inside while the texts window opened by SnButton24 is modal; each inside here ends
// with Button1, which keeps the edits, or Button2, which discards them.
class TextsWindow : public fltest::EditingTest {
protected:
    void Open(const std::function<void()>& inside)
    {
        WhileModal([&] { form->SnButton24Click(form->SnButton24); }, inside);
    }
    // The editor's working copy of caption k; the album's adjust only receives it when Button1 is
    // pressed, as the Cancel test shows.
    static TText& Slot(int k) { return TextsForm->Editor->Texts->Texts[size_t(k)]; }
    // A caption at 20, 30 with the given Trans; 255 is the value the opacity slider shows when
    // nothing is selected.
    static TText Named(const char* text, int trans = 255)
    {
        TText t;
        t.Caption = text;
        t.X = 20;
        t.Y = 30;
        t.Trans = trans;
        return t;
    }
};

TEST_F(TextsWindow, AddPlacesANewCaptionInTheMiddleAndOkKeepsIt)
{
    struct Case {
        int format;
        QPoint at;
        int height;
    } cases[] = {{0, {270, 190}, 674}, {1, {310, 220}, 734}};
    // The expected position of a new caption and the window height both depend on the video
    // format: 270, 190 and 674 for format 0, 310, 220 and 734 for format 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        form = FormWithDurations(3, 2);
        form->Builder->SetVideoFormat(c.format);
        AddAlbum(2);
        // Only photo 1 is selected, so the new caption must land in adjust 1 while adjust 0 stays
        // without text.
        SelectPhotos({1});
        bool onlyAdd = false;
        int height = 0;
        Open([&] {
            // Before anything is added, only the add button is usable: the delete button and the
            // text edit are disabled.
            onlyAdd = TextsForm->Button3->isEnabled() && !TextsForm->Button4->isEnabled() && !TextsForm->Edit1->isEnabled();
            height = TextsForm->height();
            TextsForm->Button3->click();
            EXPECT_EQ(TextsForm->Editor->Selected, 0);
            EXPECT_TRUE(TextsForm->Edit1->isEnabled());
            // A new caption starts as "Enter Your Text" and becomes the selected index 0, enabling
            // the text edit.
            EXPECT_EQ(TextsForm->Edit1->text(), QStringLiteral("Enter Your Text"));
            TextsForm->Button1->click();
        });
        EXPECT_TRUE(onlyAdd);
        EXPECT_EQ(height, c.height);
        const TText& t = Album().Adjusts.Get(1).Texts[0];
        EXPECT_EQ(t.Caption, "Enter Your Text");
        EXPECT_EQ(QPoint(t.X, t.Y), c.at);
        EXPECT_TRUE(Album().Adjusts.Get(0).NoText());

        const std::string project = dir.file("t.sdz");
        // Saving the project shows that the caption reaches the file under the Slides0 section.
        ASSERT_TRUE(form->SaveProject(QString::fromStdString(project)));
        const TIniFile ini(project);
        EXPECT_EQ(ini.ReadString("Slides0", "TextCount1TextCaption0", ""), "Enter Your Text");
    }
}

TEST_F(TextsWindow, TenCaptionsAtMost)
{
    AddAlbum(1);
    SelectPhotos({0});
    TAdjust full;
    Open([&] {
        // Ten adds fill every slot without a message.
        for (int i = 0; i < 10; ++i)
            TextsForm->Button3->click();
        EXPECT_TRUE(messages.empty());
        full = *TextsForm->Editor->Texts;
        // The eleventh add leaves the captions and the list's ten rows unchanged and shows exactly
        // one message, "Max 10 text", with no title.
        TextsForm->Button3->click();
        EXPECT_TRUE(*TextsForm->Editor->Texts == full);
        EXPECT_EQ(TextsForm->ListView1->count(), 10);
        TextsForm->Button2->click();
    });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Max 10 text"));
    EXPECT_TRUE(messages[0].title.isEmpty());
}

TEST_F(TextsWindow, DeleteClosesTheGapAndTheControlsFollow)
{
    AddAlbum(1);
    TAdjust& adj = Album().Adjusts.Get(0);
    adj.Texts[0] = Named("zero", 50);
    adj.Texts[1] = Named("one", 100);
    adj.Texts[2] = Named("two", 200);
    SelectPhotos({0});
    Open([&] {
        // Selecting row 1 and calling ListView1Click loads caption "one" into the controls, so
        // TrackBar1 shows its Trans of 100.
        TextsForm->ListView1->setCurrentRow(1);
        TextsForm->ListView1Click(TextsForm->ListView1);
        EXPECT_EQ(TextsForm->TrackBar1->value(), 100);
        TextsForm->Button4->click();
        EXPECT_EQ(TextsForm->ListView1->count(), 2);
        // The delete shifts "two" down into slot 1 and leaves slot 2 empty.
        EXPECT_EQ(Slot(1).Caption, "two");
        EXPECT_TRUE(Slot(2).Caption.empty());
        // The next edit goes to the caption now in place 1 and keeps its own values.
        EXPECT_EQ(TextsForm->Edit1->text(), QStringLiteral("two"));
        // An edit made now must go to the caption in place 1 and keep its own Trans of 200 and its
        // text rather than the deleted caption's values; its FStyle must afterwards be 3.
        TextsForm->SpeedButton2->click();
        EXPECT_EQ(Slot(1).Trans, 200);
        EXPECT_EQ(Slot(1).Caption, "two");
        EXPECT_EQ(Slot(1).FStyle, 3);
        TextsForm->Button1->click();
    });
    EXPECT_EQ(Album().Adjusts.Get(0).TextCount(), 2);
    EXPECT_EQ(Album().Adjusts.Get(0).Texts[1].Caption, "two");
}

TEST_F(TextsWindow, DeletingTheOnlyCaptionClearsTheControls)
{
    AddAlbum(1);
    Album().Adjusts.Get(0).Texts[0] = Named("only");
    SelectPhotos({0});
    Open([&] {
        // After deleting the only caption, every control is reset: add is enabled, delete and the
        // slider are disabled, the text and size are empty and the slider is back at 255.
        TextsForm->Button4->click();
        EXPECT_EQ(TextsForm->ListView1->count(), 0);
        EXPECT_EQ(TextsForm->Editor->Selected, -1);
        EXPECT_TRUE(TextsForm->Button3->isEnabled());
        EXPECT_FALSE(TextsForm->Button4->isEnabled());
        EXPECT_FALSE(TextsForm->TrackBar1->isEnabled());
        EXPECT_TRUE(TextsForm->Edit1->text().isEmpty());
        EXPECT_EQ(TextsForm->TrackBar1->value(), 255);
        EXPECT_TRUE(TextsForm->ComboBox2->currentText().isEmpty());
        TextsForm->Button1->click();
    });
    EXPECT_TRUE(Album().Adjusts.Get(0).NoText());
}

TEST_F(TextsWindow, CancelAfterEditsChangesNothing)
{
    AddAlbum(1);
    Album().Adjusts.Get(0).Texts[0] = Named("keep");
    // Brightness is a field outside the captions, so the comparison below covers the whole adjust,
    // not only the texts.
    Album().Adjusts.Get(0).Brightness = 12;
    const TAdjust before = Album().Adjusts.Get(0);
    SelectPhotos({0});
    Open([&] {
        TextsForm->Edit1->setText(QStringLiteral("changed"));
        TextsForm->TrackBar1->setValue(30);
        TextsForm->Button3->click();
        // Each kind of change is made before cancelling: new text, a new Trans, an added caption
        // and a press on the editor.
        TextsForm->Editor->MouseDown1(5, 5, true);
        TextsForm->Button2->click();
    });
    EXPECT_TRUE(Album().Adjusts.Get(0) == before);
    // Once the window has closed, the form holds no editor any more.
    EXPECT_EQ(TextsForm->Editor, nullptr);
}

TEST_F(TextsWindow, SizeThatIsNotANumberLeavesTheCaption)
{
    AddAlbum(1);
    Album().Adjusts.Get(0).Texts[0] = Named("sized");
    SelectPhotos({0});
    Open([&] {
        const TText before = Slot(0);
        // "abc" is not a number: the caption stays as it was and a message reports the value; "36"
        // is then taken as its FSize.
        TextsForm->ComboBox2->setEditText(QStringLiteral("abc"));
        EXPECT_EQ(Slot(0), before);
        TextsForm->ComboBox2->setEditText(QStringLiteral("36"));
        EXPECT_EQ(Slot(0).FSize, 36);
        TextsForm->Button1->click();
    });
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, QStringLiteral("'abc' is not a valid integer value"));
    EXPECT_EQ(Album().Adjusts.Get(0).Texts[0].FSize, 36);
}

TEST_F(TextsWindow, EmptiedTextDoesNotHideLaterCaptions)
{
    AddAlbum(1);
    TAdjust& adj = Album().Adjusts.Get(0);
    adj.Texts[0] = Named("a");
    adj.Texts[1] = Named("b");
    adj.Texts[2] = Named("c");
    SelectPhotos({0});
    Open([&] {
        TextsForm->ListView1->setCurrentRow(1);
        TextsForm->ListView1Click(TextsForm->ListView1);
        // The middle caption's text is cleared, yet afterwards it still reads "b", the count stays
        // 3 with "c" after it, and the later Trans change to 99 is still applied.
        TextsForm->Edit1->clear();
        TextsForm->TrackBar1->setValue(99); // later edits still reach the caption
        TextsForm->Button1->click();
    });
    const TAdjust& after = Album().Adjusts.Get(0);
    EXPECT_EQ(after.TextCount(), 3);
    EXPECT_EQ(after.Texts[1].Caption, "b");
    EXPECT_EQ(after.Texts[1].Trans, 99);
    EXPECT_EQ(after.Texts[2].Caption, "c");
}

TEST_F(TextsWindow, AnEditResetsTheShadowOffset)
{
    AddAlbum(1);
    TText t = Named("shadow");
    // An edit through the controls, here only Trans 128, turns the shadow offset 5, 5 into 2, 2.
    t.bX = 5;
    t.bY = 5;
    Album().Adjusts.Get(0).Texts[0] = t;
    SelectPhotos({0});
    Open([&] {
        TextsForm->TrackBar1->setValue(128);
        TextsForm->Button1->click();
    });
    const TText& after = Album().Adjusts.Get(0).Texts[0];
    EXPECT_EQ(after.Trans, 128);
    EXPECT_EQ(QPoint(after.bX, after.bY), QPoint(2, 2));
}

TEST_F(TextsWindow, SwatchesTakeTheChosenColour)
{
    AddAlbum(1);
    Album().Adjusts.Get(0).Texts[0] = Named("colour");
    SelectPhotos({0});
    // The static hook answers the colour dialog with 10, 20, 30 and true; it is cleared after use
    // so later tests do not inherit it.
    TTextsForm::ColorDialogHook = [](TColor& c) {
        c = MakeTColor(10, 20, 30);
        return true;
    };
    Open([&] {
        // A click on the swatch asks the hook for a colour and applies it to the selected caption.
        TextsForm->Panel1->click();
        TextsForm->Button1->click();
    });
    TTextsForm::ColorDialogHook = nullptr;
    EXPECT_EQ(Album().Adjusts.Get(0).Texts[0].FColor, MakeTColor(10, 20, 30));
}

// Dragging the lower caption up across the upper one grabs the upper one on the way; the
// controls then show it, so a change made next keeps each caption's own text and font.
TEST_F(TextsWindow, DragAcrossAnotherCaptionThenAnEditKeepsBothWhole)
{
    AddAlbum(1);
    TText upper = Named("upper caption");
    upper.FName = QStringLiteral("Liberation Serif");
    TText lower = Named("lower caption");
    lower.Y = 90;
    lower.FName = QStringLiteral("Liberation Mono");
    Album().Adjusts.Get(0).Texts[0] = upper;
    Album().Adjusts.Get(0).Texts[1] = lower;
    SelectPhotos({0});
    TTextsForm::ColorDialogHook = [](TColor& c) {
        c = MakeTColor(10, 20, 30);
        return true;
    };
    Open([&] {
        TTextEditor* editor = TextsForm->Editor;
        // A press 12, 12 pixels into the lower caption from its top-left selects caption 1.
        QPoint m(lower.X + 12, lower.Y + 12);
        editor->MouseDown1(m.x(), m.y(), true);
        ASSERT_EQ(editor->Selected, 1);
        // The mouse moves up two pixels at a time and stops once the selection changes or it
        // passes the upper caption's Y.
        while (editor->Selected == 1 && m.y() > upper.Y) {
            m.ry() -= 2;
            editor->MouseMove(m.x(), m.y(), true);
        }
        ASSERT_EQ(editor->Selected, 0) << "the drag never reached the upper caption";
        // The controls now show caption 0: its text, its font and list row 0.
        EXPECT_EQ(TextsForm->Edit1->text(), QStringLiteral("upper caption"));
        EXPECT_EQ(TextsForm->ComboBox1->currentText(), QStringLiteral("Liberation Serif"));
        EXPECT_EQ(TextsForm->ListView1->currentRow(), 0);
        if (const char* shots = std::getenv("FL_SHOTS"))
            TextsForm->grab().save(QString::fromLatin1(shots) + "/texts-drag.png");
        // The colour chosen now must go to caption 0 only, while caption 1 keeps its own text,
        // font and colour.
        TextsForm->Panel1->click();
        TextsForm->Button1->click();
    });
    TTextsForm::ColorDialogHook = nullptr;
    const TAdjust& after = Album().Adjusts.Get(0);
    EXPECT_EQ(after.Texts[0].Caption, "upper caption");
    EXPECT_EQ(after.Texts[0].FName, QStringLiteral("Liberation Serif"));
    EXPECT_EQ(after.Texts[0].FColor, MakeTColor(10, 20, 30));
    EXPECT_EQ(after.Texts[1].Caption, "lower caption");
    EXPECT_EQ(after.Texts[1].FName, QStringLiteral("Liberation Mono"));
    EXPECT_EQ(after.Texts[1].FColor, lower.FColor);
}

TEST_F(TextsWindow, FontBoxWithFewFamilies)
{
    QComboBox box;
    const std::pair<QStringList, QString> cases[] = {
        {{}, QString()},
        {{QStringLiteral("One")}, QStringLiteral("One")},
        {{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}, QStringLiteral("Two")},
    };
    for (const auto& [families, chosen] : cases) {
        // With no family the box stays empty; with one, that family is current; with three, the
        // second one is current.
        TTextsForm::FillFontBox(&box, families);
        EXPECT_EQ(box.currentText(), chosen);
    }
}

// Both font lists name each family once (not once per foundry that installed it), and the font
// in use is the selected item, also when this system lacks it.
TEST_F(TextsWindow, FontListsNameEachFamilyOnceWithTheFontInUseSelected)
{
    // Names carrying a bracketed foundry suffix collapse to the bare family and the duplicates
    // merge, so C059 appears once, sorted after Arial.
    EXPECT_EQ(fontres::UniqueFamilies({QStringLiteral("C059 [UKWN]"), QStringLiteral("Arial"),
                                       QStringLiteral("C059 [urw]"), QStringLiteral("DejaVu Sans")}),
              (QStringList{QStringLiteral("Arial"), QStringLiteral("C059"), QStringLiteral("DejaVu Sans")}));

    // QStringList::value(0) gives an empty string when no family is installed.
    const QString installed = fontres::FontFamilies().value(0);
    const QString missing = QStringLiteral("Zz Not Installed Family");
    auto expectOnceWithSelected = [](const QComboBox* box, const QString& family) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        EXPECT_EQ(items.count(family), 1) << family.toStdString();
        // No item may keep a " [" foundry suffix or appear twice, and both the current index and
        // the current text must be the caption's family.
        EXPECT_EQ(items.filter(QStringLiteral(" [")).size(), 0);
        EXPECT_EQ(QSet<QString>(items.begin(), items.end()).size(), items.size());
        EXPECT_EQ(box->currentIndex(), items.indexOf(family)) << family.toStdString();
        EXPECT_EQ(box->currentText(), family);
    };

    AddAlbum(1);
    for (const QString& family : {installed, missing}) {
        SCOPED_TRACE(family.toStdString());
        TText t = Named("Hello");
        t.FName = family;
        Album().Adjusts.Get(0).Texts[0] = t;
        SelectPhotos({0});
        Open([&] {
            // Fills the controls from caption 0 as a click on it in the editor would.
            TextsForm->EditorClickButton(TextsForm->Editor, Slot(0));
            expectOnceWithSelected(TextsForm->ComboBox1, family);
            if (const char* shots = std::getenv("FL_SHOTS"))
                TextsForm->grab().save(QString::fromLatin1(shots) + "/texts.png");
            TextsForm->Button2->click();
        });

        // The DVD menu's text form is checked the same way: button 0 gets the family and a
        // caption, and the double click opens its form.
        form->BuildMenuPreview();
        TDVDMenu& menu = *form->DVDMenu1;
        menu.Fonts[0] = QFont(family, 12);
        menu.Captions[0] = QStringLiteral("One");
        form->DVDMenu1DClickButton(&menu, 0);
        expectOnceWithSelected(form->TextForm->ComboBox1, family);
        if (const char* shots = std::getenv("FL_SHOTS"))
            form->TextForm->grab().save(QString::fromLatin1(shots) + "/textform.png");
        form->TextForm->close();
    }
}

TEST_F(TextsWindow, MenuBackgroundTextsGoToTheSidecar)
{
    // SpeedButton3 opens the texts window for the menu background; the editor is 640 x 480 even
    // though the picture is 200 x 150.
    const std::string back = Photo("menu.png", 200, 150);
    form->Builder->MenuBackground = back;
    WhileModal([&] { form->SpeedButton3Click(nullptr); }, [&] {
        EXPECT_EQ(TextsForm->Editor->size(), QSize(640, 480));
        TextsForm->Button3->click();
        TextsForm->Button1->click();
    });
    EXPECT_EQ(form->Builder->MenuAdjust.Texts[0].Caption, "Enter Your Text");
    TAdjust side;
    // The captions are also written beside the picture, and LoadIni on the picture's path reads
    // them back.
    ASSERT_TRUE(side.LoadIni(back));
    EXPECT_EQ(side.Texts[0].Caption, "Enter Your Text");
}

} // namespace
