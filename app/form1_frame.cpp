// Main window frame: skin shape, frame drag, corner buttons, help menu, page navigation, keys
// and the folder dialog.
#include "app/form1.h"

#include "engine/program_paths.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <utility>
#include <vector>

QString BrowseFolder;

namespace {

// Where the help and contact links lead.
const QString kSupportMail = QStringLiteral("support@voreltic.example");
const QString kProductPage = QStringLiteral("https://www.voreltic.example/slidedisc-studio/");
const QString kMakerPage = QStringLiteral("https://www.voreltic.example/");

QString SkinFile(const QString& name)
{
    return QString::fromStdString(ProgramDataFolder()) + QStringLiteral("/Skin/") + name;
}

TVoreltButton* MakePictureButton(QWidget* parent, const QString& base, QPoint place)
{
    auto* button = new TVoreltButton(parent);
    button->setLoadAllPicture(SkinFile(base + QStringLiteral("1.bmp")));
    button->move(place);
    button->setCursor(Qt::PointingHandCursor);
    button->setEnabled(true);
    return button;
}

} // namespace

bool BrowseForFolder(QWidget* owner, QString& folder)
{
    const QString chosen = QFileDialog::getExistingDirectory(owner, QStringLiteral("Please choose directory"), folder);
    if (chosen.isEmpty())
        return false;
    folder = chosen;
    return true;
}

QLabel* TForm1::MakeFramePicture(const QString& file, QRect place)
{
    auto* label = new QLabel(this);
    label->setPixmap(QPixmap::fromImage(QImage(SkinFile(file))));
    label->setScaledContents(true);
    label->setGeometry(place);
    return label;
}

