// "Add Photos" page: album list, photo list, adding photos, disc usage.
// Placeholder until the page is built: an empty page and the helpers the rest of the window calls.
#include "app/form1.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

void TForm1::CreateAlbumsPage()
{
    auto* layout = new QVBoxLayout(TabSheet1);
    layout->addWidget(new QLabel(QStringLiteral("Add Photos")), 0, Qt::AlignCenter);
}

int TForm1::AlbumListCount() const { return Builder ? Builder->AlbumCount() : 0; }

void TForm1::SetAlbumCaption(int index) {}

void TForm1::RefreshAlbumList() {}

QString TForm1::FormatDuration(int seconds)
{
    auto two = [](int v) { return v < 10 ? QStringLiteral("0") + QString::number(v) : QString::number(v); };
    return two(seconds / 3600) + QStringLiteral(":") + two(seconds % 3600 / 60) + QStringLiteral(":") + two(seconds % 60);
}

void TForm1::UpdateDiscUsage() {}

bool TForm1::AddPhotoFormVisible() const { return false; }

void TForm1::AddPhotoFormEscape() {}
