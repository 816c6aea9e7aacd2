// "Add Photos" page: the album list, the photo list, their thumbnails and commands, the disc
// usage bar. Adding photos lives in form1_addphotos.cpp.
#include "app/form1.h"

#include "app/add_photo_form.h"
#include "app/effect_icons.h"
#include "engine/motion.h"
#include "engine/render.h"
#include "platform/image_loader.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int kItemPicture = Qt::UserRole + 1; // the item's current picture (QImage)
constexpr QSize kAlbumThumb(110, 80);
const QSize kPhotoThumb(50, 50);
const QString kPhotoDragFormat = QStringLiteral("application/x-frameloom-photo-order");

// Waits for thumbnail i of loader while the event loop goes on without user input (painting,
// timers, the single-instance socket), so that a picture that is slow to decode cannot freeze
// the window or a hand-over. Decoding runs on the loader's threads, never on this one.
QImage TakeServingEvents(TThumbLoader& loader, int i)
{
    QImage picture;
    while (!loader.TryTake(i, picture, std::chrono::milliseconds(10)))
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return picture;
}

QImage ItemPicture(const QListWidgetItem* item)
{
    return item ? item->data(kItemPicture).value<QImage>() : QImage();
}

// A picture as the photo list keeps it: three bytes a pixel when nothing in it is transparent.
QImage CompactPicture(const QImage& picture)
{
    return picture.format() == QImage::Format_RGB32 ? picture.convertToFormat(QImage::Format_RGB888) : picture;
}

// A photo list item. Its picture is kept once, compact, and the icon is made from it when the
// list paints, rather than a picture and an icon pixmap per photo; the pictures kept, each
// counted once however many items share it, and the items count against the decode budget.
class TPhotoItem : public QListWidgetItem {
public:
    TPhotoItem() { AddKeptPictureBytes(kItemBytes); }
    ~TPhotoItem() override
    {
        Keep(QImage());
        AddKeptPictureBytes(-kItemBytes);
    }
    QVariant data(int role) const override
    {
        if (role == kItemPicture)
            return picture_.isNull() ? QVariant() : QVariant(Expanded());
        if (role == Qt::DecorationRole && !picture_.isNull())
            return QIcon(QPixmap::fromImage(Expanded()));
        return QListWidgetItem::data(role);
    }
    void setData(int role, const QVariant& value) override
    {
        if (role == kItemPicture) {
            Keep(CompactPicture(value.value<QImage>()));
            // Tells the list the picture changed: the item keeps the picture's key under the role,
            // which differs for every new picture, since an unchanged value is not reported.
            QListWidgetItem::setData(kItemPicture, picture_.isNull() ? QVariant() : QVariant(picture_.cacheKey()));
            return;
        }
        QListWidgetItem::setData(role, value);
    }

private:
    // What a photo in the list costs besides its picture: the item, its place in the list, and
    // the album's record of it (the adjustment with its ten caption slots, path and effect).
    static constexpr std::int64_t kItemBytes = 2048;

    QImage Expanded() const
    {
        return picture_.format() == QImage::Format_RGB888 ? picture_.convertToFormat(QImage::Format_RGB32) : picture_;
    }
    void Keep(const QImage& picture)
    {
        static std::unordered_map<qint64, int> users; // items showing each picture (main thread)
        if (!picture_.isNull()) {
            const auto at = users.find(picture_.cacheKey());
            if (at != users.end() && --at->second == 0) {
                users.erase(at);
                AddKeptPictureBytes(-picture_.sizeInBytes());
            }
        }
        picture_ = picture;
        if (!picture_.isNull() && users[picture_.cacheKey()]++ == 0)
            AddKeptPictureBytes(picture_.sizeInBytes());
    }

    QImage picture_;
};

void SetItemPicture(QListWidgetItem* item, const QImage& picture)
{
    item->setData(kItemPicture, picture);
    if (!dynamic_cast<TPhotoItem*>(item))
        item->setIcon(picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture)));
}

// The effect's icon in the picture's bottom-left corner.
void DrawEffectIconOn(QImage& picture, int effect)
{
    if (picture.isNull())
        return;
    const QImage& icon = EffectIcon(effect);
    if (picture.height() < icon.height() || picture.width() < icon.width()) {
        // A strip (a panorama) would cut the icon: the picture stands centred on a clear ground
        // just large enough for it.
        QImage ground(std::max(picture.width(), icon.width()), std::max(picture.height(), icon.height()),
                      QImage::Format_ARGB32_Premultiplied);
        ground.fill(Qt::transparent);
        QPainter p(&ground);
        p.drawImage((ground.width() - picture.width()) / 2, (ground.height() - picture.height()) / 2, picture);
        p.end();
        picture = ground;
    }
    QPainter p(&picture);
    p.drawImage(0, picture.height() - icon.height(), icon);
}

// ---- event filters ----------------------------------------------------------------------------

