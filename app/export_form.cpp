// The export window.
#include "app/export_form.h"

#include "app/application.h"
#include "app/form1.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>

TExportForm::TExportForm(TForm1* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      owner_(owner)
{
    setObjectName(QStringLiteral("ExportForm"));
    setWindowTitle(QStringLiteral("Export"));
    setFixedSize(513, 394);
    setModal(true);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(16, 12, 481, 41);
    Label1 = new QLabel(QStringLiteral("Totall Time elapsed:"), Panel1);
    Label1->setGeometry(8, 12, 140, 17);
    Label2 = new QLabel(QStringLiteral("00:00:00"), Panel1);
    Label2->setGeometry(168, 12, 120, 17);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setGeometry(16, 64, 481, 241);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows' box takes the viewport's width (so the bars at the right show) and grows in
    // height with the rows.
    ScrollBox1->setWidgetResizable(true);
    RowsBox = new QWidget;
    RowsBox->setFont(RowFont());
    RowsBox->setAutoFillBackground(true);
    QPalette pal = RowsBox->palette();
    pal.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2)); // 15921906
    RowsBox->setPalette(pal);
    ScrollBox1->setWidget(RowsBox);

    // The rows copy the places of these two.
    Label = new QLabel(RowsBox);
    Label->setGeometry(8, 16, 137, 17);
    Label->hide();
    ProgressBar = new QProgressBar(RowsBox);
    ProgressBar->setGeometry(168, 16, 289, 17);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();

    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setGeometry(312, 336, 89, 33);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    Button2 = new QPushButton(QStringLiteral("Work Folder"), this);
    Button2->setGeometry(408, 336, 89, 33);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
}

void TExportForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        CentreOnScreen(this);
    FormShow(this);
}

void TExportForm::FormShow(QObject* Sender)
{
    Label2->setText(QStringLiteral("00:00:00"));
    // An export that ended before the window opened (a disc write the user declined) shows its
    // finished state, not a running clock with "Cancel".
    if (owner_->ExportOver())
        return;
    Timer1->start();
    Button2->setEnabled(false);
    Button1->setText(QStringLiteral("Cancel"));
}

void TExportForm::Timer1Timer(QObject* Sender) { Label2->setText(owner_->ElapsedTimeText()); }

void TExportForm::Button1Click(QObject* Sender) { close(); }

void TExportForm::reject()
{
    if (cancelling_)
        return; // a second close while the first one waits for the job
    if (FormCloseQuery(this)) {
        Timer1->stop();
        QDialog::reject();
    }
}

void TExportForm::WaitUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    if (!done())
        loop.exec();
}

bool TExportForm::FormCloseQuery(QObject* Sender)
{
    TSlidedisc* job = owner_->Builder.get();
    if (!(job && job->Busy()) && !owner_->EngineWriting)
        return true;
    asking_ = true;
    const int answer =
        MessageBox(QStringLiteral("Do you want to cancel?"), QStringLiteral("Note"), mbYes | mbNo, TMsgIcon::Question);
    asking_ = false;
    if (deferred_) {
        // The export ended while the question was open: there is nothing left to cancel, and the
        // window stays to show how it ended.
        const std::function<void()> show = std::move(deferred_);
        deferred_ = nullptr;
        show();
        return false;
    }
    if (answer != mbYes)
        return false;
    if (!(job && job->Busy()) && !owner_->EngineWriting)
        return false; // ended without a final message (a cancel from elsewhere)

    cancelling_ = true;
    // No disc write and no "All Done!" after the job.
    if (job)
        job->DetachOnDone();
    Timer1->stop();
    Button1->setText(QStringLiteral("Close"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();

    if (job && job->Busy()) {
        job->Cancel();
        // Messages keep running: a done handler that had already begun still finishes.
        WaitUntil([job] { return !job->Busy(); });
        owner_->RemoveCancelledOutput();
    }
    if (owner_->EngineWriting) {
        owner_->CancelDiscWrite();
        WaitUntil([this] { return !owner_->EngineWriting; });
    }

    QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    cancelling_ = false;
    return true;
}

void TExportForm::ShowWhenNotAsking(std::function<void()> show)
{
    if (!asking_) {
        show();
        return;
    }
    deferred_ = std::move(show);
    DismissMessageBoxes();
}

QFont TExportForm::RowFont()
{
    // The rows' labels are 137 pixels wide for texts like "Make DVD Folder... Done": a small
    // dialog font, 8 points at 96 dpi, of Arial's metrics (Liberation Sans here).
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    return font;
}

void TExportForm::Button2Click(QObject* Sender)
{
    if (owner_->Builder)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(owner_->Builder->WorkFolder)));
}

void TExportForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        ApplicationEvents1Minimize(this);
}

void TExportForm::ApplicationEvents1Minimize(QObject* Sender) { owner_->showMinimized(); }