void TForm1::CreateFrame()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowIcon(QIcon(SkinFile(QStringLiteral("icon.png"))));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
    setPalette(pal);
    resize(800, 600);

    Image1 = QImage(SkinFile(QStringLiteral("skin.bmp"))).convertToFormat(QImage::Format_RGB32);

    // The eight pieces tile the border of the 800 by 600 window: the top row splits at x 279 and
    // 713, the sides are 17 wide between the top and bottom rows, and the bottom row splits at x
    // 21 and 777, so the top-right piece at 713 plus 87 ends at 800.
    Image2 = MakeFramePicture(QStringLiteral("frame_top_left.bmp"), QRect(0, 0, 279, 64));
    Image3 = MakeFramePicture(QStringLiteral("frame_top.bmp"), QRect(279, 0, 434, 58));
    Image4 = MakeFramePicture(QStringLiteral("frame_top_right.bmp"), QRect(713, 0, 87, 63));
    Image5 = MakeFramePicture(QStringLiteral("frame_left.bmp"), QRect(0, 64, 17, 495));
    Image6 = MakeFramePicture(QStringLiteral("frame_right.bmp"), QRect(783, 63, 17, 496));
    Image7 = MakeFramePicture(QStringLiteral("frame_bottom_left.bmp"), QRect(0, 559, 21, 41));
    Image8 = MakeFramePicture(QStringLiteral("frame_bottom.bmp"), QRect(21, 563, 756, 37));
    Image9 = MakeFramePicture(QStringLiteral("frame_bottom_right.bmp"), QRect(777, 559, 23, 41));

    // The corner buttons sit 24 pixels apart on the top row: help, minimize, close.
    Image11 = MakePictureButton(this, QStringLiteral("btn_help"), QPoint(712, 11));
    Image12 = MakePictureButton(this, QStringLiteral("btn_min"), QPoint(736, 11));
    Image13 = MakePictureButton(this, QStringLiteral("btn_close"), QPoint(760, 11));
    connect(Image11, &TVoreltButton::OnClick, this, [this](QObject* s) { Image11Click(s); });
    connect(Image12, &TVoreltButton::OnClick, this, [this](QObject* s) { Image12Click(s); });
    connect(Image13, &TVoreltButton::OnClick, this, [this](QObject* s) { Image13Click(s); });

    VoreltButton1 = MakePictureButton(this, QStringLiteral("nav_photos"), QPoint(301, 17));
    VoreltButton2 = MakePictureButton(this, QStringLiteral("nav_menu"), QPoint(438, 17));
    VoreltButton3 = MakePictureButton(this, QStringLiteral("nav_burn"), QPoint(567, 17));
    // The album page is shown first. CurrentPage works out the page from whichever navigation
    // button is disabled, so this must agree with the stacked widget's first index, 0.
    VoreltButton1->setEnabled(false);
    connect(VoreltButton1, &TVoreltButton::OnClick, this, [this](QObject* s) { VoreltButton1Click(s); });
    connect(VoreltButton2, &TVoreltButton::OnClick, this, [this](QObject* s) { VoreltButton2Click(s); });
    connect(VoreltButton3, &TVoreltButton::OnClick, this, [this](QObject* s) { VoreltButton3Click(s); });

    PopupMenu3 = new QMenu(this);
    Help1 = PopupMenu3->addAction(QStringLiteral("Help"));
    PopupMenu3->addSeparator();
    Emailmyquestion1 = PopupMenu3->addAction(QStringLiteral("Email My Question"));
    Homepage1 = PopupMenu3->addAction(QStringLiteral("Home Page"));
    PopupMenu3->addSeparator();
    VorelticProducts1 = PopupMenu3->addAction(QStringLiteral("Voreltic Products"));
    // Each action passes itself as Sender, so these handlers take the same kind of argument as the
    // button handlers.
    connect(Help1, &QAction::triggered, this, [this] { Help1Click(Help1); });
    connect(Emailmyquestion1, &QAction::triggered, this, [this] { Emailmyquestion1Click(Emailmyquestion1); });
    connect(Homepage1, &QAction::triggered, this, [this] { Homepage1Click(Homepage1); });
    connect(VorelticProducts1, &QAction::triggered, this, [this] { VorelticProducts1Click(VorelticProducts1); });

    // The pages fill the inside of the frame above the foot row; they are reached only through
    // the navigation buttons.
    PageControl1 = new QStackedWidget(this);
    // The x of 17 matches the left frame width and 766 is 800 less both sides; 59 plus 470 ends at
    // 529, which leaves the row from 533 to the foot buttons.
    PageControl1->setGeometry(17, 59, 766, 470);
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet1->setAccessibleName(QStringLiteral("Add Photos"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    TabSheet2->setAccessibleName(QStringLiteral("Edit Menu"));
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    TabSheet3->setAccessibleName(QStringLiteral("Burn Disk"));
    // The order of addWidget sets the page indices 0, 1 and 2 that ShowPage and CurrentPage use.
    PageControl1->addWidget(TabSheet1);
    PageControl1->addWidget(TabSheet2);
    PageControl1->addWidget(TabSheet3);

    // Keys of every control of the window reach FormKeyDown first.
    qApp->installEventFilter(this);
}

void TForm1::CreateFoot()
{
    // The foot row under the pages: Project, Settings and Wizard on the left, the disc usage on the right.
    SnButton16 = new QPushButton(QStringLiteral("Project"), this);
    // The foot buttons are 84 wide and stand 90 pixels apart, at x 24, 114 and 204.
    SnButton16->setGeometry(24, 533, 84, 25);
    SnButton15 = new QPushButton(QStringLiteral("Settings"), this);
    SnButton15->setGeometry(114, 533, 84, 25);
    SnButton17 = new QPushButton(QStringLiteral("Wizard"), this);
    SnButton17->setGeometry(204, 533, 84, 25);
    connect(SnButton16, &QPushButton::clicked, this, [this] { SnButton16Click(SnButton16); });
    connect(SnButton15, &QPushButton::clicked, this, [this] { SnButton15Click(SnButton15); });
    connect(SnButton17, &QPushButton::clicked, this, [this] { SnButton17Click(SnButton17); });

    SnProgressBar1 = new QProgressBar(this);
    // The bar starts empty with no text of its own; the tooltip holds the size in GB, and the
    // label to its right names 4.7 GB as the disc size.
    SnProgressBar1->setRange(0, 5000);
    SnProgressBar1->setValue(0);
    SnProgressBar1->setTextVisible(false);
    SnProgressBar1->setGeometry(430, 537, 280, 17);
    SnProgressBar1->setToolTip(QStringLiteral("0.00 GB"));
    Label4GB = new QLabel(QStringLiteral("| 4.7GB"), this);
    Label4GB->setGeometry(716, 537, 60, 17);
}

void TForm1::paintEvent(QPaintEvent*)
{
    // The skin is the window's background; frame pictures and controls lie on top of it.
    QPainter p(this);
    // If skin.bmp did not load, the light grey palette colour set in CreateFrame fills the window
    // instead.
    if (!Image1.isNull())
        p.drawImage(0, 0, Image1);
    else
        p.fillRect(rect(), palette().window());
}

// ------------------------------------------------------------------------------------------------
// Window shape

void TForm1::SetWindowRegionFromBitmap(const QImage& bitmap, QRgb transparent)
{
    // Every pixel that is not the transparent colour belongs to the window, holes included. The
    // region is built from the runs of opaque pixels of each row; rows with the same runs as the
    // row above extend its rectangles downwards.
    const QImage rgb = bitmap.convertToFormat(QImage::Format_RGB32);
    // The alpha byte is masked off on both sides, so only RGB is compared: 0xFFFF00FF and
    // 0x00FF00FF are both the key.
    const QRgb key = transparent & 0xFFFFFFu;
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> runs, previous;
    // This is the index in rects of the first rectangle of the last distinct row, and only those
    // rectangles grow when a row repeats.
    size_t previousFirst = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        runs.clear();
        for (int x = 0; x < rgb.width();) {
            if ((row[x] & 0xFFFFFFu) == key) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < rgb.width() && (row[x] & 0xFFFFFFu) != key)
                ++x;
            // Each run is a start and a width. A row with key pixels at x 0 to 2 and opaque pixels
            // from 3 to 9 gives the run (3, 7).
            runs.emplace_back(start, x - start);
        }
        // A fully transparent row never merges. It adds no rectangle and leaves previous empty, so
        // the next opaque row starts new rectangles.
        if (!runs.empty() && runs == previous && y > 0) {
            for (size_t i = previousFirst; i < rects.size(); ++i)
                rects[i].setHeight(rects[i].height() + 1);
            continue;
        }
        // New rectangles are one pixel high and grow only through the branch above.
        previousFirst = rects.size();
        for (const auto& [x, w] : runs)
            rects.emplace_back(x, y, w, 1);
        previous = runs;
    }
    // A picture without any opaque pixel would make the window vanish: keep the full rectangle.
    if (rects.empty()) {
        clearMask();
        return;
    }
    QRegion region;
    // The rectangles never overlap, because the runs in a row are disjoint and a merged rectangle
    // covers only rows that no other rectangle uses. They come ordered by top row, then by x.
    region.setRects(rects.data(), int(rects.size()));
    // The mask clips both painting and mouse input to the opaque region.
    setMask(region);
}