// The photo list's keys, its mouse drag start and the drops on it.
class TPhotoListEvents : public QObject {
public:
    explicit TPhotoListEvents(TForm1* form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The photo list still sends events while the window around it is destroyed.
        if (Form1 != form_)
            return false;
        QListWidget* list = form_->ImageEnMView2;
        if (watched == list && event->type() == QEvent::KeyPress) {
            auto* e = static_cast<QKeyEvent*>(event);
            form_->ImageEnMView2KeyDown(list, e->key(), e->modifiers());
            return true; // no keyboard navigation of its own
        }
        if (watched != list->viewport())
            return false;
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!(e->buttons() & Qt::LeftButton))
                return false;
            if (!dragging_ && !form_->SelectedPhotos().empty()) {
                // Started at once, without a movement threshold; the list neither selects nor
                // scrolls meanwhile.
                dragging_ = true;
                auto* drag = new QDrag(list);
                auto* mime = new QMimeData;
                mime->setData(kPhotoDragFormat, QByteArray());
                drag->setMimeData(mime);
                drag->exec(Qt::MoveAction);
                dragging_ = false;
                form_->ShowPhotoDropMarker(-1);
                form_->ImageEnMView2EndDrag(list);
            }
            return true;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (Accepts(e)) {
                e->setDropAction(e->source() == list ? Qt::MoveAction : Qt::CopyAction);
                e->accept();
                // Where the dragged photos will go; files from outside go to the end anyway.
                if (e->source() == list)
                    form_->ShowPhotoDropMarker(form_->PhotoInsertionIndex(e->position().toPoint()));
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::DragLeave:
            form_->ShowPhotoDropMarker(-1);
            return false;
        case QEvent::Drop: {
            form_->ShowPhotoDropMarker(-1);
            auto* e = static_cast<QDropEvent*>(event);
            if (!Accepts(e)) {
                e->ignore();
                return true;
            }
            if (e->source() == list) {
                const QPoint at = e->position().toPoint();
                e->setDropAction(Qt::MoveAction);
                e->accept();
                form_->ImageEnMView2DragDrop(list, e->source(), at.x(), at.y());
            } else {
                QStringList files;
                for (const QUrl& url : e->mimeData()->urls())
                    if (url.isLocalFile())
                        files << url.toLocalFile();
                e->setDropAction(Qt::CopyAction);
                e->accept();
                // The add runs after the drop has finished, so the sending program is not kept
                // waiting for the whole loop.
                QMetaObject::invokeMethod(form_, [form = form_, files] { form->PhotoListFilesDropped(files); },
                                          Qt::QueuedConnection);
            }
            return true;
        }
        default:
            return false;
        }
    }

private:
    bool Accepts(const QDropEvent* e) const
    {
        if (e->source() == form_->ImageEnMView2)
            return e->mimeData()->hasFormat(kPhotoDragFormat);
        if (e->source() || !e->mimeData()->hasUrls())
            return false;
        const QList<QUrl> urls = e->mimeData()->urls();
        return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
    }

    TForm1* form_;
    bool dragging_ = false;
};

// Up while a loop over photos lets events run: closing the main window and the project keys
// would otherwise run inside the loop and pull the album from under it.
class TPhotoLoopFilter : public QObject {
public:
    explicit TPhotoLoopFilter(TForm1* form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched == form_) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* e = static_cast<QKeyEvent*>(event);
            auto* w = qobject_cast<QWidget*>(watched);
            const bool projectKey = e->key() == Qt::Key_N || e->key() == Qt::Key_O || e->key() == Qt::Key_S;
            if (projectKey && (e->modifiers() & Qt::ControlModifier) && w && w->window() == form_)
                return true;
        }
        return false;
    }

private:
    TForm1* form_;
};

// Item sizes that do not depend on what an item holds yet. Each picture stands centred in a
// picture box of the same size for all items, so pictures of different shapes stay in line.
class TFixedSizeDelegate : public QStyledItemDelegate {
public:
    TFixedSizeDelegate(QSize size, QSize pictureBox, QObject* parent)
        : QStyledItemDelegate(parent), size_(size), pictureBox_(pictureBox)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return size_; }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationSize = pictureBox_;
        option->decorationAlignment = Qt::AlignCenter;
    }

private:
    QSize size_;
    QSize pictureBox_;
};

// The photo list, counting its layouts.
class TPhotoList : public QListWidget {
public:
    using QListWidget::QListWidget;
    void doItemsLayout() override
    {
        ++layouts;
        QListWidget::doItemsLayout();
    }
    int layouts = 0;
};

QPushButton* MakeButton(QWidget* parent, const QString& text, QRect place)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(place);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Page

