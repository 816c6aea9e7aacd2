/*
 * Edits the caption and font of one menu button slot in a non-modal window and writes every change
 * straight back to the menu. Open fills the controls from the slot while Ready is false, so the
 * change signals fired by that filling are ignored; it then sets Ready and shows the window. Each
 * control's change signal goes through Changed to ComboBox1Change, which copies all controls into
 * the slot's font and caption and has the menu redraw. The colour swatch is a plain frame whose
 * left-button release is caught by the event filter and opens the colour picker. Hiding the window
 * clears Ready, and showing it sets Ready again.
 */
#include "app/text_form.h"

#include "app/texts_form.h"
#include "platform/font_resolver.h"

#include "app/application.h"
#include "app/dvd_menu.h"
#include "platform/errors.h"

#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include <algorithm>

std::function<bool(QColor&)> TTextForm::ColorDialogHook;

// The list order fixes the index stored in ComboBox3: Open turns a value into a row with
// CharsetIndex, and ComboBox1Change turns the row back into a value by indexing this table.
const TTextForm::TCharsetName TTextForm::kCharsets[18] = {
    {"ANSI_CHARSET", 0},       {"DEFAULT_CHARSET", 1},     {"SYMBOL_CHARSET", 2},
    {"MAC_CHARSET", 77},       {"SHIFTJIS_CHARSET", 128},  {"HANGEUL_CHARSET", 129},
    {"JOHAB_CHARSET", 130},    {"GB2312_CHARSET", 134},    {"CHINESEBIG5_CHARSET", 136},
    {"GREEK_CHARSET", 161},    {"TURKISH_CHARSET", 162},   {"HEBREW_CHARSET", 177},
    {"ARABIC_CHARSET", 178},   {"BALTIC_CHARSET", 186},    {"RUSSIAN_CHARSET", 204},
    {"THAI_CHARSET", 222},     {"EASTEUROPE_CHARSET", 238}, {"OEM_CHARSET", 255},
};

// A linear search over the table. For example, 204 is found at index 14, while a value not in the
// table, such as 3, returns -1.
int TTextForm::CharsetIndex(int value)
{
    for (int i = 0; i < 18; ++i)
        if (kCharsets[i].Value == value)
            return i;
    return -1;
}

namespace {

QToolButton* StyleButton(QWidget* parent, const QString& text, int left)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setCheckable(true);
    // The buttons sit in one row at y 42, 23 pixels wide and 24 apart (308, 332, 356).
    b->setGeometry(left, 42, 23, 22);
    QFont f = b->font();
    // The label's own letter shows its style, so "B" is drawn bold, "I" italic and "U" underlined.
    f.setBold(text == QLatin1String("B"));
    f.setItalic(text == QLatin1String("I"));
    f.setUnderline(text == QLatin1String("U"));
    b->setFont(f);
    return b;
}

// Selects size in the list of sizes, inserted in its place when the list lacks it, so that the
// open list shows the size in use.
void SelectSize(QComboBox* box, int size)
{
    const QString text = QString::number(size);
    int at = box->findText(text);
    // Example with the list 8, 10 … 48 and size 9: the loop passes "8", stops at "10" (index 1),
    // and "9" is inserted there. A size of 0 or less is never inserted, so at stays -1, nothing is
    // selected and only the edit text shows the number.
    if (at < 0 && size > 0) {
        at = 0;
        while (at < box->count() && box->itemText(at).toInt() < size)
            ++at;
        box->insertItem(at, text);
    }
    box->setCurrentIndex(at);
    // The boxes are editable, so the edit text is set as well as the current index.
    box->setEditText(text);
}

} // namespace

TTextForm::TTextForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Edit Text"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(false);

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(11, 42, 281, 22);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setGeometry(11, 8, 217, 24);
    ComboBox2 = new QComboBox(this);
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->setGeometry(243, 8, 65, 24);
    SpeedButton1 = StyleButton(this, QStringLiteral("B"), 308);
    SpeedButton2 = StyleButton(this, QStringLiteral("I"), 332);
    SpeedButton3 = StyleButton(this, QStringLiteral("U"), 356);
    ComboBox3 = new QComboBox(this);
    // Wide enough for the longest identifier, and the window with it.
    int widest = 0;
    for (const TCharsetName& c : kCharsets)
        widest = std::max(widest, ComboBox3->fontMetrics().horizontalAdvance(QString::fromLatin1(c.Name)));
    QStyleOptionComboBox option;
    option.initFrom(ComboBox3);
    // 97 is the narrowest width allowed. With that width the window is 323 + 97 + 8 = 428, the
    // same as its smallest width, and a wider box widens the window by the same amount.
    const int boxWidth = std::max(97, ComboBox3->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                                          QSize(widest, 24), ComboBox3).width());
    ComboBox3->setGeometry(323, 8, boxWidth, 24);
    setFixedSize(std::max(428, 323 + boxWidth + 8), 72);
    Panel1 = new QFrame(this);
    Panel1->setGeometry(395, 42, 23, 22);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setAutoFillBackground(true);
    Panel1->setCursor(Qt::PointingHandCursor);
    // A QFrame has no click signal, so eventFilter turns a left-button release on the swatch into
    // Panel1Click.
    Panel1->installEventFilter(this);
    SetSwatchColor(Qt::black);

    connect(Edit1, &QLineEdit::textChanged, this, [this] { Changed(); });
    connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { Changed(); });
    connect(ComboBox2, &QComboBox::editTextChanged, this, [this] { Changed(); });
    // The charset box is not editable, so it reports its index and not edit text.
    connect(ComboBox3, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3})
        connect(b, &QToolButton::clicked, this, [this] { Changed(); });
}

