// "Edit Menu" page: menu editor and simulated player.
// Placeholder until the page is built: an empty page and the helpers the rest of the window calls.
#include "app/form1.h"

#include "engine/program_paths.h"

#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

void TForm1::CreateMenuPage()
{
    ScrollBox1 = new QScrollArea(TabSheet2);
    ScrollBox1->setGeometry(44, 55, 364, 274);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
}

void TForm1::LoadMenuBackgrounds()
{
    // The first picture of the background folder becomes the menu background.
    const QDir dir(QString::fromStdString(ProgramDataFolder()) + QStringLiteral("/MenuBack"));
    const QStringList pictures = dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                                QStringLiteral("*.png"), QStringLiteral("*.bmp")},
                                               QDir::Files, QDir::Name);
    if (!pictures.isEmpty())
        Builder->MenuBackground = dir.filePath(pictures.first()).toStdString();
}

void TForm1::BuildMenuPreview() {}

void TForm1::RenderMenuEditorBackground() {}

void TForm1::CopyMenuEditorToAlbums() {}

bool TForm1::PlayerOn() const { return false; }

void TForm1::PlayerStop(QObject* Sender) {}