void TForm1::CreateAlbumsPage()
{
    QWidget* page = TabSheet1;
    const int top = 8, h = 25, w = 78, step = 83;
    int x = 8;
    SnButton1 = MakeButton(page, QStringLiteral("Add Album"), QRect(x, top, w, h));
    SnButton2 = MakeButton(page, QStringLiteral("Del Album"), QRect(x += step, top, w, h));
    SnButton3 = MakeButton(page, QStringLiteral("Add Photo"), QRect(x += step, top, w, h));
    SnButton4 = MakeButton(page, QStringLiteral("Del Photo"), QRect(x += step, top, w, h));
    SnButton6 = MakeButton(page, QStringLiteral("Thumb"), QRect(x += step, top, w, h));
    SnButton5 = MakeButton(page, QStringLiteral("Music"), QRect(x += step, top, w, h));
    SnButton20 = MakeButton(page, QStringLiteral("Effect"), QRect(x += step, top, w, h));
    SnButton23 = MakeButton(page, QStringLiteral("Adjust"), QRect(x += step, top, w, h));
    SnButton24 = MakeButton(page, QStringLiteral("Text"), QRect(x += step, top, w, h));

    ImageEnMView1 = new QListWidget(page);
    ImageEnMView1->setObjectName(QStringLiteral("ImageEnMView1"));
    ImageEnMView1->setGeometry(8, 42, 156, 386);
    ImageEnMView1->setViewMode(QListView::IconMode);
    ImageEnMView1->setIconSize(kAlbumThumb);
    ImageEnMView1->setGridSize(QSize(130, 108));
    ImageEnMView1->setMovement(QListView::Static);
    ImageEnMView1->setResizeMode(QListView::Adjust);
    ImageEnMView1->setWrapping(true);
    ImageEnMView1->setUniformItemSizes(true);
    // Every album item has the room of a thumbnail and its caption from the start: a new album's
    // item is added before its picture and caption are set, and a size taken from that empty item
    // would shrink every album to nothing (or leave the new one out of line).
    ImageEnMView1->setItemDelegate(new TFixedSizeDelegate(QSize(126, 104), kAlbumThumb, ImageEnMView1));
    ImageEnMView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ImageEnMView1->setDragDropMode(QAbstractItemView::NoDragDrop);
    ImageEnMView1->setEditTriggers(QAbstractItemView::NoEditTriggers);

    SpeedButton29 = MakeButton(page, QStringLiteral("  Up  "), QRect(8, 434, 75, 25));
    SpeedButton30 = MakeButton(page, QStringLiteral("Down"), QRect(89, 434, 75, 25));

    ImageEnMView2 = new TPhotoList(page);
    ImageEnMView2->setObjectName(QStringLiteral("ImageEnMView2"));
    ImageEnMView2->setGeometry(172, 42, 586, 417);
    ImageEnMView2->setViewMode(QListView::IconMode);
    ImageEnMView2->setIconSize(kPhotoThumb);
    ImageEnMView2->setGridSize(QSize(58, 58));
    ImageEnMView2->setMovement(QListView::Static);
    ImageEnMView2->setResizeMode(QListView::Adjust);
    ImageEnMView2->setWrapping(true);
    ImageEnMView2->setUniformItemSizes(true);
    // As for the albums: a size taken from one photo (a panorama's strip, a missing file's empty
    // item) would crop or squash every other thumbnail. The box holds the picture and the border.
    ImageEnMView2->setItemDelegate(new TFixedSizeDelegate(kPhotoThumb + QSize(4, 4), kPhotoThumb, ImageEnMView2));
    ImageEnMView2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Drags are started and drops handled by the page (TPhotoListEvents), never by the view.
    ImageEnMView2->setDragDropMode(QAbstractItemView::DragDrop);
    ImageEnMView2->setDropIndicatorShown(false); // the page draws its own (ShowPhotoDropMarker)
    // A selected photo stands out plainly: a filled frame around its thumbnail.
    ImageEnMView2->setStyleSheet(QStringLiteral(
        "QListWidget#ImageEnMView2::item { border: 2px solid transparent; }"
        "QListWidget#ImageEnMView2::item:selected { background: #3b78d8; border: 2px solid #1a4aa0; }"));
    ImageEnMView2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ImageEnMView2->setContextMenuPolicy(Qt::CustomContextMenu);
    ImageEnMView2->setAcceptDrops(true);
    ImageEnMView2->viewport()->setAcceptDrops(true);
    auto* events = new TPhotoListEvents(this);
    ImageEnMView2->installEventFilter(events);
    ImageEnMView2->viewport()->installEventFilter(events);

    PopupMenu1 = new QMenu(this);
    AddPictures1 = PopupMenu1->addAction(QStringLiteral("Add Pictures"));
    Add1 = PopupMenu1->addAction(QStringLiteral("Add Directory"));
    PopupMenu2 = new QMenu(this);
    MenuItem1 = PopupMenu2->addAction(QStringLiteral("Add Pictures"));
    MenuItem2 = PopupMenu2->addAction(QStringLiteral("Add Directory"));

    connect(SnButton1, &QPushButton::clicked, this, [this] { SnButton1Click(SnButton1); });
    connect(SnButton2, &QPushButton::clicked, this, [this] { SnButton2Click(SnButton2); });
    connect(SnButton3, &QPushButton::clicked, this, [this] { SnButton3Click(SnButton3); });
    connect(SnButton4, &QPushButton::clicked, this, [this] { SnButton4Click(SnButton4); });
    connect(SnButton6, &QPushButton::clicked, this, [this] { SnButton6Click(SnButton6); });
    connect(SnButton5, &QPushButton::clicked, this, [this] { SnButton5Click(SnButton5); });
    connect(SnButton20, &QPushButton::clicked, this, [this] { SnButton20Click(SnButton20); });
    connect(SnButton23, &QPushButton::clicked, this, [this] { SnButton23Click(SnButton23); });
    connect(SnButton24, &QPushButton::clicked, this, [this] { SnButton24Click(SnButton24); });
    connect(SpeedButton29, &QPushButton::clicked, this, [this] { SpeedButton29Click(SpeedButton29); });
    connect(SpeedButton30, &QPushButton::clicked, this, [this] { SpeedButton30Click(SpeedButton30); });
    connect(AddPictures1, &QAction::triggered, this, [this] { AddPictures1Click(AddPictures1); });
    connect(Add1, &QAction::triggered, this, [this] { Add1Click(Add1); });
    connect(MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(MenuItem1); });
    connect(MenuItem2, &QAction::triggered, this, [this] { MenuItem2Click(MenuItem2); });
    // The lists outlive this window's own members by a moment while the window is destroyed:
    // their signals are ignored from then on.
    connect(ImageEnMView1, &QListWidget::itemSelectionChanged, this, [this] {
        if (Form1 == this && Builder)
            ImageEnMView1ImageSelect(ImageEnMView1, SelectedAlbum());
    });
    connect(ImageEnMView2, &QListWidget::itemSelectionChanged, this, [this] {
        if (Form1 != this)
            return;
        // Keep the order in which the photos were selected: the drop and the delete follow it.
        const QList<QListWidgetItem*> now = ImageEnMView2->selectedItems();
        const std::unordered_set<QListWidgetItem*> nowSet(now.begin(), now.end());
        std::vector<QListWidgetItem*> order;
        std::unordered_set<QListWidgetItem*> kept;
        for (QListWidgetItem* item : PhotoSelectionOrder)
            if (nowSet.count(item) && kept.insert(item).second)
                order.push_back(item);
        std::vector<std::pair<int, QListWidgetItem*>> added;
        for (QListWidgetItem* item : now)
            if (!kept.count(item))
                added.emplace_back(ImageEnMView2->row(item), item);
        std::sort(added.begin(), added.end());
        for (const auto& [row, item] : added)
            order.push_back(item);
        PhotoSelectionOrder = std::move(order);
    });
    connect(ImageEnMView2, &QListWidget::itemDoubleClicked, this, [this] { SnButton6Click(ImageEnMView2); });
    connect(ImageEnMView2, &QWidget::customContextMenuRequested, this,
            [this](QPoint pos) { PopupMenu1->popup(ImageEnMView2->viewport()->mapToGlobal(pos)); });

    AddPhotoForm = new TAddPhotoForm(this);
}

