// A slow end of a write on a stdio: drive, as a real disc's close is slow: the close of a file
// descriptor open for writing on one chosen file, once that file holds a given number of bytes,
// waits. Linked into a test, the test holds that close until it lets it go (fl_hold_close,
// fl_wait_close_held, fl_release_close); fl_hold_write holds a write to the file instead, as a
// drive that does not answer. Preloaded into another program (LD_PRELOAD), the environment
// chooses: FL_HOLD_CLOSE (the file), FL_HOLD_CLOSE_BYTES (at least this many bytes, default 1)
// and FL_HOLD_CLOSE_MS (how long that close takes). Only the first such call waits.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct THold {
    std::mutex mutex;
    std::condition_variable changed;
    std::string path;
    long long minBytes = 1;
    int delayMs = -1; // -1: until released
    bool write = false; // a write is held, not a close
    bool held = false, released = false;
};

THold& Hold()
{
    static THold* hold = new THold; // never destroyed: closes come until the very end
    return *hold;
}

std::atomic<bool> g_armed{false};

// path with its folder resolved (the file itself may not be there yet), as /proc names it.
std::string Resolved(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved))
        return path;
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + base;
}

void ArmFromEnvironment()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* path = std::getenv("FL_HOLD_CLOSE");
        if (!path || !*path)
            return;
        THold& h = Hold();
        h.path = Resolved(path);
        if (const char* bytes = std::getenv("FL_HOLD_CLOSE_BYTES"))
            h.minBytes = std::atoll(bytes);
        const char* ms = std::getenv("FL_HOLD_CLOSE_MS");
        h.delayMs = ms ? std::atoi(ms) : 0;
        g_armed = true;
    });
}

// Whether fd is open for writing on the chosen file, which holds enough bytes.
bool Chosen(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return false;
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    struct stat st {};
    THold& h = Hold();
    std::lock_guard lock(h.mutex);
    return h.path == target && ::fstat(fd, &st) == 0 && st.st_size >= h.minBytes;
}

void Wait()
{
    THold& h = Hold();
    std::unique_lock lock(h.mutex);
    h.held = true;
    h.changed.notify_all();
    if (h.delayMs >= 0)
        h.changed.wait_for(lock, std::chrono::milliseconds(h.delayMs), [&] { return h.released; });
    else
        h.changed.wait(lock, [&] { return h.released; });
}

bool Holds(bool write)
{
    THold& h = Hold();
    std::lock_guard lock(h.mutex);
    return h.write == write;
}

void Arm(const char* path, long long minBytes, bool write)
{
    THold& h = Hold();
    {
        std::lock_guard lock(h.mutex);
        h.path = Resolved(path);
        h.minBytes = minBytes;
        h.delayMs = -1;
        h.write = write;
        h.held = h.released = false;
    }
    g_armed = true;
}

} // namespace

extern "C" {

int close(int fd)
{
    using Close = int (*)(int);
    static const Close real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    ArmFromEnvironment();
    if (g_armed && Holds(false) && Chosen(fd) && g_armed.exchange(false))
        Wait();
    return real(fd);
}

ssize_t write(int fd, const void* data, size_t size)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    if (g_armed && Holds(true) && Chosen(fd) && g_armed.exchange(false))
        Wait();
    return real(fd, data, size);
}

void fl_hold_close(const char* path, long long minBytes) { Arm(path, minBytes, false); }
void fl_hold_write(const char* path, long long minBytes) { Arm(path, minBytes, true); }

int fl_held()
{
    THold& h = Hold();
    std::lock_guard lock(h.mutex);
    return h.held ? 1 : 0;
}

void fl_wait_close_held()
{
    THold& h = Hold();
    std::unique_lock lock(h.mutex);
    h.changed.wait(lock, [&] { return h.held; });
}

void fl_release_close()
{
    g_armed = false;
    THold& h = Hold();
    {
        std::lock_guard lock(h.mutex);
        h.released = true;
    }
    h.changed.notify_all();
}

} // extern "C"
