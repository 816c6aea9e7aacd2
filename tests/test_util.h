#pragma once
// Small helpers shared by the tests: a temporary folder and access to the program data.
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <string>
#include <vector>

class TSlidedisc;

namespace fltest {

// Message of the exception that f throws, or "" when it throws none of type E.
template <class E, class F> std::string ThrownMessage(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// A folder that lives as long as the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path() const;                       // without trailing slash
    std::string file(const std::string& name) const; // path + "/" + name
    void write(const std::string& name, const std::string& content) const;
private:
    QTemporaryDir dir_;
};

std::string readFile(const std::string& path);
// The build tree's Data folder (made by the data generators).
std::string dataDir();
// A picture with a recognisable pattern: each quadrant its own colour.
QImage quadrants(int w, int h);

// The picture as a file that ImageMagick writes with the coder named ("TIFF", "ICO", "PPM", ...).
// With alpha, its red pixels are half transparent.
std::string magickBytes(const QImage& q, const std::string& coder, bool alpha = false);

// A PNG of w x h black pixels (grey or RGB, 1 to 8 bits a sample) of a few kilobytes or
// megabytes, written in milliseconds whatever its size: the compressed data of a band of rows is
// repeated. Decoding it takes as long as its size says.
void writeBlackPng(const std::string& path, int w, int h, int depth, bool rgb);

// Runs a program with its output thrown away and waits; true on exit status 0. posix_spawn, not
// QProcess: QProcess confuses ThreadSanitizer.
bool spawn(const std::vector<std::string>& argv);
// A 440 Hz sine of `seconds` at 44.1 kHz made by ffmpeg (format from the name's extension).
bool ffmpegSine(const std::string& path, double seconds);
// The soundtrack of a media file decoded by ffmpeg to 48 kHz floats, mono unless asked (then
// interleaved). Empty when it cannot be decoded.
std::vector<float> decodeAudio(const std::string& file, int channels = 1);
// A 440 Hz mono sine of `seconds` as a WAV file, written here: no child process, which the thread
// sanitizer would not like once the audio output runs. Returns its path.
std::string toneWav(const TempDir& dir, const std::string& name, int seconds);

// Points a DVD job at dir in the given video format with the default button layout: menu video
// dir/menu.mpg, output folder dir/DVD1 (made) and image dir/DVD1.iso (made empty).
void PrepareDvdJob(TSlidedisc& d, const TempDir& dir, int format);

// A folder below base whose path is at least (mostly exactly) minLength bytes long, made of nested folders of
// 200-byte names ending in `last`; made, and returned.
std::string deepFolder(const std::string& base, size_t minLength, const std::string& last);
// Every file (with its content and time) and folder below root, except what lies below skip:
// compare two of them to see that nothing else was touched.
std::map<std::string, std::string> treeState(const std::string& root, const std::string& skip);

// Runs the event loop until done() holds (true) or ms have passed (false). Without ms it waits for
// done() however long the machine takes; a hang is the test runner's time limit to catch.
bool RunUntil(const std::function<bool()>& done, int ms = -1);

// A placeable Windows metafile of side x side units whose outline of `points` points zigzags
// across the whole picture with a pen a fifth as wide: slow to draw at any size, about 4 bytes a
// point (5 million points make a file of 20 MB).
std::string slowPolylineWmf(int points, int side = 1000);

// Child processes of this process alive right now (a metafile is drawn in one of its own).
int childProcesses();

// While it lives, this process adopts the orphans of the tools a test starts: a tool's child
// whose tool has ended becomes ours, so the test can wait for its end and see what caused it.
class AdoptOrphans {
public:
    AdoptOrphans();
    ~AdoptOrphans();
    AdoptOrphans(const AdoptOrphans&) = delete;
    AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

// Waits for our (own or adopted) child `pid` to end and reaps it. The signal that ended it; 0
// when it exited by itself; -1 when it is not our child.
int signalThatEnded(int pid);

// While it lives, this process acts as the user "nobody" towards files (when it runs as root,
// which reads any file): a file without read permission then cannot be read.
class AsOtherUser {
public:
    AsOtherUser();
    ~AsOtherUser();
    AsOtherUser(const AsOtherUser&) = delete;
    AsOtherUser& operator=(const AsOtherUser&) = delete;
private:
    bool switched_ = false;
};

// While it lives, no file of this process grows past `bytes`: a write beyond fails (EFBIG) as
// on a full disk, SIGXFSZ ignored. Keep it short: it holds for every thread.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
private:
    unsigned long long saved_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

} // namespace fltest