int TForm1::AlbumListCount() const
{
    // The album records count as well: until the views are rebuilt from freshly loaded records
    // the list may not show them yet, and while a new album waits for its first photo only the
    // list holds it.
    const int shown = ImageEnMView1 ? ImageEnMView1->count() : 0;
    return std::max(shown, Builder ? Builder->AlbumCount() : 0);
}

int TForm1::SelectedAlbum() const
{
    const QList<QListWidgetItem*> selected = ImageEnMView1->selectedItems();
    return selected.isEmpty() ? -1 : ImageEnMView1->row(selected.first());
}

std::vector<int> TForm1::SelectedPhotos() const
{
    const QList<QListWidgetItem*> now = ImageEnMView2->selectedItems();
    const std::unordered_set<QListWidgetItem*> nowSet(now.begin(), now.end());
    std::unordered_set<QListWidgetItem*> seen;
    std::vector<int> rows;
    for (QListWidgetItem* item : PhotoSelectionOrder)
        if (nowSet.count(item) && seen.insert(item).second)
            rows.push_back(ImageEnMView2->row(item));
    std::vector<int> rest;
    for (QListWidgetItem* item : now)
        if (!seen.count(item))
            rest.push_back(ImageEnMView2->row(item));
    std::sort(rest.begin(), rest.end());
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

int TForm1::SelectedPhoto() const
{
    QListWidgetItem* current = ImageEnMView2->currentItem();
    if (current && current->isSelected())
        return ImageEnMView2->row(current);
    const std::vector<int> rows = SelectedPhotos();
    return rows.empty() ? -1 : rows.back();
}

void TForm1::SetAlbumCaption(int index)
{
    if (!Builder || index < 0 || index >= ImageEnMView1->count() || index >= TSlidedisc::kAlbums)
        return;
    const TSlideLists& album = *Builder->Albums[size_t(index)];
    const long long n = (long long)album.Photos.size();
    // 64-bit: durations come from the settings file as any int.
    ImageEnMView1->item(index)->setText(QString::number(n) + QStringLiteral(" files - ") +
                                         FormatDuration(n * ((long long)album.PhotoDuration + album.TransDuration)));
}

void TForm1::RefreshAlbumList() { ImageEnMView1->viewport()->update(); }

QString TForm1::FormatDuration(long long seconds)
{
    auto two = [](long long v) { return v < 10 ? QStringLiteral("0") + QString::number(v) : QString::number(v); };
    return two(seconds / 3600) + QStringLiteral(":") + two(seconds % 3600 / 60) + QStringLiteral(":") + two(seconds % 60);
}

void TForm1::UpdateDiscUsage()
{
    if (!Builder)
        return;
    // 64-bit sums: a huge project must not wrap round to a small or negative figure.
    long long frames = 0;
    const int count = Builder->AlbumCount();
    for (int i = 0; i < count; ++i) {
        const TSlideLists& album = *Builder->Albums[size_t(i)];
        frames += ((long long)album.PhotoDuration + album.TransDuration) * Builder->Fps * (long long)album.Photos.size();
    }
    SnProgressBar1->setToolTip(QString::number(double(frames) * 0.02 / 1024, 'f', 2) + QStringLiteral(" GB"));
    const long long mb = frames / 50;
    SnProgressBar1->setValue(int(std::clamp<long long>(mb, SnProgressBar1->minimum(), SnProgressBar1->maximum())));
}

// ------------------------------------------------------------------------------------------------
// Thumbnails

void TForm1::AppendAlbumItem(int album)
{
    auto* item = new QListWidgetItem;
    ImageEnMView1->addItem(item);
    const int index = ImageEnMView1->count() - 1;
    const TSlideLists& a = *Builder->Albums[size_t(album)];
    if (a.Index >= 0 && a.Index < int(a.Photos.size())) {
        LoadAlbumItemPicture(index, a.Photos[size_t(a.Index)]);
        if (a.Index < a.Adjusts.Count())
            ShowAlbumThumb(index, a.Adjusts.Get(a.Index));
    }
    SetAlbumCaption(index);
}

bool TForm1::LoadAlbumItemPicture(int index, const std::string& path)
{
    QListWidgetItem* item = ImageEnMView1->item(index);
    if (!item)
        return false;
    QImage picture;
    {
        // The loop guard keeps the window's close and the project commands out meanwhile.
        BeginPhotoLoop();
        TThumbLoader loader({path}, kAlbumThumb, 1);
        picture = TakeServingEvents(loader, 0);
        EndPhotoLoop();
    }
    // The item may have gone while events ran.
    SetAlbumItemPicture(index, picture);
    return !picture.isNull() && ImageEnMView1->item(index);
}

const QSize TForm1::AlbumItemPictureSize = kAlbumThumb;

void TForm1::SetAlbumItemPicture(int index, const QImage& picture)
{
    if (QListWidgetItem* item = ImageEnMView1->item(index))
        SetItemPicture(item, picture);
}

bool TForm1::LoadPhotoItemPicture(int index, const std::string& path)
{
    QListWidgetItem* item = ImageEnMView2->item(index);
    if (!item)
        return false;
    const QImage picture = LoadThumbPicture(path, kPhotoThumb);
    SetItemPicture(item, picture);
    return !picture.isNull();
}

QListWidgetItem* TForm1::MakePhotoItem(QImage picture, int effect)
{
    auto* item = new TPhotoItem;
    DrawEffectIconOn(picture, effect);
    SetItemPicture(item, picture);
    return item;
}

bool TForm1::ScrollPhotoListToEnd(bool now)
{
    const auto start = std::chrono::steady_clock::now();
    if (!now && start < PhotoListScrollDue)
        return false;
    ImageEnMView2->scrollToBottom();
    const auto end = std::chrono::steady_clock::now();
    PhotoListScrollDue = end + std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100),
                                                                           (end - start) * 10);
    return true;
}

