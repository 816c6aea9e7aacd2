/*
 * Runs the "Text" window, which edits up to TAdjust::MaxTexts captions on one photo with the
 * caption editor widget. LoadPhoto makes a new editor holding a copy of the record and fills the
 * caption list. A list click, an Add, a Delete or a click in the editor selects a caption, and
 * EditorClickButton loads it into the controls while TextsUpdating is set. Every later control
 * change reaches ApplyControls, which writes the selected caption back and repaints the editor. OK
 * copies the editor's record into Adjust, and every close path goes through done and FormClose,
 * which clear the controls and delete the editor. TextsUpdating is shared by all these steps:
 * while it is true, ApplyControls does nothing.
 */
#include "app/texts_form.h"

#include "platform/font_resolver.h"

#include "app/application.h"
#include "app/text_editor.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "platform/tcolor.h"

#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSlider>
#include <QToolButton>

TTextsForm* TextsForm = nullptr;
// It starts as true, so ApplyControls does nothing until a photo has been loaded.
bool TextsUpdating = true;
std::function<bool(TColor&)> TTextsForm::ColorDialogHook;

namespace {

constexpr int kDesignWidth = 741;
// 664 − 190 = 474, which places the bottom panel directly under ScrollBox1 (height 474). It is
// also the 190 pixels of extra height that the editor gives its window.
constexpr int kBottomHeight = 190;

void PaintSwatch(QPushButton* swatch, const QColor& colour)
{
    // The stylesheet paints the whole button in the colour and draws a lighter border while the
    // button is disabled.
    swatch->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid #808080; }"
                                         "QPushButton:disabled { border: 1px solid #c0c0c0; }")
                              .arg(colour.name()));
}

QLabel* MakeLabel(const QString& text, QWidget* parent, QRect place)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(place);
    return label;
}

} // namespace

