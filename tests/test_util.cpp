/*
 * Shared test helpers: temporary folders, file reading and folder snapshots, synthetic inputs (a
 * PNG of any size written in bands, a four-colour image, ImageMagick encodings, a WMF polyline,
 * WAV tones), and audio made and decoded with ffmpeg. Further helpers run child processes and wait
 * for them, run the Qt event loop until a condition holds, and prepare a DVD job. The scope guards
 * make the process a child subreaper, switch the effective user, or lower the file size limit, and
 * undo it on destruction.
 */
#include "tests/test_util.h"
#include "dvd/slidedisc.h"
#include <Magick++.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

// Passed to posix_spawnp so children inherit the current environment, including the variables the
// test main sets.
extern char** environ;

namespace fltest {

// Throws when QTemporaryDir could not create its folder, so no test goes on with a path that does
// not exist.
TempDir::TempDir()
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir()
{
    // By the bytes of the names: QTemporaryDir cannot remove a name that is not valid UTF-8,
    // which some tests make.
    std::error_code ec;
    // The error_code overload never throws; a folder that cannot be removed is left behind
    // silently.
    std::filesystem::remove_all(path(), ec);
}

std::string TempDir::path() const { return dir_.path().toStdString(); }

std::string TempDir::file(const std::string& name) const { return path() + "/" + name; }

// Creates or truncates the file in binary mode; a failed open writes nothing and reports nothing.
void TempDir::write(const std::string& name, const std::string& content) const
{
    std::ofstream f(file(name), std::ios::binary);
    f << content;
}

// Whole file as bytes; a path that cannot be opened yields an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Example: a 10-character base, minLength 500 and last "x" adds fillers of 200, 200 and 85
// characters, reaching 498, and "/x" brings it to exactly 500; a base already long enough gets
// only the last name.
std::string deepFolder(const std::string& base, size_t minLength, const std::string& last)
{
    std::string path = base;
    // Filler folders up to exactly minLength, the last one shorter where needed.
    while (path.size() + 2 + last.size() < minLength)
        path += "/" + std::string(std::min<size_t>(200, minLength - path.size() - 2 - last.size()), 'd');
    path += "/" + last;
    std::filesystem::create_directories(path);
    return path;
}

// Snapshot of a tree for before/after comparison: links map to their target, regular files to
// write time plus content, and folders get a trailing slash and an empty value. The skip path is
// neither recorded nor entered, and the walk stops at the first iteration error.
std::map<std::string, std::string> treeState(const std::string& root, const std::string& skip)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string p = it->path().string();
        if (p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code fec;
        if (it->is_symlink(fec))
            out[p] = "link " + fs::read_symlink(it->path(), fec).string();
        else if (it->is_regular_file(fec))
            out[p] = std::to_string(it->last_write_time(fec).time_since_epoch().count()) + " " + readFile(p);
        else
            out[p + "/"] = "";
    }
    return out;
}

std::string dataDir() { return std::string(FL_BINARY_DIR) + "/Data"; }

// Writes an all-zero image as a PNG without building the pixels in memory; depth is bits per
// sample and rgb picks colour type 2, otherwise greyscale type 0.
void writeBlackPng(const std::string& path, int w, int h, int depth, bool rgb)
{
    std::ofstream out(path, std::ios::binary);
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // Each chunk is its data length, then type and data, then the CRC-32 of type and data.
    auto chunk = [&](const char* kind, const std::string& data) {
        const std::string body = std::string(kind, 4) + data;
        out << be32(std::uint32_t(data.size())) << body
            << be32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    out << std::string("\x89PNG\r\n\x1a\n", 8);
    chunk("IHDR", be32(std::uint32_t(w)) + be32(std::uint32_t(h)) + char(depth) + char(rgb ? 2 : 0) + std::string(3, '\0'));
    // Every byte of the rows is zero (filter byte included). A band of them compressed on its own
    // and ended on a byte boundary refers to nothing before it, so copies of it follow one another.
    const std::int64_t rowBytes = 1 + (std::int64_t(w) * (rgb ? 3 : 1) * depth + 7) / 8;
    // Raw deflate (negative window bits, so no zlib header); Z_SYNC_FLUSH ends the output on a
    // byte boundary without a final block, which lets pieces be concatenated, and deflateBound
    // plus 64 leaves room for the flush marker.
    auto piece = [&](std::int64_t rows) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> in(std::size_t(rows * rowBytes), 0);
        std::string packed(deflateBound(&z, uLong(in.size())) + 64, '\0');
        z.next_in = in.data();
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = uInt(packed.size());
        deflate(&z, Z_SYNC_FLUSH);
        packed.resize(packed.size() - z.avail_out);
        deflateEnd(&z);
        return packed;
    };
    // About 4 MiB of rows per band, at least one row and at most h: 4194304 / 481 gives 8720 rows.
    const std::int64_t band = std::clamp<std::int64_t>((std::int64_t(4) << 20) / rowBytes, 1, h);
    const std::string whole = piece(band);
    chunk("IDAT", std::string("\x78\x01", 2)); // zlib header: deflate, 32 KB window
    // With h 20000 and band 8720 the same compressed band is written twice, then the last 2560
    // rows are compressed on their own.
    for (std::int64_t y = 0; y + band <= h; y += band)
        chunk("IDAT", whole);
    if (h % band)
        chunk("IDAT", piece(h % band));
    // The last block, empty, and the Adler-32 of that many zero bytes.
    const std::uint64_t bytes = std::uint64_t(rowBytes) * std::uint64_t(h);
    // Each zero byte leaves the Adler-32 sum A at 1 and adds 1 to B, so the check is (bytes mod
    // 65521) shifted up 16, OR 1.
    chunk("IDAT", std::string("\x03\x00", 2) + be32(std::uint32_t(((bytes % 65521) << 16) | 1)));
    chunk("IEND", "");
}

