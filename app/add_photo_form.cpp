/*
 * Shows a small frameless progress panel over the main window while photo loops run, and decodes
 * thumbnails for those loops on worker threads. ShowProgress disables the owner's page and three
 * buttons, then sizes, centres and shows the panel. Closing it by Cancel, Esc or close() enables
 * those controls again through closeEvent. TThumbLoader starts its workers in the constructor, and
 * they claim file indices in order under one mutex, store each result and signal ready_. Take and
 * TryTake wait on ready_, hand results over and signal room_, so the workers may run further ahead
 * of the taker.
 */
#include "app/add_photo_form.h"

#include "app/form1.h"
#include "platform/image_loader.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace {

constexpr int kHeight = 31;
// The button spans x 445 to 494. At 503 wide it shows with a margin; at 445 wide it lies just
// outside the panel.
constexpr int kWidthWithCancel = 503;
constexpr int kWidthWithoutCancel = 445;

} // namespace

TAddPhotoForm::TAddPhotoForm(TForm1* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), owner_(owner)
{
    setObjectName(QStringLiteral("AddPhotoForm"));
    setWindowTitle(QStringLiteral("Adding Photos..."));
    setFixedSize(kWidthWithCancel, kHeight);

    SnProgressBar1 = new QProgressBar(this);
    SnProgressBar1->setGeometry(8, 6, 429, 19);
    SnProgressBar1->setRange(0, 100);
    SnProgressBar1->setValue(0);
    QFont bold = SnProgressBar1->font();
    bold.setBold(true);
    SnProgressBar1->setFont(bold);
    SnProgressBar1->setStyleSheet(QStringLiteral("QProgressBar { background: white; color: black; border: 1px solid "
                                                 "#7a7a7a; text-align: center; } QProgressBar::chunk { background: "
                                                 "#3b7ddd; }"));

    SnButton1 = new QPushButton(QStringLiteral("Cancel"), this);
    SnButton1->setGeometry(445, 6, 49, 19);
    // The button only closes the panel; a running loop finds out by seeing that the panel is no
    // longer visible.
    connect(SnButton1, &QPushButton::clicked, this, [this] { SnButton1Click(SnButton1); });
}

void TAddPhotoForm::ShowProgress(bool cancellable)
{
    SetOwnerControlsEnabled(false);
    setFixedSize(cancellable ? kWidthWithCancel : kWidthWithoutCancel, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred in the primary screen's free area. For example, an area of 1920x1040 at 0,0 and
        // a width of 503 put the panel at 708, 504. With no primary screen, the panel stays where
        // it was.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    // FormKeyDown reads this flag, so Esc closes only a panel that was shown as cancellable.
    Cancellable = cancellable;
    show();
}

// Runs on every showing, so a new loop never starts from the bar value the last one left.
void TAddPhotoForm::FormShow(QObject* Sender) { SnProgressBar1->setValue(0); }

void TAddPhotoForm::SnButton1Click(QObject* Sender) { close(); }

void TAddPhotoForm::FormKeyDown(QObject* Sender, int Key, Qt::KeyboardModifiers Shift)
{
    // keyPressEvent passes no key on to QWidget, so keys other than this one end here.
    if (Key == Qt::Key_Escape && Cancellable)
        close();
}

void TAddPhotoForm::FormClose(QObject* Sender) { SetOwnerControlsEnabled(true); }

void TAddPhotoForm::showEvent(QShowEvent* event)
{
    FormShow(this);
    QWidget::showEvent(event);
}

void TAddPhotoForm::closeEvent(QCloseEvent* event)
{
    FormClose(this);
    // A close is always accepted, so the controls are re-enabled exactly when the panel really
    // goes away.
    event->accept();
}

void TAddPhotoForm::keyPressEvent(QKeyEvent* event) { FormKeyDown(this, event->key(), event->modifiers()); }

void TAddPhotoForm::SetOwnerControlsEnabled(bool enabled)
{
    if (!owner_)
        return;
    if (owner_->TabSheet1) {
        // Only the page's direct children are toggled; in Qt, the widgets inside them follow their
        // parent's enabled state.
        for (QWidget* w : owner_->TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            w->setEnabled(enabled);
    }
    // Each of the three buttons is checked for null on its own, so a missing one does not stop the
    // others from being toggled.
    for (QWidget* w : {static_cast<QWidget*>(owner_->SnButton15), static_cast<QWidget*>(owner_->SnButton16),
                       static_cast<QWidget*>(owner_->SnButton17)})
        if (w)
            w->setEnabled(enabled);
}

// ------------------------------------------------------------------------------------------------
// Thumbnails

namespace {

// Shrinks the image to fit box with its aspect kept, but never enlarges it. For example, 4000x3000
// into 160x120 becomes 160x120, while 100x50 stays 100x50.
QImage FitThumb(QImage img, QSize box)
{
    if (img.width() > box.width() || img.height() > box.height())
        img = img.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (img.format() != QImage::Format_RGB32)
        img = img.convertToFormat(QImage::Format_RGB32);
    return img;
}

} // namespace

QImage LoadThumbPicture(const std::string& path, QSize box, std::string* refused, const std::atomic<bool>* cancel)
{
    ImageLoadOptions options;
    // The box goes to the loader as the least width and height it must deliver, and the shared
    // cancel flag lets a decode end early.
    options.minWidth = box.width();
    options.minHeight = box.height();
    options.cancel = cancel;
    ImageLoadResult r = LoadImageFile(path, options);
    if (!r.ok()) {
        // A picture that is merely no picture is skipped quietly; one the user may not read,
        // too large for the memory, or too slow to decode is named with why.
        if (refused && (r.error == ImageLoadError::TooLarge || r.error == ImageLoadError::TimedOut ||
                        r.error == ImageLoadError::NotReadable))
            *refused = LoadFailureReason(r);
        // Every failure gives a null image, and Take hands that null image over as the file's
        // result.
        return QImage();
    }
    return FitThumb(std::move(r.image), box);
}

TThumbLoader::TThumbLoader(std::vector<std::string> files, QSize box, int threads, QSize firstBox)
    : files_(std::move(files)), box_(box), firstBox_(firstBox), results_(files_.size()), firsts_(files_.size()),
      refused_(files_.size()), done_(files_.size(), 0)
{
    if (files_.empty())
        return;
    // Zero or less means one thread per hardware thread, kept within 1..16: a reported 0 gives 1,
    // and 32 gives 16.
    if (threads <= 0)
        threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    // There are never more threads than files, so 3 files make at most 3 threads.
    threads = std::min(threads, int(files_.size()));
    // A finished thumbnail is a few kilobytes, so the window can be wide: while the taker waits
    // for one slow picture (a large progressive JPEG), the other workers keep going well ahead.
    window_ = threads * 16;
    threads_.reserve(size_t(threads));
    // Workers start last, after every vector has its size, because they index the vectors at once.
    for (int t = 0; t < threads; ++t)
        threads_.emplace_back([this] { Work(); });
}

TThumbLoader::~TThumbLoader()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stop_ changes under the mutex, so a worker between its predicate check and its wait
        // cannot miss it. cancel_ then ends the decodes under way, and the notify wakes waiting
        // workers before the joins.
        stop_ = true;
    }
    cancel_ = true;
    room_.notify_all();
    for (auto& t : threads_)
        t.join();
}