TTextsForm::TTextsForm(QWidget* parent) : QDialog(parent)
{
    // Only the first window made becomes the global TextsForm; any later one leaves it unchanged.
    if (!TextsForm)
        TextsForm = this;
    setWindowTitle(QStringLiteral("Text"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kDesignWidth, 664);

    ScrollBox1 = new QWidget(this);
    ScrollBox1->setGeometry(8, 0, 724, 474);
    ScrollBox1->setAutoFillBackground(true);

    BottomPanel = new QWidget(this);
    BottomPanel->setGeometry(0, height() - kBottomHeight, kDesignWidth, kBottomHeight);

    Panel2 = new QWidget(BottomPanel);
    Panel2->setGeometry(0, 0, 560, kBottomHeight);
    ListView1 = new QListWidget(Panel2);
    ListView1->setGeometry(8, 10, 160, 136);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Button3 = new QPushButton(QStringLiteral("Add"), Panel2);
    Button3->setGeometry(8, 152, 76, 28);
    Button4 = new QPushButton(QStringLiteral("Delete"), Panel2);
    Button4->setGeometry(92, 152, 76, 28);

    MakeLabel(QStringLiteral("Font:"), Panel2, QRect(180, 14, 60, 22));
    ComboBox1 = new QComboBox(Panel2);
    ComboBox1->setEditable(true);
    ComboBox1->setGeometry(244, 12, 190, 26);
    ComboBox2 = new QComboBox(Panel2);
    ComboBox2->setEditable(true);
    ComboBox2->setGeometry(440, 12, 60, 26);
    ComboBox2->addItems({QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("12"), QStringLiteral("14"),
                         QStringLiteral("16"), QStringLiteral("18"), QStringLiteral("20"), QStringLiteral("24"),
                         QStringLiteral("28"), QStringLiteral("32"), QStringLiteral("48"), QStringLiteral("72")});
    ComboBox2->setCurrentIndex(0);
    auto styleButton = [this](const QString& text, int x) {
        auto* b = new QToolButton(Panel2);
        b->setText(text);
        b->setCheckable(true);
        b->setGeometry(x, 12, 26, 26);
        QFont f = b->font();
        f.setBold(text == QStringLiteral("B"));
        f.setItalic(text == QStringLiteral("I"));
        f.setUnderline(text == QStringLiteral("U"));
        b->setFont(f);
        return b;
    };
    SpeedButton1 = styleButton(QStringLiteral("B"), 506);
    SpeedButton2 = styleButton(QStringLiteral("I"), 534);
    SpeedButton3 = styleButton(QStringLiteral("U"), 562);
    // Panel2 is widened to 596 after the buttons are placed, so the "U" button (562 to 588) lies
    // inside it.
    Panel2->resize(596, kBottomHeight);

    MakeLabel(QStringLiteral("Text:"), Panel2, QRect(180, 52, 60, 22));
    Edit1 = new QLineEdit(Panel2);
    Edit1->setGeometry(244, 50, 344, 26);

    MakeLabel(QStringLiteral("Color:"), Panel2, QRect(180, 90, 60, 22));
    Panel1 = new QPushButton(Panel2);
    Panel1->setGeometry(244, 90, 48, 22);
    Panel1->setCursor(Qt::PointingHandCursor);
    MakeLabel(QStringLiteral("Shadow:"), Panel2, QRect(306, 90, 60, 22));
    Panel4 = new QPushButton(Panel2);
    Panel4->setGeometry(370, 90, 48, 22);
    Panel4->setCursor(Qt::PointingHandCursor);

    MakeLabel(QStringLiteral("Opacity:"), Panel2, QRect(180, 128, 60, 22));
    TrackBar1 = new QSlider(Qt::Horizontal, Panel2);
    TrackBar1->setGeometry(244, 124, 344, 30);
    TrackBar1->setRange(1, 255);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setValue(255);

    Button1 = new QPushButton(QStringLiteral("OK"), BottomPanel);
    Button1->setGeometry(kDesignWidth - 170, kBottomHeight - 38, 75, 28);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), BottomPanel);
    Button2->setGeometry(kDesignWidth - 87, kBottomHeight - 38, 75, 28);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    // Cancel closes with code 2 and OK with code 1. Both pass through the done override.
    connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(Button4); });
    connect(ListView1, &QListWidget::itemClicked, this, [this] { ListView1Click(ListView1); });
    connect(Panel1, &QPushButton::clicked, this, [this] { Panel1Click(Panel1); });
    connect(Panel4, &QPushButton::clicked, this, [this] { Panel4Click(Panel4); });
    // Each of these signals also fires while the window fills its own controls; TextsUpdating
    // makes those calls do nothing.
    connect(ComboBox1, &QComboBox::currentTextChanged, this, [this] { ApplyControls(); });
    connect(ComboBox2, &QComboBox::currentTextChanged, this, [this] { ApplyControls(); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { ApplyControls(); });
    for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3})
        connect(b, &QToolButton::toggled, this, [this] { ApplyControls(); });
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { ApplyControls(); });

    FormCreate(this);
}

TTextsForm::~TTextsForm()
{
    TextsUpdating = true;
    if (TextsForm == this)
        TextsForm = nullptr;
}

void TTextsForm::FormCreate(QObject* Sender)
{
    // It is left true. LoadPhoto clears it after a photo is loaded, and only then can edits apply.
    TextsUpdating = true;
    FillFontBox(ComboBox1, fontres::FontFamilies());
    ClearControls();
    SetPanel2Enabled(false);
}

void TTextsForm::FillFontBox(QComboBox* box, const QStringList& families)
{
    box->clear();
    box->addItems(families);
    // The second family as at design; with fewer families, what there is.
    if (box->count() > 1)
        box->setCurrentIndex(1);
    else if (box->count() == 1)
        box->setCurrentIndex(0);
}

