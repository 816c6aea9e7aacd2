// The start-up wizard: three ways to begin, and the burn page that borrows the main window's
// burn options.
#include "app/wizard_form.h"

#include "app/app_paths.h"
#include "app/application.h"
#include "app/form1.h"
#include "engine/program_paths.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/ui/vorelt_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <algorithm>

TWizardForm* WizardForm = nullptr;

namespace {

constexpr int kWidth = 740;
constexpr int kHeight = 430;
constexpr int kBand = 40;  // title band
constexpr int kSide = 6;   // left and right frame
constexpr int kBottom = 8; // bottom frame

const char* const kBandStyle = "background: qlineargradient(x1:0, y1:0, x2:0, y2:1.45, stop:0 #3f77a8, stop:1 #234b72);";
const char* const kSideStyle = "background: #22476c;";
const char* const kBottomStyle = "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #22476c, stop:1 #183654);";

QPushButton* MakeButton(const QString& caption, QWidget* parent, QRect place)
{
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(place);
    return b;
}

// Writes ShowWizard into the settings file; a file that cannot be written is not reported.
void WriteShowWizard(bool show)
{
    try {
        TIniFile ini = OpenSettingsToSave();
        ini.WriteString("Settings", "ShowWizard", show ? "1" : "0");
        ini.UpdateFile();
    } catch (const EIniError&) {
    }
}

} // namespace