QImage TThumbLoader::Take(int i)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // An out-of-range index returns a null image at once, without waiting.
    if (i < 0 || i >= int(files_.size()))
        return QImage();
    ready_.wait(lock, [&] { return done_[size_t(i)] != 0; });
    QImage img = std::move(results_[size_t(i)]);
    // The picture is moved out and both slots are cleared, so the loader holds only the pictures
    // not yet taken.
    results_[size_t(i)] = QImage();
    firsts_[size_t(i)] = QImage();
    // taken_ only moves up. For example, with taken_ at 5 and window_ at 64, workers may claim
    // indices up to 68.
    taken_ = std::max(taken_, i + 1);
    lock.unlock();
    room_.notify_all();
    return img;
}

bool TThumbLoader::TryTake(int i, QImage& picture, std::chrono::milliseconds wait, std::string* refused, QImage* first)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool inRange = i >= 0 && i < int(files_.size());
        // An out-of-range index does not wait and falls through to Take, which returns null, so
        // TryTake still returns true.
        if (inRange && !ready_.wait_for(lock, wait, [&] { return done_[size_t(i)] != 0; }))
            return false;
        if (refused)
            *refused = inRange ? refused_[size_t(i)] : std::string();
        if (first)
            *first = inRange ? std::move(firsts_[size_t(i)]) : QImage();
    }
    picture = Take(i);
    return true;
}

void TThumbLoader::Work()
{
    for (;;) {
        int i;
        bool both;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A worker sleeps while it is a full window ahead of the taker. Stop, or no files
            // left, also wakes it so that it can return.
            room_.wait(lock, [&] { return stop_ || next_ >= int(files_.size()) || next_ < taken_ + window_; });
            if (stop_ || next_ >= int(files_.size()))
                return;
            i = next_++;
            // No file before this one has loaded yet: this one may be the first.
            both = firstBox_.isValid() && i < loaded_;
        }
        std::string refused;
        // While both is true, the decode uses the larger of each side of the two boxes (160x120
        // and 640x480 give 640x480), and the result is fitted twice below. Otherwise
        // LoadThumbPicture has already fitted it to box_.
        QImage img = LoadThumbPicture(files_[size_t(i)], both ? box_.expandedTo(firstBox_) : box_, &refused, &cancel_);
        QImage first;
        if (both && !img.isNull()) {
            first = FitThumb(img, firstBox_);
            img = FitThumb(std::move(img), box_);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // loaded_ keeps the lowest index that loaded. Once file 3 loads, workers claiming 4
            // and up stop decoding for both boxes, while ones still below 3 keep doing so.
            if (!img.isNull())
                loaded_ = std::min(loaded_, i);
            firsts_[size_t(i)] = std::move(first);
            results_[size_t(i)] = std::move(img);
            refused_[size_t(i)] = std::move(refused);
            // done_ is set last, under the lock, so a waiter that sees it also sees all three
            // slots filled.
            done_[size_t(i)] = 1;
        }
        ready_.notify_all();
    }
}