void TTextsForm::SelectFamily(QComboBox* box, const QString& family)
{
    // An empty family only clears the edit text and leaves the selected row as it was.
    if (family.isEmpty()) {
        box->setEditText(family);
        return;
    }
    int at = box->findText(family, Qt::MatchFixedString); // whole name, any case
    if (at < 0) {
        at = 0;
        // This assumes the list is sorted without regard to case. Example: with "Arial" and
        // "Times" in the list, "Courier" passes "Arial", stops at "Times" and is inserted at row
        // 1.
        while (at < box->count() && box->itemText(at).compare(family, Qt::CaseInsensitive) < 0)
            ++at;
        box->insertItem(at, family);
    }
    box->setCurrentIndex(at);
    // The name as stored, even where the list spells it in another case.
    box->setEditText(family);
}

void TTextsForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The window can be resized by the editor (LoadBitmapA resizes its parent's window), so the
    // controls are kept at the bottom edge.
    BottomPanel->move(0, height() - kBottomHeight);
}

void TTextsForm::SetPanel1Color(TColor c)
{
    panel1Color_ = c;
    PaintSwatch(Panel1, TColorToQColor(c));
}

void TTextsForm::SetPanel4Color(TColor c)
{
    panel4Color_ = c;
    PaintSwatch(Panel4, TColorToQColor(c));
}

void TTextsForm::SetPanel2Enabled(bool all)
{
    for (QWidget* w : Panel2->findChildren<QWidget*>())
        w->setEnabled(all || w == Button3);
}

// The controls as they stand without a caption: empty texts, style up, swatches in the button
// face colour, full opacity.
void TTextsForm::ClearControls()
{
    // The flag is saved and restored, not simply cleared, so calls from blocks that have already
    // set it stay blocked after this returns.
    const bool was = TextsUpdating;
    TextsUpdating = true;
    Edit1->clear();
    for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3})
        b->setChecked(false);
    const QColor face = palette().color(QPalette::Button);
    // The stored colours match the painted face colour, so an edit made before a colour is picked
    // writes that colour.
    panel1Color_ = panel4Color_ = MakeTColor(face.red(), face.green(), face.blue());
    PaintSwatch(Panel1, face);
    PaintSwatch(Panel4, face);
    TrackBar1->setValue(255);
    ComboBox1->setEditText(QString());
    ComboBox2->setEditText(QString());
    TextsUpdating = was;
}

void TTextsForm::LoadPhoto(const QImage& Bitmap, const TAdjust& adjust)
{
    TextsUpdating = true;
    // Each showing gets a new editor, and any previous one is deleted first.
    delete Editor;
    Editor = new TTextEditor(ScrollBox1);
    Editor->OnClickButton = [this](TTextEditor* sender, TText& text) { EditorClickButton(sender, text); };
    Editor->LoadBitmapA(Bitmap, adjust);
    Editor->show();
    ListView1->clear();
    const TAdjust& texts = *Editor->Texts;
    for (int i = 0; i < texts.TextCount(); ++i)
        ListView1->addItem(QString::fromStdString(texts.Texts[size_t(i)].Caption));
    // When there are no captions the controls stay disabled as FormCreate or FormClose left them,
    // and only "Add" can be used.
    if (ListView1->count() > 0)
        SetPanel2Enabled(true);
    // Only from this point can control edits reach the record.
    TextsUpdating = false;
}

void TTextsForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is restored
    // from minimised. Only a show made by the program selects the first caption again.
    if (!event->spontaneous())
        FormShow(this);
}

void TTextsForm::FormShow(QObject* Sender)
{
    if (!Editor || ListView1->count() == 0)
        return;
    SelectRow(0);
    Editor->Selected = 0;
    EditorClickButton(Editor, Editor->Texts->Texts[0]);
}

void TTextsForm::SelectRow(int row)
{
    if (QListWidgetItem* item = ListView1->item(row))
        ListView1->setCurrentItem(item);
}