// ------------------------------------------------------------------------------------------------
// Frame drag and corner buttons

void TForm1::Image3MouseDown(QObject* Sender, Qt::MouseButton button, QPoint pos)
{
    // While the add-photo form is visible, the frame neither starts nor continues a drag.
    if (AddPhotoFormVisible())
        return;
    dragOrigin_ = pos;
}

void TForm1::Image3MouseMove(QObject* Sender, Qt::MouseButtons buttons, QPoint pos)
{
    if (AddPhotoFormVisible() || !(buttons & Qt::LeftButton))
        return;
    // The window moves by the mouse's offset from the press point. A press at (100,20) followed by
    // a move to (110,25) shifts the window by (10,5), and because the piece moves with the window,
    // the next position comes back to the press point.
    if (pos != dragOrigin_)
        move(this->pos() + (pos - dragOrigin_));
}

// The filter sits on the application, so it sees events for every object. Key presses go through
// PreviewKey and may be consumed there, while mouse events on the frame pieces are acted on and
// still passed on.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && PreviewKey(watched, event))
        return true;
    // Image1 is the skin picture and not a widget, so it is not among the drag handles.
    const bool frame = watched == Image2 || watched == Image3 || watched == Image4 || watched == Image5 ||
                       watched == Image6 || watched == Image7 || watched == Image8 || watched == Image9;
    if (frame && event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        Image3MouseDown(watched, e->button(), e->position().toPoint());
    } else if (frame && event->type() == QEvent::MouseMove) {
        auto* e = static_cast<QMouseEvent*>(event);
        Image3MouseMove(watched, e->buttons(), e->position().toPoint());
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::Image11Click(QObject* Sender)
{
    if (AddPhotoFormVisible())
        return;
    // The menu opens below and to the left of the help button, in screen terms. With the window at
    // (100,50), it opens at (100+712-80, 50+11+25), which is (732,86).
    PopupMenu3->popup(QPoint(x() + Image11->x() - 80, y() + Image11->y() + 25));
}

void TForm1::Image12Click(QObject* Sender)
{
    if (AddPhotoFormVisible())
        return;
    showMinimized();
}

void TForm1::Image13Click(QObject* Sender) { close(); }

// ------------------------------------------------------------------------------------------------
// Help menu

void TForm1::Help1Click(QObject* Sender)
{
    // The help page is looked up in ProgramFolder, while the skin pictures come from
    // ProgramDataFolder; the system's default handler opens it.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ProgramFolder()) + QStringLiteral("/Help.html")));
}

void TForm1::Emailmyquestion1Click(QObject* Sender)
{
    // This opens the default mail program, addressed to support, with the product name as the
    // subject.
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + kSupportMail + QStringLiteral("?subject=") +
                                   QStringLiteral("Slidedisc Studio")));
}

