#pragma once
// The "Text" window: the up to ten captions of one photo (or of the menu background). The caption
// editor shows and moves them; this window holds the caption list and the controls for text,
// font, size, style, colours and opacity.
#include "engine/adjust.h"

#include <QDialog>
#include <QImage>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QToolButton;
class TTextEditor;

// Set while the window fills its own controls; ApplyControls does nothing meanwhile.
extern bool TextsUpdating;

class TTextsForm : public QDialog {
    Q_OBJECT
public:
    explicit TTextsForm(QWidget* parent = nullptr);
    ~TTextsForm() override;

    // The caption editor of the current showing; null between showings.
    TTextEditor* Editor = nullptr;
    // What OK leaves: a copy of the editor's record.
    TAdjust Adjust;

    QWidget* ScrollBox1 = nullptr;     // carries the editor
    QWidget* BottomPanel = nullptr;    // everything under the photo
    QWidget* Panel2 = nullptr;         // the caption controls
    QPushButton* Button1 = nullptr;    // "OK"
    QPushButton* Button2 = nullptr;    // "Cancel"
    QPushButton* Button3 = nullptr;    // "Add"
    QPushButton* Button4 = nullptr;    // "Delete"
    QListWidget* ListView1 = nullptr;  // one row per caption
    QComboBox* ComboBox1 = nullptr;    // font family
    QComboBox* ComboBox2 = nullptr;    // size
    QToolButton* SpeedButton1 = nullptr; // "B"
    QToolButton* SpeedButton2 = nullptr; // "I"
    QToolButton* SpeedButton3 = nullptr; // "U"
    QLineEdit* Edit1 = nullptr;        // the caption's text
    QPushButton* Panel1 = nullptr;     // text colour swatch
    QPushButton* Panel4 = nullptr;     // shadow colour swatch
    QSlider* TrackBar1 = nullptr;      // opacity 1..255

    // Stands in for the colour dialog when set (tests): gets the current colour, returns true
    // with the chosen one.
    static std::function<bool(TColor& color)> ColorDialogHook;

    void FormCreate(QObject* Sender);
    // Fills the font box with the families and selects the second (the first when there is only
    // one).
    static void FillFontBox(QComboBox* box, const QStringList& families);
    // Makes family the box's current item; a family the list lacks (not installed here, named
    // by a project) is added in its sorted place, so the font in use is always the one selected.
    static void SelectFamily(QComboBox* box, const QString& family);
    // Prepares a showing: a new editor with the photo and a copy of the record.
    void LoadPhoto(const QImage& Bitmap, const TAdjust& adjust);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void EditorClickButton(QObject* Sender, TText& text);
    void ApplyControls();
    void Button1Click(QObject* Sender); // OK
    void Button3Click(QObject* Sender); // Add
    void Button4Click(QObject* Sender); // Delete
    void ListView1Click(QObject* Sender);
    void Panel1Click(QObject* Sender);
    void Panel4Click(QObject* Sender);

    TColor Panel1Color() const { return panel1Color_; }
    TColor Panel4Color() const { return panel4Color_; }
    void SetPanel1Color(TColor c);
    void SetPanel4Color(TColor c);

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetPanel2Enabled(bool all);
    void ClearControls();
    void SelectRow(int row);
    TColor panel1Color_ = 0;
    TColor panel4Color_ = 0;
    bool buttonFace_ = true;
};

// The texts window while it exists (the first one made).
extern TTextsForm* TextsForm;