void TTextsForm::EditorClickButton(QObject* Sender, TText& text)
{
    // An empty caption marks an unused slot, so there is nothing to load.
    if (text.Caption.empty())
        return;
    // Each setter below fires a change signal. With the flag set, ApplyControls ignores them, so
    // it does not write a caption made of controls that are only partly filled.
    TextsUpdating = true;
    Edit1->setText(QString::fromStdString(text.Caption));
    SelectFamily(ComboBox1, text.FName);
    ComboBox2->setEditText(QString::number(text.FSize));
    // FStyle holds bits: 1 is bold, 2 italic and 4 underline, so 5 shows B and U. A value outside
    // 1..7, such as 8, shows no style.
    const bool styled = text.FStyle >= 1 && text.FStyle <= 7;
    SpeedButton1->setChecked(styled && (text.FStyle & 1));
    SpeedButton2->setChecked(styled && (text.FStyle & 2));
    SpeedButton3->setChecked(styled && (text.FStyle & 4));
    SetPanel1Color(text.FColor);
    SetPanel4Color(text.bColor);
    TrackBar1->setValue(text.Trans);
    if (Editor)
        SelectRow(Editor->Selected);
    Edit1->setFocus();
    // The whole text is selected, so typing replaces the caption.
    Edit1->selectAll();
    TextsUpdating = false;
}

void TTextsForm::ApplyControls()
{
    if (TextsUpdating || !Editor || !Editor->Texts || Editor->Selected < 0 || Editor->Selected >= TAdjust::MaxTexts)
        return;
    // The bounds check above keeps s inside the Texts array.
    const int s = Editor->Selected;
    TText& t = Editor->Texts->Texts[size_t(s)];
    if (t.Caption.empty())
        return;
    // Everything is read before anything is stored: a size that is not a number leaves the
    // caption as it was.
    int size = 0;
    try {
        size = StrToInt(ComboBox2->currentText().toStdString());
    } catch (...) {
        ShowException();
        return;
    }
    TText n = t;
    // An emptied text keeps the caption's stored text: an empty one would end the caption list
    // there and hide the captions after it.
    if (!Edit1->text().isEmpty())
        n.Caption = Edit1->text().toStdString();
    n.FName = ComboBox1->currentText();
    n.FSize = size;
    // Example: with B and U checked, FStyle is 1 + 4 = 5.
    n.FStyle = (SpeedButton1->isChecked() ? 1 : 0) + (SpeedButton2->isChecked() ? 2 : 0) +
               (SpeedButton3->isChecked() ? 4 : 0);
    n.FColor = panel1Color_;
    n.bColor = panel4Color_;
    n.Trans = TrackBar1->value();
    // Every apply writes these fixed values, whatever the caption held before.
    n.Rotate = 0;
    n.bX = 2;
    n.bY = 2;
    t = n;
    SelectRow(s);
    // The list row shows the caption's stored text, so emptying Edit1 leaves the old text in the
    // row.
    if (QListWidgetItem* item = ListView1->item(s))
        item->setText(QString::fromStdString(t.Caption));
    Editor->Updata();
}

void TTextsForm::Button3Click(QObject* Sender)
{
    if (!Editor || !Editor->Texts)
        return;
    SetPanel2Enabled(true);
    TAdjust& texts = *Editor->Texts;
    // A caption in the last slot means every slot is in use.
    if (!texts.Texts[TAdjust::MaxTexts - 1].Caption.empty()) {
        ShowMessage(QStringLiteral("Max 10 text"));
        return;
    }
    const int k = texts.TextCount();
    TText& t = texts.Texts[size_t(k)];
    t.Caption = "Enter Your Text";
    // The new caption's top-left is placed 50 pixels up and to the left of the editor's centre;
    // for a 720×480 editor that is (310, 190).
    t.X = Editor->width() / 2 - 50;
    t.Y = Editor->height() / 2 - 50;
    // The flag is set around addItem so that list signals cannot write to any caption.
    TextsUpdating = true;
    ListView1->addItem(QString::fromStdString(t.Caption));
    TextsUpdating = false;
    Editor->Selected = k;
    SelectRow(k);
    Editor->Updata();
    // This loads the new caption into the controls and moves focus to its text, all selected,
    // ready to be overwritten.
    EditorClickButton(Editor, t);
}

