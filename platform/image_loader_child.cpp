// Work that cannot be stopped from outside once a library call runs (drawing one metafile record
// can take seconds) runs in a child process, which is killed at the deadline.
#include "platform/image_loader_decoders.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace imgload {

namespace {

bool writeAll(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

} // namespace

ChildRun runInChild(std::chrono::steady_clock::time_point deadline, const std::function<bool(std::vector<std::uint8_t>&)>& work,
                    std::vector<std::uint8_t>& out, std::unique_lock<std::mutex>* heldDuringFork,
                    const std::atomic<bool>* cancel, std::size_t expectBytes)
{
    out.clear();
    // Read straight into out, sized once when the size is known (the status byte comes first).
    out.resize(expectBytes > 0 ? expectBytes + 1 : 0);
    std::size_t filled = 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return ChildRun::Failed;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return ChildRun::Failed;
    }
    if (pid == 0) {
        // The child ends with the program: a drawing left behind by a killed program would keep
        // a processor busy for minutes. A parent that died before this line was not seen.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        ::close(fds[0]);
        std::vector<std::uint8_t> result;
        const bool ok = work(result);
        const std::uint8_t status = ok ? 1 : 0;
        const bool sent = writeAll(fds[1], &status, 1) && (!ok || writeAll(fds[1], result.data(), result.size()));
        ::_exit(sent ? 0 : 1);
    }
    if (heldDuringFork)
        heldDuringFork->unlock();
    ::close(fds[1]);
    bool timedOut = false, cancelled = false, readFailed = false;
    // A cancel flag cannot wake poll: it is looked at this often.
    const std::int64_t wakeMs = cancel ? 10 : 1000;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<std::int64_t>(left.count(), wakeMs)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            readFailed = true;
            break;
        }
        if (ready == 0)
            continue;
        // Into out while it has room; past that, a chunk at a time that out grows by.
        const bool room = filled < out.size();
        const ssize_t n = room ? ::read(fds[0], out.data() + filled, out.size() - filled)
                               : ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readFailed = true;
            break;
        }
        if (n == 0)
            break;
        if (!room)
            out.insert(out.end(), chunk, chunk + n);
        filled += std::size_t(n);
    }
    out.resize(filled);
    ::close(fds[0]);
    if (timedOut || cancelled || readFailed)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (cancelled)
        return ChildRun::Cancelled;
    if (timedOut)
        return ChildRun::TimedOut;
    if (readFailed || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty() || out[0] != 1)
        return ChildRun::Failed;
    out.erase(out.begin());
    return ChildRun::Done;
}

} // namespace imgload
