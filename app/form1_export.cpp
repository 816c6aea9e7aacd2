// "Burn Disk" page: export types, Start, progress rows.
// Placeholder until the page is built: an empty page and the helpers the rest of the window calls.
#include "app/form1.h"

#include <QLabel>
#include <QVBoxLayout>

void TForm1::CreateExportPage()
{
    auto* layout = new QVBoxLayout(TabSheet3);
    layout->addWidget(new QLabel(QStringLiteral("Burn Disk")), 0, Qt::AlignCenter);
}

void TForm1::ShowExportWorkFolder(const QString& folder) {}

void TForm1::ResetSpeedList() {}

void TForm1::SetupExportPage() {}

void TForm1::SelectFirstExportType(QObject* Sender) {}

void TForm1::BuilderMenuProgress(TSlidedisc* Sender, int Percent) {}

void TForm1::BuilderAlbumProgress(void* Sender, int Album, int Percent) {}

void TForm1::BuilderFolderProgress(TSlidedisc* Sender, int Percent) {}
