// Parts of the main window that arrive later, as no-ops so that the window's steps stay in place.
#include "app/form1.h"

// Disc writing control: starts the control and lists the writers.
void TForm1::InitBurnEngine() {}

// Adjustment and texts of the menu background.
void TForm1::SpeedButton4Click(QObject* Sender) {}
void TForm1::SpeedButton3Click(QObject* Sender) {}
void TForm1::ShowMenuBackThumb(int index, const TAdjust& adjust) {}
