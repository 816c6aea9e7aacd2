#pragma once
// "Edit Text": the title and font of one menu button, applied to the menu control at every
// change. Not modal, always on top, closed by its close box; one window for the program's run.
#include <QColor>
#include <QDialog>
#include <functional>

class QComboBox;
class QFrame;
class QLineEdit;
class QToolButton;
class TDVDMenu;

class TTextForm : public QDialog {
    Q_OBJECT
public:
    explicit TTextForm(QWidget* parent = nullptr);

    QLineEdit* Edit1 = nullptr;       // the title
    QComboBox* ComboBox1 = nullptr;   // font name (editable)
    QComboBox* ComboBox2 = nullptr;   // size in points (editable)
    QToolButton* SpeedButton1 = nullptr; // "B"
    QToolButton* SpeedButton2 = nullptr; // "I"
    QToolButton* SpeedButton3 = nullptr; // "U"
    QComboBox* ComboBox3 = nullptr;   // character set by its identifier
    QFrame* Panel1 = nullptr;         // colour swatch; a click opens the colour dialog

    int ButtonIndex = 0;  // slot 0..8 of the button being edited
    bool Ready = false;   // changes apply only while true

    // The character sets in list order: identifier and value.
    struct TCharsetName {
        const char* Name;
        int Value;
    };
    static const TCharsetName kCharsets[18];
    // The list index of value; -1 for a value that is none of the 18.
    static int CharsetIndex(int value);

    // Fills the window from slot index of menu and shows it (a window already open is filled again).
    void Open(TDVDMenu* menu, int index);
    // Applies the window to the button and redraws the menu. A size that is not a decimal integer
    // throws EConvertError after the name and charset are applied.
    void ComboBox1Change(QObject* Sender);
    void Panel1Click(QObject* Sender);
    QColor SwatchColor() const;
    void SetSwatchColor(const QColor& colour);

    // Stands in for the colour dialog when set (tests): gets the colour, true when confirmed.
    static std::function<bool(QColor& colour)> ColorDialogHook;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A change from a control: an error is shown, not thrown into Qt.
    void Changed();
    TDVDMenu* menu_ = nullptr;
    QColor swatch_;
};
