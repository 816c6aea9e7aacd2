#pragma once
// The erase window: blanks the rewritable disc in the main window's current drive. The erase runs
// in the writing control; its reports come back through TForm1::DVDEngineX1EraseStatus.
#include <QDialog>

class QCheckBox;
class QProgressBar;
class QPushButton;
class TForm1;

class TEraseForm : public QDialog {
    Q_OBJECT
public:
    explicit TEraseForm(TForm1* owner);

    QProgressBar* SnProgressBar1 = nullptr;
    QCheckBox* CheckBox1 = nullptr; // "Quick Erase"
    QPushButton* SnButton1 = nullptr; // "Erase"
    QPushButton* SnButton2 = nullptr; // "Close"

    void FormShow(QObject* Sender);
    void SnButton1Click(QObject* Sender);
    void SnButton2Click(QObject* Sender);
    // False while an erase runs.
    bool FormCloseQuery(QObject* Sender);
    // An erase report of the writing control.
    void EraseStatus(int status, int progress);
    bool Erasing() const;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetControlsEnabled(bool enabled);
    TForm1* owner_;
};