void TTextsForm::Button4Click(QObject* Sender)
{
    if (!Editor || !Editor->Texts)
        return;
    QListWidgetItem* current = ListView1->currentItem();
    if (!current || !current->isSelected())
        return;
    const int s = ListView1->row(current);
    // A deletion happens only when the highlighted row is the caption the editor has selected, so
    // the row and the caption are the same one.
    if (s != Editor->Selected)
        return;
    auto& texts = Editor->Texts->Texts;
    for (int i = s; i < TAdjust::MaxTexts - 1; ++i)
        texts[size_t(i)] = texts[size_t(i + 1)];
    texts[TAdjust::MaxTexts - 1].Caption.clear();
    TextsUpdating = true;
    // takeItem hands the item over without freeing it, so it is deleted here.
    delete ListView1->takeItem(s);
    TextsUpdating = false;
    if (ListView1->count() == 0) {
        TextsUpdating = true;
        Editor->Selected = -1;
        SetPanel2Enabled(false);
        ClearControls();
        TextsUpdating = false;
    } else {
        // The controls follow the caption now in the selected place (or the new last one), so
        // the next edit goes to the caption they show.
        const int next = std::min(s, ListView1->count() - 1);
        Editor->Selected = next;
        EditorClickButton(Editor, texts[size_t(next)]);
    }
    Editor->Updata();
}

void TTextsForm::ListView1Click(QObject* Sender)
{
    QListWidgetItem* current = ListView1->currentItem();
    if (!Editor || !current || !current->isSelected())
        return;
    const int row = ListView1->row(current);
    Editor->Selected = row;
    // The list and the record are in step, so row is a valid slot.
    EditorClickButton(Editor, Editor->Texts->Texts[size_t(row)]);
    Editor->Updata();
}

namespace {

bool PickColor(QWidget* owner, TColor& color)
{
    // A hook that returns false means the choice was cancelled, and the colour is left unchanged.
    if (TTextsForm::ColorDialogHook)
        return TTextsForm::ColorDialogHook(color);
    // The dialog returns an invalid colour when it is cancelled, and that is passed on as false.
    const QColor chosen = QColorDialog::getColor(TColorToQColor(color), owner);
    if (!chosen.isValid())
        return false;
    color = MakeTColor(chosen.red(), chosen.green(), chosen.blue());
    return true;
}

} // namespace

void TTextsForm::Panel1Click(QObject* Sender)
{
    TColor c = panel1Color_;
    if (!PickColor(this, c))
        return;
    SetPanel1Color(c);
    // The colour goes into the selected caption straight away, as with the other controls.
    ApplyControls();
}

void TTextsForm::Panel4Click(QObject* Sender)
{
    TColor c = panel4Color_;
    if (!PickColor(this, c))
        return;
    SetPanel4Color(c);
    ApplyControls();
}

void TTextsForm::Button1Click(QObject* Sender)
{
    // The copy is made before done, because done deletes the editor through FormClose.
    if (Editor && Editor->Texts)
        Adjust = *Editor->Texts;
    done(1);
}

// QDialog's reject, which the close box uses, also ends up here, so every way of closing runs
// FormClose.
void TTextsForm::done(int r)
{
    FormClose(this);
    QDialog::done(r);
}

void TTextsForm::FormClose(QObject* Sender)
{
    // The flag is set first, so the signals fired by clearing the controls and the list cannot
    // reach a caption.
    TextsUpdating = true;
    SetPanel2Enabled(false);
    ClearControls();
    ListView1->clear();
    if (Editor) {
        // The callback is cleared before the delete, so the editor no longer holds a call into
        // this window.
        Editor->OnClickButton = nullptr;
        delete Editor;
        Editor = nullptr;
    }
}
