#pragma once
// The export window: one progress row per step of the job, the time elapsed since Start, and
// "Cancel" (later "Close") and "Work Folder". The main window owns and fills the rows; closing
// the window while work runs asks whether to cancel it.
#include <QDialog>
#include <QFont>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class TForm1;

class TExportForm : public QDialog {
    Q_OBJECT
public:
    explicit TExportForm(TForm1* owner);

    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;            // "Totall Time elapsed:"
    QLabel* Label2 = nullptr;            // elapsed time
    QScrollArea* ScrollBox1 = nullptr;
    QWidget* RowsBox = nullptr;          // the scrolled area the rows stand in
    QLabel* Label = nullptr;             // template of a row's label (hidden)
    QProgressBar* ProgressBar = nullptr; // template of a row's bar (hidden)
    QPushButton* Button1 = nullptr;      // "Cancel" / "Close"
    QPushButton* Button2 = nullptr;      // "Work Folder"
    QTimer* Timer1 = nullptr;            // elapsed time, every second

    void FormShow(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Button1Click(QObject* Sender);
    // True when the window may close; cancels running work after the user agrees.
    bool FormCloseQuery(QObject* Sender);
    void Button2Click(QObject* Sender);
    void ApplicationEvents1Minimize(QObject* Sender);

    // The close question's wait for the job is running (tests).
    bool Cancelling() const { return cancelling_; }
    // The export's final message. While "Do you want to cancel?" is open it waits: the question,
    // whose job has ended, is closed first, and the message follows it.
    void ShowWhenNotAsking(std::function<void()> show);
    // The font of the progress rows: each row's longest text fits its label.
    static QFont RowFont();

public slots:
    // Esc, the close box and Button1 all come here.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Runs the event loop until done() holds.
    void WaitUntil(const std::function<bool()>& done);
    TForm1* owner_;
    bool cancelling_ = false;
    bool asking_ = false;
    std::function<void()> deferred_;
};
