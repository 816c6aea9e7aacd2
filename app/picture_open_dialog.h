#pragma once
// The open dialog for photos: several files at once, the picture formats as filter entries, and
// a preview of the picture under the cursor.
#include <QStringList>

class QFileDialog;
class QWidget;

// The filter entries as the dialog shows them, first selected by default.
QStringList PictureFilterEntries();
// Sets up dialog as the photos' open dialog (the preview included).
void SetUpPictureOpenDialog(QFileDialog& dialog);
// Runs the dialog owned by owner; true with the chosen files when confirmed.
bool RunPictureOpenDialog(QWidget* owner, QStringList& files);