QColor TTextForm::SwatchColor() const
{
    return swatch_;
}

void TTextForm::SetSwatchColor(const QColor& colour)
{
    swatch_ = colour;
    QPalette pal = Panel1->palette();
    pal.setColor(QPalette::Window, colour);
    Panel1->setPalette(pal);
}

void TTextForm::Open(TDVDMenu* menu, int index)
{
    // An index outside 0..kSlots-1 or a null menu leaves the window as it was.
    if (!menu || index < 0 || index >= TDVDMenu::kSlots)
        return;
    // While Ready is false, every signal fired below by setText, clear and addItems reaches
    // ComboBox1Change and is ignored, so the slot is not overwritten with half-filled controls.
    Ready = false;
    menu_ = menu;
    const TFont& F = menu->Fonts[size_t(index)];
    Edit1->setText(menu->Captions[size_t(index)]);
    ComboBox1->clear();
    ComboBox2->clear();
    ComboBox3->clear();
    ComboBox1->addItems(fontres::FontFamilies());
    if (ComboBox1->count() > 0)
        TTextsForm::SelectFamily(ComboBox1, F.family());
    for (int size = 8; size <= 48; size += 2)
        ComboBox2->addItem(QString::number(size));
    SelectSize(ComboBox2, F.pointSize());
    for (const TCharsetName& c : kCharsets)
        ComboBox3->addItem(QString::fromLatin1(c.Name));
    // For a charset not in the table this is -1, which leaves no row selected.
    ComboBox3->setCurrentIndex(CharsetIndex(F.Charset));
    // A style with strike-out shows no style at all.
    const bool plain = !F.strikeOut();
    SpeedButton1->setChecked(plain && F.bold());
    SpeedButton2->setChecked(plain && F.italic());
    SpeedButton3->setChecked(plain && F.underline());
    SetSwatchColor(TColorToQColor(F.Color));
    ButtonIndex = index;
    Ready = true;
    show();
    raise();
}

void TTextForm::ComboBox1Change(QObject* Sender)
{
    // ButtonIndex is checked again because it is a public field that can hold any value.
    if (!Ready || !menu_ || ButtonIndex < 0 || ButtonIndex >= TDVDMenu::kSlots)
        return;
    TFont& F = menu_->Fonts[size_t(ButtonIndex)];
    F.setFamily(ComboBox1->currentText());
    // No identifier selected (a set none of the 18): the font keeps its own.
    const int charset = ComboBox3->currentIndex();
    if (charset >= 0 && charset < 18)
        F.Charset = kCharsets[charset].Value;
    const int size = StrToInt(ComboBox2->currentText().toStdString());
    // A size of 0 or less keeps the font's current point size.
    if (size > 0)
        F.setPointSize(size);
    F.Color = QRgbToTColor(swatch_.rgb());
    F.setBold(SpeedButton1->isChecked());
    F.setItalic(SpeedButton2->isChecked());
    F.setUnderline(SpeedButton3->isChecked());
    // Strike-out is always cleared, so after an edit the B/I/U buttons match the stored style.
    F.setStrikeOut(false);
    menu_->Captions[size_t(ButtonIndex)] = Edit1->text();
    menu_->RefreshMenu();
}

void TTextForm::Changed()
{
    try {
        // ComboBox1Change can throw, for example when the size is not an integer, and the
        // exception must not pass out of a Qt slot.
        ComboBox1Change(this);
    } catch (...) {
        ShowException();
    }
}

void TTextForm::Panel1Click(QObject* Sender)
{
    QColor colour = swatch_;
    bool ok;
    // With no hook the dialog returns an invalid colour when it is cancelled, and that is taken as
    // no choice.
    if (ColorDialogHook) {
        ok = ColorDialogHook(colour);
    } else {
        colour = QColorDialog::getColor(swatch_, this);
        ok = colour.isValid();
    }
    if (!ok)
        return;
    SetSwatchColor(colour);
    Changed();
}

bool TTextForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Panel1 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Panel1Click(Panel1);
        // The release is consumed here, so the frame does not also handle it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TTextForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Open already sets Ready; this also covers a window shown again after it was hidden without
    // going through Open.
    Ready = true;
}

void TTextForm::hideEvent(QHideEvent* event)
{
    Ready = false;
    QDialog::hideEvent(event);
}