int TForm1::PhotoListLayouts() const { return static_cast<const TPhotoList*>(ImageEnMView2)->layouts; }

namespace {

void ApplyToItem(QListWidgetItem* item, const TAdjust& adjust, int frameW, int frameH)
{
    QImage picture = ItemPicture(item);
    if (picture.isNull())
        return;
    if (adjust.IsDefault() && adjust.NoText())
        return;
    ApplyAdjust(picture, adjust, frameW, frameH);
    SetItemPicture(item, picture);
}

} // namespace

void TForm1::ShowPhotoThumb(int index, const TAdjust& adjust)
{
    if (QListWidgetItem* item = ImageEnMView2->item(index))
        ApplyToItem(item, adjust, Builder->CanvasWidth, Builder->CanvasHeight);
}

void TForm1::ShowAlbumThumb(int index, const TAdjust& adjust)
{
    if (QListWidgetItem* item = ImageEnMView1->item(index))
        ApplyToItem(item, adjust, Builder->CanvasWidth, Builder->CanvasHeight);
}

void TForm1::DrawEffectIcon(int index, int effect)
{
    QListWidgetItem* item = ImageEnMView2->item(index);
    QImage picture = ItemPicture(item);
    if (picture.isNull())
        return;
    DrawEffectIconOn(picture, effect);
    SetItemPicture(item, picture);
}