void TForm1::Homepage1Click(QObject* Sender) { QDesktopServices::openUrl(QUrl(kProductPage)); }

void TForm1::VorelticProducts1Click(QObject* Sender) { QDesktopServices::openUrl(QUrl(kMakerPage)); }

// ------------------------------------------------------------------------------------------------
// Navigation

int TForm1::CurrentPage() const
{
    // The disabled navigation button marks the current page, as ShowPage keeps it. When neither of
    // the first two buttons is disabled, the burn page is assumed.
    if (!VoreltButton1->Enabled())
        return 0;
    if (!VoreltButton2->Enabled())
        return 1;
    return 2;
}

void TForm1::ShowPage(int index)
{
    // Only the shown page's button is disabled, which both blocks it and records the page for
    // CurrentPage; index must lie between 0 and 2.
    TVoreltButton* buttons[3] = {VoreltButton1, VoreltButton2, VoreltButton3};
    for (int i = 0; i < 3; ++i)
        buttons[i]->setEnabled(i != index);
    buttons[index]->raise();
    PageControl1->setCurrentIndex(index);
}

namespace {

// What leaving a page for another asks first; false (with the message) when the page stays.

// The burn page while a build runs.
bool MayLeaveBurnPage(const TForm1& form)
{
    // Builder can be null when no build exists, and then leaving is allowed; only a busy builder
    // keeps the page.
    if (form.Builder && form.Builder->Busy()) {
        ShowMessage(QStringLiteral("Making dvd now..."));
        return false;
    }
    return true;
}

// The album page: there must be a photo; the menu editor gets the albums' layout.
bool LeaveAlbumPage(TForm1& form)
{
    // At least one album entry is needed to leave for the menu or burn page. On success,
    // BuildMenuPreview runs before the page changes.
    if (form.AlbumListCount() <= 0) {
        ShowMessage(QStringLiteral("Please add photo to album"));
        return false;
    }
    form.BuildMenuPreview();
    return true;
}

// The menu page: the preview must be off; the albums take the menu editor's changes.
bool LeaveMenuPage(TForm1& form)
{
    // The order matters. The preview check comes first, then LeaveMenuEditor may refuse without
    // any message here, and only after both pass are the editor's changes copied to the albums.
    if (form.PlayerOn()) {
        ShowMessage(QStringLiteral("Please click \"Power OFF\" to stop preview"));
        return false;
    }
    if (!form.LeaveMenuEditor())
        return false;
    form.CopyMenuEditorToAlbums();
    return true;
}

} // namespace

