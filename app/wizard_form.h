#pragma once
// The start-up wizard: a small skinned window with the three ways to begin (a new project, an
// existing project, burning a DVD folder or ISO image). For burning it borrows the main window's
// burn options and runs the main window's Start; every close gives the options back.
#include <QDialog>
#include <QPoint>
#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class TForm1;
class TVoreltButton;

class TWizardForm : public QDialog {
    Q_OBJECT
public:
    // Runs FormCreate; an error there (a setting that is not a number) is shown and the window
    // stands all the same.
    explicit TWizardForm(TForm1* owner);
    ~TWizardForm() override;

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void SnButton1Click(QObject* Sender); // "     New Project"
    void SnButton2Click(QObject* Sender); // "     Open Project"
    void SnButton3Click(QObject* Sender); // "   Burn ISO File or DVD Folder"
    void SnButton4Click(QObject* Sender); // "Previous"
    void SnButton7Click(QObject* Sender); // "Start"
    void CheckBox1Click(QObject* Sender);
    void Image11Click(QObject* Sender);
    void Image1MouseDown(QObject* Sender, Qt::MouseButton button, QPoint pos);
    void Image1MouseMove(QObject* Sender, Qt::MouseButtons buttons, QPoint pos);

    // Frame pictures (they drag the window) and the close picture.
    std::array<QLabel*, 10> Frame{};
    TVoreltButton* Image11 = nullptr;
    QStackedWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QPushButton* SnButton1 = nullptr;
    QPushButton* SnButton2 = nullptr;
    QPushButton* SnButton3 = nullptr;
    QCheckBox* CheckBox1 = nullptr; // "Show this window in next time"
    QGroupBox* SnGroupBox1 = nullptr; // "Burn ISO File or DVD Folder"
    QPushButton* SnButton4 = nullptr;
    QPushButton* SnButton7 = nullptr;

    // The main window's burn options are in the wizard now.
    bool HoldsBurnOptions() const;

public slots:
    // Every way of closing (the close picture, Esc, a project chosen) ends here.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReturnBurnOptions();
    TForm1* owner_;
    QPoint dragOrigin_;
    // Where the source row stood on the export page before the wizard borrowed it.
    QWidget* sourceRowParent_ = nullptr;
    QRect sourceRowPlace_;
    bool sourceRowVisible_ = false;
};

// The wizard made at start, while it exists.
extern TWizardForm* WizardForm;