void TForm1::FillPhotoList(bool adjusted)
{
    ImageEnMView2->clear();
    PhotoSelectionOrder.clear();
    if (CurrentAlbum < 0 || CurrentAlbum >= TSlidedisc::kAlbums)
        return;
    const TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    const int count = int(album.Photos.size());

    // A file named by several photos is decoded once; its picture is kept until its last photo.
    std::vector<std::string> files;
    std::vector<int> fileOf(static_cast<size_t>(count));
    std::vector<int> lastUse;
    {
        std::unordered_map<std::string, int> seen;
        for (int j = 0; j < count; ++j) {
            const auto [at, added] = seen.emplace(album.Photos[size_t(j)], int(files.size()));
            if (added) {
                files.push_back(album.Photos[size_t(j)]);
                lastUse.push_back(j);
            }
            fileOf[size_t(j)] = at->second;
            lastUse[size_t(at->second)] = j;
        }
    }
    // Thumbnails of photos shown unadjusted, by file and effect: their items share one icon.
    struct Shown {
        QImage picture;
    };
    std::map<std::pair<int, int>, Shown> shared;
    std::vector<QImage> pictures(files.size());

    BeginPhotoLoop();
    TThumbLoader loader(files, kPhotoThumb);
    int taken = 0;
    // The list is laid out and painted, and pending events run, a few times a second rather
    // than after each photo: with thousands of photos, laying the list out again after each
    // one made opening a project take many seconds.
    std::chrono::steady_clock::time_point pumped = std::chrono::steady_clock::now();
    for (int j = 0; j < count; ++j) {
        const int f = fileOf[size_t(j)];
        if (f == taken)
            pictures[size_t(taken++)] = TakeServingEvents(loader, f);
        const int effect = j < int(album.Effects.size()) ? PhotoEffectFromText(album.Effects[size_t(j)]) : 0;
        const bool plain = !adjusted || j >= album.Adjusts.Count() ||
                           (album.Adjusts.Get(j).IsDefault() && album.Adjusts.Get(j).NoText());
        auto* item = new TPhotoItem;
        const auto found = plain ? shared.find({f, effect}) : shared.end();
        if (found != shared.end()) {
            item->setData(kItemPicture, found->second.picture);
        } else {
            QImage picture = pictures[size_t(f)];
            if (!plain && !picture.isNull())
                ApplyAdjust(picture, album.Adjusts.Get(j), Builder->CanvasWidth, Builder->CanvasHeight);
            DrawEffectIconOn(picture, effect);
            // Compact before it is shared, so that the items share it as kept.
            picture = CompactPicture(picture);
            SetItemPicture(item, picture);
            if (plain)
                shared.emplace(std::make_pair(f, effect), Shown{picture});
        }
        ImageEnMView2->addItem(item);
        if (lastUse[size_t(f)] == j) {
            pictures[size_t(f)] = QImage();
            shared.erase(shared.lower_bound({f, INT_MIN}), shared.upper_bound({f, INT_MAX}));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - pumped >= std::chrono::milliseconds(40) || j == count - 1) {
            AddPhotoForm->SnProgressBar1->setValue(int(static_cast<long long>(j) * 100 / count));
            ScrollPhotoListToEnd(j == count - 1);
            QApplication::processEvents();
            pumped = std::chrono::steady_clock::now();
        }
    }
    EndPhotoLoop();
}

// ------------------------------------------------------------------------------------------------
// Albums

void TForm1::ImageEnMView1ImageSelect(QObject* Sender, int idx)
{
    if (idx == -1 || idx == CurrentAlbum)
        return;
    CurrentAlbum = idx;
    AddPhotoForm->ShowProgress(false);
    FillPhotoList(true);
    const TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    if (QListWidgetItem* item = ImageEnMView2->item(album.Index)) {
        ImageEnMView2->setCurrentItem(item);
        ImageEnMView2->scrollToItem(item);
    }
    AddPhotoForm->close();
}

void TForm1::SnButton1Click(QObject* Sender)
{
    if (AlbumListCount() >= TSlidedisc::kAlbums) {
        MessageBox(QStringLiteral("Max 9 slideshow"), QStringLiteral("Note"), mbOK, TMsgIcon::Warning);
        return;
    }
    PopupMenu1->popup(SnButton1->mapToGlobal(QPoint(0, SnButton1->height())));
}

void TForm1::SnButton3Click(QObject* Sender)
{
    if (AlbumListCount() == 0) {
        AddPictures1Click(Sender);
        return;
    }
    if (SelectedAlbum() < 0)
        return;
    PopupMenu2->popup(SnButton3->mapToGlobal(QPoint(0, SnButton3->height())));
}

void TForm1::SnButton2Click(QObject* Sender)
{
    if (SelectedAlbum() < 0)
        return;
    if (MessageBox(QStringLiteral("Do you want to delete the album?"), QStringLiteral("Note"), mbYes | mbNo,
                   TMsgIcon::Question) != mbYes)
        return;
    DeleteCurrentAlbum();
    UpdateDiscUsage();
}

