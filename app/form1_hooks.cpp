// Parts of the main window that arrive later, as no-ops so that the window's steps stay in place.
#include "app/form1.h"

// File type registration of ".sdz" for this user.
void TForm1::RegisterProjectFileType() {}

// The start-up wizard (one-shot timer).
void TForm1::Timer4Timer(QObject* Sender) { Timer4->stop(); }

// The "Wizard" button.
void TForm1::SnButton17Click(QObject* Sender) {}