// Red top left, green top right, blue bottom left, white bottom right; an odd size gives the right
// or bottom half the extra pixel, e.g. width 161 splits 80 and 81.
QImage quadrants(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, QColor(255, 0, 0));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(0, 255, 0));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(0, 0, 255));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(255, 255, 255));
    return img;
}

// Encodes the image with an ImageMagick coder; call_once runs InitializeMagick a single time even
// across threads. With alpha, pure red pixels become half transparent.
std::string magickBytes(const QImage& q, const std::string& coder, bool alpha)
{
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
    QImage src = q.convertToFormat(QImage::Format_ARGB32);
    if (alpha)
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x)
                if (src.pixel(x, y) == qRgb(255, 0, 0))
                    src.setPixel(x, y, qRgba(255, 0, 0, 128));
    // The BGRA byte map matches Format_ARGB32 on a little-endian machine; BGRP skips the fourth
    // byte.
    Magick::Image img(std::size_t(src.width()), std::size_t(src.height()), alpha ? "BGRA" : "BGRP",
                      Magick::CharPixel, src.constBits());
    img.matte(alpha);
    if (coder == "GIF" || coder == "PCX" || coder == "DCX")
        img.type(Magick::PaletteType);
    if (coder == "WBMP")
        img.type(Magick::BilevelType);
    if (coder == "TGA")
        img.artifact("tga:image-origin", "TopLeft"); // else its rows go top-down under a bottom-up header
    Magick::Blob blob;
    img.magick(coder);
    img.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// Runs a program found on PATH with stdout and stderr sent to /dev/null and waits for it, retrying
// the wait on EINTR. True only for a normal exit with status 0; a failed spawn or a death by
// signal gives false.
bool spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ffmpegSine(const std::string& path, double seconds)
{
    // std::to_string writes six decimals, so 2.5 s becomes "2.500000".
    return spawn({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), path});
}

// Interleaved float samples at 48 kHz, channels per frame; an empty vector when ffmpeg fails. The
// raw file lives in its own TempDir, removed on return, and a trailing partial float is dropped.
std::vector<float> decodeAudio(const std::string& file, int channels)
{
    TempDir io;
    const std::string raw = io.file("audio.f32");
    if (!spawn({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a", "-ar", "48000", "-ac",
                std::to_string(channels), "-f", "f32le", raw}))
        return {};
    const std::string bytes = readFile(raw);
    std::vector<float> s(bytes.size() / sizeof(float));
    std::memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
    return s;
}

// 16-bit mono PCM at 8000 Hz with a 440 Hz sine of amplitude 8000: 2 s gives 16000 samples, 32000
// data bytes and a RIFF size of 32036.
std::string toneWav(const TempDir& dir, const std::string& name, int seconds)
{
    const int rate = 8000;
    const std::uint32_t samples = static_cast<std::uint32_t>(rate * seconds);
    std::string wav;
    auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav.push_back(char((v >> (8 * i)) & 0xFF)); };
    auto put16 = [&](std::uint16_t v) { wav.push_back(char(v & 0xFF)); wav.push_back(char(v >> 8)); };
    wav += "RIFF";
    put32(36 + samples * 2);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i)
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
    dir.write(name, wav);
    return dir.file(name);
}

// Sets the format, then lays out the menu buttons, and points every output into dir; the DVD
// folder and an empty ISO file are created so both already exist.
void PrepareDvdJob(TSlidedisc& d, const TempDir& dir, int format)
{
    d.SetVideoFormat(format);
    d.LayoutMenuButtons();
    d.WorkFolder = dir.path();
    d.MenuVideoFile = dir.file("menu.mpg");
    d.DvdFolder = dir.file("DVD1");
    d.IsoFile = dir.file("DVD1.iso");
    std::filesystem::create_directory(d.DvdFolder);
    std::ofstream(d.IsoFile).close();
}