// A refused leave check returns before ShowPage, so the page and the button states stay as they
// were.
void TForm1::VoreltButton1Click(QObject* Sender)
{
    if (AddPhotoFormVisible())
        return;
    const int page = CurrentPage();
    if (page == 2 && !MayLeaveBurnPage(*this))
        return;
    if (page == 1 && !LeaveMenuPage(*this))
        return;
    ShowPage(0);
}

void TForm1::VoreltButton2Click(QObject* Sender)
{
    if (AddPhotoFormVisible())
        return;
    const int page = CurrentPage();
    // Coming from the burn page needs only the busy check; the album checks run only when leaving
    // the album page.
    if (page == 2 && !MayLeaveBurnPage(*this))
        return;
    if (page == 0 && !LeaveAlbumPage(*this))
        return;
    ShowPage(1);
}

void TForm1::VoreltButton3Click(QObject* Sender)
{
    if (AddPhotoFormVisible())
        return;
    const int page = CurrentPage();
    if (page == 0 && !LeaveAlbumPage(*this))
        return;
    if (page == 1 && !LeaveMenuPage(*this))
        return;
    // The menu editor's background is rendered before the switch. After the page is shown, the
    // first export type is selected, with the click's Sender passed along.
    RenderMenuEditorBackground();
    ShowPage(2);
    SelectFirstExportType(Sender);
}

// ------------------------------------------------------------------------------------------------
// Keys

bool TForm1::PreviewKey(QObject* watched, QEvent* event)
{
    // A key event travels up from the focus widget to its window; only its first receiver counts.
    QWidget* first = QApplication::focusWidget();
    // With no focus widget, the window itself counts as the first receiver.
    if (!first)
        first = this;
    // Repeats of the event for parents on its way up, and keys meant for other windows such as
    // dialogs, are ignored here.
    if (watched != first || first->window() != this)
        return false;
    auto* e = static_cast<QKeyEvent*>(event);
    // A key the window acts on ends here: passed on up the parents, it would meet the filter again
    // with the focus moved by the command (the Open dialog, the loaded project) and run twice.
    const bool project = (e->modifiers() & Qt::ControlModifier) &&
                         (e->key() == Qt::Key_N || e->key() == Qt::Key_O || e->key() == Qt::Key_S);
    // Escape is consumed only while the add-photo form is visible; otherwise it goes on to its
    // widget.
    const bool escape = e->key() == Qt::Key_Escape && AddPhotoFormVisible();
    FormKeyDown(this, e->key(), e->modifiers());
    // Other keys are still given to FormKeyDown but not consumed, so the focused widget gets them
    // too.
    return project || escape;
}

void TForm1::FormKeyDown(QObject* Sender, int Key, Qt::KeyboardModifiers Shift)
{
    // Escape does nothing unless the add-photo form is visible, and it never reaches the Ctrl
    // shortcuts.
    if (Key == Qt::Key_Escape) {
        if (AddPhotoFormVisible())
            AddPhotoFormEscape();
        return;
    }
    // Only the Control bit is tested, so Ctrl+Shift+S also saves, and keys pressed without Control
    // do nothing here.
    if (!(Shift & Qt::ControlModifier))
        return;
    switch (Key) {
    case Qt::Key_N: NewProjectMenuClick(Sender); break;
    case Qt::Key_O: OpenProjectMenuClick(Sender); break;
    case Qt::Key_S: SaveProjectMenuClick(Sender); break;
    default: break;
    }
}
