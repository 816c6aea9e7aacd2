#pragma once
// The application object: every exception that escapes an event handler ends here and is shown
// in a plain message window; the program goes on.
#include <QApplication>
#include <exception>

class QString;
class QWidget;
class TSingleInstance;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the exception's message in a plain message window; one of an unknown type shows an
// empty message. Call from inside a catch block, or with a captured exception.
void ShowException(std::exception_ptr error = std::current_exception());

// Moves a window, keeping its size, to the middle of the screen it is on (the primary one before
// it has been shown), frame included when it has one.
void CentreOnScreen(QWidget* window);

// Keeps the command lines later copies hand over until the main window takes them: building it
// shows the start-up message boxes, whose event loops would otherwise pass a hand-over on to
// nobody. TForm1::AttachSingleInstance ends the hold.
void HoldHandOvers(TSingleInstance& instance);

// A later copy's part: hands the command line (argument `typed`, as the user gave it) to the copy
// listening on instanceName. Returns the exit code: 0 when there was nothing to hand over or the
// running copy took it; otherwise the reason is written to standard error and the code is 1.
int HandOverToRunningCopy(const QString& commandLine, const char* typed, const QString& instanceName);