// A negative ms waits without limit. The 5 ms timer keeps WaitForMoreEvents returning, so done()
// is checked again even when nothing else happens; false only when the deadline passes first.
bool RunUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
    QTimer tick; // wakes the wait below now and then
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int childProcesses()
{
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream f(task.path() / "children");
        for (long pid; f >> pid;)
            ++n;
    }
    return n;
}

// While the guard lives, orphaned descendants are reparented to this process instead of leaving
// it, so they can be counted and waited for.
AdoptOrphans::AdoptOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

AdoptOrphans::~AdoptOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Waits for pid to end: its signal number if it was killed or dumped core, 0 for a normal exit, -1
// if waiting fails for a reason other than EINTR.
int signalThatEnded(int pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? info.si_status : 0;
}

// Builds a WMF whose outline has the given number of points, alternating x between 0 and side at
// each point and y every two points.
std::string slowPolylineWmf(int points, int side)
{
    std::string b;
    auto le16 = [&b](unsigned v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    };
    auto le32 = [&](std::uint32_t v) {
        le16(v & 0xFFFF);
        le16(v >> 16);
    };
    // Placeable header: key, handle, box, units a inch, reserved, checksum.
    le32(0x9AC6CDD7);
    le16(0);
    le16(0), le16(0), le16(unsigned(side)), le16(unsigned(side));
    le16(96);
    le32(0);
    unsigned sum = 0;
    // XOR of the first ten 16-bit words of the placeable header, as its checksum.
    for (std::size_t i = 0; i < 20; i += 2)
        sum ^= unsigned(std::uint8_t(b[i])) | (unsigned(std::uint8_t(b[i + 1])) << 8);
    le16(sum);
    // Records: window origin and extent, a wide pen selected, the outline, the end.
    std::string rec;
    // The placeable header is kept in rec and b emptied, so the records are built on their own and
    // their size can go into the standard header.
    std::swap(b, rec);
    auto record = [&](unsigned function, const std::vector<unsigned>& words) {
        // Record size in 16-bit words: two for the size, one for the function, then the
        // parameters.
        le32(std::uint32_t(3 + words.size()));
        le16(function);
        for (unsigned w : words)
            le16(w);
    };
    record(0x020B, {0, 0});
    record(0x020C, {unsigned(side), unsigned(side)});
    record(0x02FA, {0, unsigned(side / 5), 0, 0, 0});
    record(0x012D, {0});
    // A record holds at most 65535 points: the outline goes on in as many as it takes.
    std::uint32_t largest = 8;
    for (int done = 0; done < points;) {
        const int n = std::min(points - done, 65535);
        // Size word pair, function, point count, then two words a point: 65535 points make 131074
        // words.
        const std::uint32_t words = 3 + 1 + 2 * std::uint32_t(n);
        largest = std::max(largest, words);
        le32(words);
        le16(0x0325);
        le16(unsigned(n));
        for (int i = done; i < done + n; ++i) {
            le16(i % 2 ? unsigned(side) : 0);
            le16(unsigned((i / 2) % 2 ? side : 0));
        }
        done += n;
    }
    record(0x0000, {});
    std::string records;
    std::swap(b, records);
    // Puts the placeable header back in front, then appends the standard header; the records
    // follow on return.
    b = rec;
    // Standard header: type, header words, version, size in words, objects, largest record.
    le16(1), le16(9), le16(0x0300);
    // The 18-byte standard header plus the records, counted in 16-bit words.
    le32(std::uint32_t((18 + records.size()) / 2));
    le16(1);
    le32(largest);
    le16(0);
    return b + records;
}

// Only a root process switches its effective user; switched_ records whether that worked.
AsOtherUser::AsOtherUser()
{
    if (::geteuid() == 0)
        switched_ = ::seteuid(65534) == 0;
}

AsOtherUser::~AsOtherUser()
{
    // Aborts if root cannot be regained, so no later test runs under the other user.
    if (switched_ && ::seteuid(0) != 0)
        std::abort();
}

FileSizeLimit::FileSizeLimit(long bytes)
{
    // SIGXFSZ is ignored so a write past the limit fails with an error instead of ending the
    // process; the old handler is restored on destruction.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
    saved_ = limit.rlim_cur;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise it back.
    limit.rlim_cur = rlim_t(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
    limit.rlim_cur = rlim_t(saved_);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
    std::signal(SIGXFSZ, savedHandler_);
}

} // namespace fltest
