#pragma once
// Every message the user sees goes through here, so tests can answer it and read it.
#include <QString>
#include <functional>

enum TMsgButton { mbOK = 1, mbYes = 2, mbNo = 4, mbCancel = 8 };
enum class TMsgIcon { None, Information, Warning, Question, Error };

struct TMessageRequest {
    QString title;   // empty for a plain message window (the program's name is shown)
    QString text;
    int buttons = mbOK;
    TMsgIcon icon = TMsgIcon::None;
};

// Shows a modal message on the GUI thread (called from another thread it waits for the answer),
// centred on the window it belongs to (the active modal window, else the active one), and returns the button chosen: one of TMsgButton. Closing the box counts as Cancel, or No,
// or OK, whichever the box offers first in that order.
int MessageBox(const QString& text, const QString& title, int buttons, TMsgIcon icon);
// A plain message window with OK.
void ShowMessage(const QString& text);
// Closes every message box open on the GUI thread; each returns as if its close box was used.
// For a question whose subject has gone (the job it asked about has ended).
void DismissMessageBoxes();

// Replaces the real boxes (tests). The handler runs on the thread that asked. Pass nullptr to restore.
using TMessageHandler = std::function<int(const TMessageRequest&)>;
void SetMessageHandler(TMessageHandler handler);