void TForm1::DeleteCurrentAlbum()
{
    int s = SelectedAlbum();
    if (s < 0)
        s = CurrentAlbum;
    const int n = ImageEnMView1->count();
    if (s < 0 || s >= n)
        return;
    AddPhotoForm->ShowProgress(false);
    auto empty = [](TSlideLists& a) {
        a.Photos.clear();
        a.Effects.clear();
        a.Audios.clear();
        a.Adjusts.Clear();
        a.Index = 0;
    };
    if (n == 1) {
        empty(*Builder->Albums[size_t(s)]);
        {
            const QSignalBlocker quiet(ImageEnMView1);
            delete ImageEnMView1->takeItem(s);
        }
        CurrentAlbum = -1;
        ImageEnMView2->clear();
        PhotoSelectionOrder.clear();
    } else {
        // The records move down one place; the menu layout and the MPEG file name stay with
        // their positions, so the nine names stay distinct.
        for (int k = s; k <= n - 2; ++k) {
            TSlideLists& to = *Builder->Albums[size_t(k)];
            const TSlideLists& from = *Builder->Albums[size_t(k + 1)];
            to.Index = from.Index;
            to.PhotoDuration = from.PhotoDuration;
            to.TransDuration = from.TransDuration;
            to.Photos = from.Photos;
            to.Effects = from.Effects;
            to.Audios = from.Audios;
            to.Adjusts.AssignFrom(from.Adjusts);
        }
        empty(*Builder->Albums[size_t(n - 1)]);
        {
            // The list would pick a neighbour of its own; the page chooses below.
            const QSignalBlocker quiet(ImageEnMView1);
            delete ImageEnMView1->takeItem(s);
        }
        const int next = s < n - 1 ? s : n - 2;
        CurrentAlbum = next;
        ImageEnMView1->setCurrentRow(next);
        FillPhotoList(false);
    }
    AddPhotoForm->close();
}

namespace {

// Everything of an album that moves with it; the menu layout stays with its position.
void SwapAlbumRecords(TSlideLists& a, TSlideLists& b)
{
    std::swap(a.Photos, b.Photos);
    std::swap(a.Effects, b.Effects);
    std::swap(a.Audios, b.Audios);
    std::swap(a.Adjusts.Items, b.Adjusts.Items);
    std::swap(a.Index, b.Index);
    std::swap(a.PhotoDuration, b.PhotoDuration);
    std::swap(a.TransDuration, b.TransDuration);
    std::swap(a.VideoFile, b.VideoFile);
}

} // namespace

void TForm1::SpeedButton29Click(QObject* Sender)
{
    const int s = SelectedAlbum();
    if (s >= 1)
        MoveAlbum(s, s - 1);
}

void TForm1::SpeedButton30Click(QObject* Sender)
{
    const int s = SelectedAlbum();
    if (s >= 0 && s < ImageEnMView1->count() - 1)
        MoveAlbum(s, s + 1);
}

void TForm1::MoveAlbum(int s, int t)
{
    SwapAlbumRecords(*Builder->Albums[size_t(s)], *Builder->Albums[size_t(t)]);
    // The thumbnail and its caption move along; the photo list already shows this album.
    QListWidgetItem* item;
    {
        const QSignalBlocker quiet(ImageEnMView1);
        item = ImageEnMView1->takeItem(s);
        ImageEnMView1->insertItem(t, item);
    }
    CurrentAlbum = t;
    ImageEnMView1->setCurrentItem(item);
}

void TForm1::SnButton5Click(QObject* Sender)
{
    if (SelectedAlbum() < 0)
        return;
    OpenAlbumMusicWindow();
}

// ------------------------------------------------------------------------------------------------
// Photos

void TForm1::SnButton4Click(QObject* Sender)
{
    std::vector<int> rows = SelectedPhotos();
    if (rows.empty() || CurrentAlbum < 0 || CurrentAlbum >= ImageEnMView1->count())
        return;
    TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    bool indexRemoved = false;
    for (const int j : rows) {
        if (j < 0 || j >= int(album.Photos.size()))
            continue;
        album.Photos.erase(album.Photos.begin() + j);
        if (j < int(album.Effects.size()))
            album.Effects.erase(album.Effects.begin() + j);
        album.Adjusts.Delete(j);
        if (j < album.Index)
            --album.Index;
        else if (j == album.Index)
            indexRemoved = true;
    }
    if (indexRemoved) {
        album.Index = 0;
        if (!album.Photos.empty()) {
            LoadAlbumItemPicture(CurrentAlbum, album.Photos[0]);
            if (album.Adjusts.Count() > 0)
                ShowAlbumThumb(CurrentAlbum, album.Adjusts.Get(0));
        }
    }
    for (const int j : rows)
        delete ImageEnMView2->takeItem(j);
    PhotoSelectionOrder.clear();
    if (ImageEnMView2->count() == 0)
        DeleteCurrentAlbum();
    UpdateDiscUsage();
    if (AlbumListCount() > 0)
        SetAlbumCaption(CurrentAlbum);
    RefreshAlbumList();
}

