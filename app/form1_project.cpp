// Project commands (New, Open, Save, Save As) and the project file.
// Placeholder until they are built.
#include "app/form1.h"

void TForm1::SnButton16Click(QObject* Sender) {}

void TForm1::NewProjectMenuClick(QObject* Sender) {}

void TForm1::OpenProjectMenuClick(QObject* Sender) {}

bool TForm1::SaveProjectMenuClick(QObject* Sender) { return false; }

bool TForm1::SaveProjectAsMenuClick(QObject* Sender) { return false; }

bool TForm1::LoadProject(const QString& path) { return false; }

bool TForm1::SaveProject(const QString& path) { return false; }

void TForm1::RebuildAlbumViews() {}