TWizardForm::TWizardForm(TForm1* owner) : QDialog(owner), owner_(owner)
{
    if (!WizardForm)
        WizardForm = this;
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Slidedisc Studio "));
    setFixedSize(kWidth, kHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
    setPalette(pal);
    setAutoFillBackground(true);

    // The frame: a title band over the top, thin sides and a foot; every piece drags the window.
    const int sideH = (kHeight - kBand - kBottom) / 2;
    const QRect places[10] = {
        QRect(0, 0, 240, kBand),                                  // top-left, with the title
        QRect(240, 0, kWidth - 300, kBand),                       // top
        QRect(kWidth - 60, 0, 60, kBand),                         // top-right
        QRect(0, kBand, kSide, sideH),                            // left, upper
        QRect(0, kBand + sideH, kSide, kHeight - kBand - kBottom - sideH), // left, lower
        QRect(kWidth - kSide, kBand, kSide, sideH),               // right, upper
        QRect(kWidth - kSide, kBand + sideH, kSide, kHeight - kBand - kBottom - sideH), // right, lower
        QRect(0, kHeight - kBottom, 40, kBottom),                 // bottom-left
        QRect(40, kHeight - kBottom, kWidth - 80, kBottom),       // bottom
        QRect(kWidth - 40, kHeight - kBottom, 40, kBottom),       // bottom-right
    };
    for (int i = 0; i < 10; ++i) {
        auto* piece = new QLabel(this);
        piece->setGeometry(places[i]);
        piece->setStyleSheet(QString::fromLatin1(i < 3 ? kBandStyle : i < 7 ? kSideStyle : kBottomStyle));
        piece->installEventFilter(this);
        Frame[size_t(i)] = piece;
    }
    Frame[0]->setText(QStringLiteral("Slidedisc Studio"));
    Frame[0]->setStyleSheet(QString::fromLatin1(kBandStyle) +
                            QStringLiteral(" color: #eef3f9; font-weight: bold; font-size: 15px; padding-left: 16px;"));

    Image11 = new TVoreltButton(this);
    Image11->setLoadAllPicture(QString::fromStdString(ProgramDataFolder()) + QStringLiteral("/Skin/btn_close1.bmp"));
    Image11->move(kWidth - 36, 9);
    Image11->setCursor(Qt::PointingHandCursor);
    Image11->setEnabled(true);
    Image11->raise();
    connect(Image11, &TVoreltButton::OnClick, this, [this](QObject* s) { Image11Click(s); });

    PageControl1 = new QStackedWidget(this);
    PageControl1->setGeometry(kSide, kBand, kWidth - 2 * kSide, kHeight - kBand - kBottom);
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    PageControl1->addWidget(TabSheet1);
    PageControl1->addWidget(TabSheet2);
    const int pageW = kWidth - 2 * kSide;

    // Page 0: the three ways to begin.
    const int buttonW = 320;
    const int left = (pageW - buttonW) / 2;
    SnButton1 = MakeButton(QStringLiteral("     New Project"), TabSheet1, QRect(left, 50, buttonW, 56));
    SnButton2 = MakeButton(QStringLiteral("     Open Project"), TabSheet1, QRect(left, 130, buttonW, 56));
    SnButton3 = MakeButton(QStringLiteral("   Burn ISO File or DVD Folder"), TabSheet1, QRect(left, 210, buttonW, 56));
    for (QPushButton* b : {SnButton1, SnButton2, SnButton3}) {
        QFont f = b->font();
        f.setPointSize(f.pointSize() + 3);
        f.setBold(true);
        b->setFont(f);
        b->setCursor(Qt::PointingHandCursor);
    }
    CheckBox1 = new QCheckBox(QStringLiteral("Show this window in next time"), TabSheet1);
    CheckBox1->setGeometry(left, 300, buttonW, 24);
    CheckBox1->setChecked(true);
    connect(SnButton1, &QPushButton::clicked, this, [this] { SnButton1Click(SnButton1); });
    connect(SnButton2, &QPushButton::clicked, this, [this] { SnButton2Click(SnButton2); });
    connect(SnButton3, &QPushButton::clicked, this, [this] { SnButton3Click(SnButton3); });
    // A change made by the program writes the setting too, as a click does.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(CheckBox1); });

    // Page 1: the main window's burn options are put into the group box.
    SnGroupBox1 = new QGroupBox(QStringLiteral("Burn ISO File or DVD Folder"), TabSheet2);
    SnGroupBox1->setGeometry(12, 8, pageW - 24, 290);
    SnButton4 = MakeButton(QStringLiteral("Previous"), TabSheet2, QRect(pageW - 236, 318, 100, 34));
    SnButton7 = MakeButton(QStringLiteral("Start"), TabSheet2, QRect(pageW - 124, 318, 100, 34));
    connect(SnButton4, &QPushButton::clicked, this, [this] { SnButton4Click(SnButton4); });
    connect(SnButton7, &QPushButton::clicked, this, [this] { SnButton7Click(SnButton7); });

    // The window's outline: rounded corners.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, kWidth, kHeight), 10, 10);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));

    try {
        FormCreate(this);
    } catch (...) {
        ShowException();
    }
}

TWizardForm::~TWizardForm()
{
    // The options belong to the main window; they must not go down with the wizard.
    ReturnBurnOptions();
    if (WizardForm == this)
        WizardForm = nullptr;
}

void TWizardForm::FormCreate(QObject* Sender)
{
    // The tab row of the original page control does not exist here: nothing to cut away.
    const int show = TIniFile(SettingsFileToRead()).ReadInteger("Settings", "ShowWizard", 0);
    CheckBox1->setChecked(show != 0);
}

void TWizardForm::FormShow(QObject* Sender) { PageControl1->setCurrentIndex(0); }

void TWizardForm::showEvent(QShowEvent* event)
{
    if (QScreen* screen = owner_ ? owner_->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    FormShow(this);
    QDialog::showEvent(event);
}

void TWizardForm::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // A thin outline inside the frame, so the page does not melt into the desktop behind.
    QPainter p(this);
    p.setPen(QColor(0xb9, 0xc7, 0xd6));
    p.drawRect(kSide, kBand, kWidth - 2 * kSide - 1, kHeight - kBand - kBottom - 1);
}

void TWizardForm::done(int result)
{
    try {
        FormClose(this);
    } catch (...) {
        ShowException();
    }
    QDialog::done(result);
}

void TWizardForm::FormClose(QObject* Sender) { ReturnBurnOptions(); }

bool TWizardForm::HoldsBurnOptions() const
{
    return owner_ && owner_->Panel2 && owner_->Panel2->parentWidget() == SnGroupBox1;
}

void TWizardForm::ReturnBurnOptions()
{
    // Only what the wizard took is given back: the drive section goes to the export page that is
    // active (the "Burn DVD Folder" one, chosen when it was taken), the source row to its place.
    // Each on its own: choosing the burn type again takes the drive section home by itself.
    if (HoldsBurnOptions()) {
        QWidget* page = owner_->PageControl2->currentWidget();
        owner_->Panel2->setParent(page ? page : owner_->TabSheet4);
        owner_->Panel2->move(56, 0);
        owner_->Panel2->show();
    }
    if (sourceRowParent_ && owner_->Panel4 && owner_->Panel4->parentWidget() == SnGroupBox1) {
        owner_->Panel4->setParent(sourceRowParent_);
        owner_->Panel4->setGeometry(sourceRowPlace_);
        owner_->Panel4->setVisible(sourceRowVisible_);
    }
    sourceRowParent_ = nullptr;
}

void TWizardForm::SnButton1Click(QObject* Sender)
{
    // A save question answered Cancel, or Yes with the save not done, keeps project and wizard.
    if (!owner_->AskToSaveProject(Sender))
        return;
    owner_->ClearProject();
    accept();
}

void TWizardForm::SnButton2Click(QObject* Sender)
{
    SnButton1->setEnabled(false);
    if (!owner_->AskToSaveProject(Sender)) {
        SnButton1->setEnabled(true);
        return;
    }
    const QString path = owner_->ChooseProjectToOpen();
    SnButton1->setEnabled(true);
    if (path.isEmpty())
        return;
    accept();
    owner_->OpenProjectFile(path);
}

void TWizardForm::SnButton3Click(QObject* Sender)
{
    PageControl1->setCurrentIndex(1);
    {
        const QSignalBlocker block(owner_->ComboBoxEx1);
        owner_->ComboBoxEx1->setCurrentIndex(TForm1::etBurnDvdFolder);
    }
    owner_->SnComboBox1Change(Sender);
    if (!HoldsBurnOptions()) {
        owner_->Panel2->setParent(SnGroupBox1);
        owner_->Panel2->move(30, 15);
        owner_->Panel2->show();
    }
    // The source of the burn stands in a row of its own on the export page; it comes along,
    // below the drive section, as it stands there. Its place is taken only from the export page:
    // a row still here from an earlier press would otherwise be given back to the wizard.
    QWidget* row = owner_->Panel4;
    if (row && row->parentWidget() != SnGroupBox1) {
        sourceRowParent_ = row->parentWidget();
        sourceRowPlace_ = row->geometry();
        sourceRowVisible_ = row->isVisibleTo(sourceRowParent_);
        row->setParent(SnGroupBox1);
        row->move(30, 15 + sourceRowPlace_.top());
        row->show();
    }
    update();
}

void TWizardForm::SnButton4Click(QObject* Sender) { PageControl1->setCurrentIndex(0); }

void TWizardForm::SnButton7Click(QObject* Sender) { owner_->SnButton7Click(Sender); }

void TWizardForm::CheckBox1Click(QObject* Sender) { WriteShowWizard(CheckBox1->isChecked()); }

void TWizardForm::Image11Click(QObject* Sender) { reject(); }

void TWizardForm::Image1MouseDown(QObject* Sender, Qt::MouseButton button, QPoint pos) { dragOrigin_ = pos; }

void TWizardForm::Image1MouseMove(QObject* Sender, Qt::MouseButtons buttons, QPoint pos)
{
    if (!(buttons & Qt::LeftButton))
        return;
    if (pos != dragOrigin_)
        move(this->pos() + (pos - dragOrigin_));
}

bool TWizardForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool frame = std::find(Frame.begin(), Frame.end(), watched) != Frame.end();
    if (frame && event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        Image1MouseDown(watched, e->button(), e->position().toPoint());
    } else if (frame && event->type() == QEvent::MouseMove) {
        auto* e = static_cast<QMouseEvent*>(event);
        Image1MouseMove(watched, e->buttons(), e->position().toPoint());
    }
    return QDialog::eventFilter(watched, event);
}