void TForm1::SnButton6Click(QObject* Sender)
{
    const int j = SelectedPhoto();
    if (j < 0 || CurrentAlbum < 0 || CurrentAlbum >= ImageEnMView1->count())
        return;
    TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    if (j >= int(album.Photos.size()))
        return;
    album.Index = j;
    LoadAlbumItemPicture(CurrentAlbum, album.Photos[size_t(j)]);
    if (j < album.Adjusts.Count())
        ShowAlbumThumb(CurrentAlbum, album.Adjusts.Get(j));
}

void TForm1::SnButton20Click(QObject* Sender)
{
    if (SelectedPhoto() >= 0)
        OpenEffectWindow();
}

void TForm1::SnButton23Click(QObject* Sender)
{
    if (SelectedPhoto() >= 0)
        OpenAdjustWindow();
}

void TForm1::SnButton24Click(QObject* Sender)
{
    if (SelectedPhoto() >= 0)
        OpenTextsWindow();
}

void TForm1::ImageEnMView2KeyDown(QObject* Sender, int Key, Qt::KeyboardModifiers Shift)
{
    if (Key == Qt::Key_Delete)
        SnButton4Click(Sender);
    else if (Key == Qt::Key_A && (Shift & Qt::ControlModifier))
        ImageEnMView2->selectAll();
}

int TForm1::PhotoInsertionIndex(QPoint pos) const
{
    // Reading order: rows from the top, in each row from the left; a point in the left half of
    // a photo goes before it, in the right half after it.
    const int n = ImageEnMView2->count();
    for (int i = 0; i < n; ++i) {
        const QRect r = ImageEnMView2->visualItemRect(ImageEnMView2->item(i));
        if (pos.y() < r.top())
            return i;
        if (pos.y() <= r.bottom() && pos.x() < r.center().x())
            return i;
    }
    return n;
}

void TForm1::ImageEnMView2DragDrop(QObject* Sender, QObject* Source, int X, int Y)
{
    if (Source != ImageEnMView2)
        return;
    MoveSelectedPhotos(PhotoInsertionIndex(QPoint(X, Y)));
}

void TForm1::MoveSelectedPhotos(int p)
{
    if (CurrentAlbum < 0 || CurrentAlbum >= ImageEnMView1->count())
        return;
    TSlideLists& album = *Builder->Albums[size_t(CurrentAlbum)];
    const int n = ImageEnMView2->count();
    if (n != int(album.Photos.size()) || n != int(album.Effects.size()) || n != album.Adjusts.Count())
        return;
    p = std::clamp(p, 0, n);
    std::vector<QListWidgetItem*> moving;
    for (const int row : SelectedPhotos())
        moving.push_back(ImageEnMView2->item(row));
    for (QListWidgetItem* item : moving) {
        const int a = ImageEnMView2->row(item);
        if (a == p || a == p - 1) {
            p = a + 1;
            continue;
        }
        const int to = p < a ? p : p - 1;
        const std::string photo = album.Photos[size_t(a)];
        album.Photos.erase(album.Photos.begin() + a);
        album.Photos.insert(album.Photos.begin() + to, photo);
        const std::string effect = album.Effects[size_t(a)];
        album.Effects.erase(album.Effects.begin() + a);
        album.Effects.insert(album.Effects.begin() + to, effect);
        album.Adjusts.Move(a, to);
        if (album.Index == a)
            album.Index = to;
        else if (a < album.Index && album.Index < p)
            --album.Index;
        else if (p <= album.Index && album.Index < a)
            ++album.Index;
        // The item itself moves: its picture is kept, not redrawn.
        const QSignalBlocker quiet(ImageEnMView2);
        ImageEnMView2->takeItem(a);
        ImageEnMView2->insertItem(to, item);
        p = to + 1;
    }
    // The moved photos stay selected, in their selection order.
    {
        const QSignalBlocker quiet(ImageEnMView2);
        for (QListWidgetItem* item : moving)
            item->setSelected(true);
    }
    PhotoSelectionOrder = moving;
}

void TForm1::ImageEnMView2EndDrag(QObject* Sender) {}

// ------------------------------------------------------------------------------------------------
// Loops over photos

bool TForm1::AddPhotoFormVisible() const
{
    return PhotoLoopDepth > 0 || (AddPhotoForm && AddPhotoForm->isVisible());
}

void TForm1::AddPhotoFormEscape()
{
    if (AddPhotoForm && AddPhotoForm->isVisible() && AddPhotoForm->Cancellable)
        AddPhotoForm->close();
}

void TForm1::BeginPhotoLoop()
{
    if (PhotoLoopDepth++ == 0) {
        PhotoLoopFilter = new TPhotoLoopFilter(this);
        qApp->installEventFilter(PhotoLoopFilter);
    }
}

void TForm1::EndPhotoLoop()
{
    if (PhotoLoopDepth > 0 && --PhotoLoopDepth == 0) {
        qApp->removeEventFilter(PhotoLoopFilter);
        delete PhotoLoopFilter;
        PhotoLoopFilter = nullptr;
    }
}

// ------------------------------------------------------------------------------------------------
// The music, effect, adjust and texts windows are opened in form1_menu.cpp and form1_editing.cpp.

