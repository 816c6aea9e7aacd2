#pragma once
// The small progress panel of the loops over photos (adding photos, loading or deleting an
// album), and the thumbnail loader those loops draw from.
//
//   Form1->AddPhotoForm->ShowProgress(true);     // page disabled, panel up with Cancel
//   ... per photo: AddPhotoForm->SnProgressBar1->setValue(p); check isVisible(); processEvents
//   Form1->AddPhotoForm->close();                // page enabled again
#include <QImage>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QProgressBar;
class QPushButton;
class TForm1;

class TAddPhotoForm : public QWidget {
    Q_OBJECT
public:
    // A stay-on-top panel without a frame, hidden until ShowProgress; owner's "Add Photos" page
    // and its Settings, Project and Wizard buttons are what it disables.
    explicit TAddPhotoForm(TForm1* owner);

    QProgressBar* SnProgressBar1 = nullptr; // 0..100
    QPushButton* SnButton1 = nullptr;       // "Cancel"
    // Cancel (and Esc) are offered.
    bool Cancellable = false;

    // Disables the page and the three buttons, sizes the panel with or without its Cancel
    // button and shows it without waiting.
    void ShowProgress(bool Cancellable);

    void FormShow(QObject* Sender);
    void SnButton1Click(QObject* Sender);
    void FormKeyDown(QObject* Sender, int Key, Qt::KeyboardModifiers Shift);
    // Enables again what ShowProgress disabled.
    void FormClose(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetOwnerControlsEnabled(bool enabled);
    TForm1* owner_;
};

// Appends to List the path Folder + "/" + name of every plain file of Folder whose extension is
// Extension, letter case ignored (hidden files, folders and special files left out; subfolders
// not searched), in the order the file system lists them. Names are the file system's bytes.
void ListImageFiles(const QString& Folder, const QString& Extension, std::vector<std::string>& List);

// The picture of a file fitted into box (never enlarged), Format_RGB32; a null image when the
// file does not load. JPEGs are decoded at a reduced DCT scale. Safe on any thread. refused, when
// given, gets why a picture was left out when the user is told (too large to decode, too slow,
// not readable); it stays empty for a file that is no picture or a damaged one. Setting cancel,
// when given, ends a decode under way soon after.
QImage LoadThumbPicture(const std::string& path, QSize box, std::string* refused = nullptr,
                        const std::atomic<bool>* cancel = nullptr);

// Decodes the thumbnails of a list of files on worker threads, ahead of the loop that takes them
// one by one in list order. Workers run at most a window of files ahead of the taker, so a loop
// that stops early leaves little work behind; the destructor stops them, cancelling the decodes
// under way, and waits for them.
class TThumbLoader {
public:
    // firstBox, when valid, asks for a second, larger thumbnail of the first file that loads (a
    // new album's picture) from the same decode: until one has loaded, each file is decoded for
    // both, so that no picture is decoded twice.
    TThumbLoader(std::vector<std::string> files, QSize box, int threads = 0, QSize firstBox = QSize());
    ~TThumbLoader();
    TThumbLoader(const TThumbLoader&) = delete;
    TThumbLoader& operator=(const TThumbLoader&) = delete;

    int Count() const { return int(files_.size()); }
    // Waits for file i and hands its picture over (null when it did not load). Take each index
    // once, in increasing order.
    QImage Take(int i);
    // As Take, but waits at most `wait`: false, with nothing taken, while file i is not ready.
    // refused gets why file i was left out, as LoadThumbPicture says it; first gets file i
    // fitted into firstBox when it was decoded for both (null otherwise).
    bool TryTake(int i, QImage& picture, std::chrono::milliseconds wait, std::string* refused = nullptr,
                 QImage* first = nullptr);

private:
    void Work();

    std::vector<std::string> files_;
    QSize box_;
    QSize firstBox_;
    int window_ = 0;
    int loaded_ = INT_MAX; // lowest index of a file that loaded
    std::vector<QImage> results_;
    std::vector<QImage> firsts_;
    std::vector<std::string> refused_;
    std::vector<char> done_;
    int next_ = 0;      // next file a worker takes
    int taken_ = 0;     // files handed to the loop
    bool stop_ = false;
    std::atomic<bool> cancel_{false}; // the decodes under way end soon
    std::mutex mutex_;
    std::condition_variable ready_;   // a result is in
    std::condition_variable room_;    // the taker moved on, or stop
    std::vector<std::thread> threads_;
};
