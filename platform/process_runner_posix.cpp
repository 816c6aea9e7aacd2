// Tool runs on POSIX: posix_spawn into a new process group, pipes read with poll, the end of the
// program seen through a pidfd so that children left holding our pipes cannot stall the wait.
#include "platform/process_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment is read when Run is called, so variables set in our process before Run still
// reach the tool.
extern char** environ;

std::string ToolFolder() { return "/usr/bin"; }

namespace {

// Closes only valid descriptors and sets the variable to -1, so a second call on the same variable
// does nothing.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Keeps the last `limit` bytes.
void appendBounded(std::string& s, const char* data, size_t n, size_t limit)
{
    // Example: with a 64 KiB limit and 60 KiB already held, a 10 KiB read leaves 64 KiB, and the
    // oldest 6 KiB are dropped.
    s.append(data, n);
    if (s.size() > limit)
        s.erase(0, s.size() - limit);
}

// The error code is passed in rather than read from errno, so posix_spawnp's returned code can be
// used too.
std::string errnoText(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

} // namespace

TToolRun::TToolRun(std::vector<std::string> argv) : argv_(std::move(argv)) {}

TToolRun::~TToolRun() = default;

void TToolRun::SetStdinFile(const std::string& path) { stdinFile_ = path; }

void TToolRun::SetStdoutFile(const std::string& path)
{
    stdoutFile_ = path;
    captureStdout_ = false;
}

void TToolRun::SetWorkingFolder(const std::string& path) { workingFolder_ = path; }

void TToolRun::SetEnv(const std::string& name, const std::string& value)
{
    // A repeated name overwrites the earlier value, so each name appears at most once in env_.
    for (auto& [n, v] : env_)
        if (n == name) {
            v = value;
            return;
        }
    env_.emplace_back(name, value);
}

bool TToolRun::Run()
{
    if (ran_) {
        err_ = "a tool run can start only once";
        return false;
    }
    // ran_ is set before any check, so a run that failed to start, or was cancelled, cannot be
    // tried again.
    ran_ = true;
    if (argv_.empty() || argv_[0].empty()) {
        err_ = "no program given";
        return false;
    }
    if (cancelled_.load()) // nothing opened yet; the locked check below is the one that counts
        return false;

    int inFd = -1, outRead = -1, outWrite = -1, errRead = -1, errWrite = -1, wake = -1;
    // Each failure path after the first open calls this lambda, so nothing opened so far leaks.
    auto closeAll = [&] {
        closeFd(inFd);
        closeFd(outRead);
        closeFd(outWrite);
        closeFd(errRead);
        closeFd(errWrite);
        closeFd(wake);
    };

    // Every descriptor is opened close-on-exec; the dup2 file actions give the child copies on 0,
    // 1 and 2 without that flag.
    inFd = ::open(stdinFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (inFd < 0) {
        err_ = errnoText("cannot open input file " + stdinFile_, errno);
        return false;
    }
    if (captureStdout_) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            err_ = errnoText("cannot make a pipe", errno);
            closeAll();
            return false;
        }
        outRead = p[0];
        outWrite = p[1];
    } else {
        // Mode 0666 is narrowed by the umask, and O_TRUNC empties an existing file.
        outWrite = ::open(stdoutFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (outWrite < 0) {
            err_ = errnoText("cannot write output file " + stdoutFile_, errno);
            closeAll();
            return false;
        }
    }
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            err_ = errnoText("cannot make a pipe", errno);
            closeAll();
            return false;
        }
        errRead = p[0];
        errWrite = p[1];
    }
    // Cancel adds 1 to this counter, which makes it readable to poll; Wait's read then resets it
    // to zero.
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        err_ = errnoText("cannot make an event descriptor", errno);
        closeAll();
        return false;
    }

    // Environment: ours, with the extra variables replacing any of the same name.
    std::vector<std::string> envStrings;
    // Example: if env_ holds VIDEO_FORMAT=PAL and our environment has VIDEO_FORMAT=NTSC, the
    // inherited entry is skipped here and the PAL entry is appended below.
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& kv : env_)
            replaced = replaced || kv.first == name;
        if (!replaced)
            envStrings.push_back(std::move(entry));
    }
    for (const auto& [n, v] : env_)
        envStrings.push_back(n + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawnp needs char* arrays, so these are copies whose data() stays valid until the
    // spawn returns.
    std::vector<std::string> argStrings = argv_;
    std::vector<char*> args;
    for (auto& s : argStrings)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    posix_spawn_file_actions_adddup2(&fa, outWrite, 1);
    posix_spawn_file_actions_adddup2(&fa, errWrite, 2);
    // Whatever else is open in this process (also descriptors other code opened without
    // close-on-exec) stays out of the tool.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!workingFolder_.empty())
        posix_spawn_file_actions_addchdir_np(&fa, workingFolder_.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no signal blocked and every signal at its default action, whatever
    // this thread blocks or ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 makes a new group whose id is the child's pid, which is why Cancel and Wait signal
    // -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    int spawnError = 0;
    bool cancelledFirst = false;
    {
        // Cancel takes the same lock: it either comes before (and the tool never starts) or
        // after (and finds the process group to signal).
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_.load()) {
            cancelledFirst = true;
        } else {
            pid_t pid = -1;
            // posix_spawnp returns an error code instead of setting errno, and it searches PATH
            // for a name without a slash.
            spawnError = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
            if (spawnError == 0) {
                pid_ = pid;
                started_ = true;
                running_ = true;
                // Once running_ and wakeFd_ are set under the lock, Cancel can signal the group
                // and wake Wait.
                wakeFd_ = wake;
            }
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Our copies of the write ends must be closed, or the pipes would never report end of file to
    // readSome.
    closeFd(inFd);
    closeFd(outWrite);
    closeFd(errWrite);

    if (cancelledFirst || spawnError != 0) {
        if (spawnError != 0)
            err_ = errnoText("cannot start " + argv_[0] + (workingFolder_.empty() ? "" : " in " + workingFolder_),
                             spawnError);
        closeAll();
        return false;
    }

    // Wait closes both read ends itself; setting them to -1 leaves only the eventfd for closeAll
    // to close.
    Wait(outRead, errRead, wake);
    outRead = -1; // closed by Wait
    errRead = -1;
    closeAll();
    // A cancelled run gives false even when the tool exits 0 after SIGTERM.
    return exitCode_ == 0 && !cancelled_.load();
}

void TToolRun::Wait(int outFd, int errFd, int wakeFd)
{
    using Clock = std::chrono::steady_clock;
    // Through syscall(): Debian 12's <sys/pidfd.h> lacks C linkage for C++.
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)); // -1 on old kernels: then checked every 50 ms
    bool exited = false;
    bool killed = false;
    bool graceRunning = false;
    Clock::time_point killAt;
    char buf[65536];

    // Returns true only when bytes were read. End of file or a hard error closes the descriptor so
    // that it drops out of the next poll; EINTR and EAGAIN keep it open.
    auto readSome = [&](int& fd, bool isOut) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            if (isOut)
                appendBounded(out_, buf, static_cast<size_t>(n), kMaxOutput);
            else
                appendBounded(err_, buf, static_cast<size_t>(n), kMaxErrorText);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            closeFd(fd);
        }
        return n > 0;
    };
    // WNOWAIT leaves the child a zombie, so its pid and group id stay taken until the waitpid
    // below.
    auto exitedNow = [&] {
        siginfo_t info;
        info.si_pid = 0;
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    };

    for (;;) {
        // The grace period starts when this loop first sees the flag, usually after the eventfd
        // write from Cancel wakes poll.
        if (cancelled_.load() && !graceRunning) {
            graceRunning = true;
            killAt = Clock::now() + std::chrono::milliseconds(kGraceMs);
        }
        // Example: a Cancel at t=0 sets killAt to 500 ms; if the program has not ended by then,
        // the whole group gets SIGKILL once.
        if (graceRunning && !killed && Clock::now() >= killAt) {
            ::kill(-pid_, SIGKILL);
            killed = true;
        }

        pollfd fds[4];
        int nfds = 0;
        int outIdx = -1, errIdx = -1, pidIdx = -1, wakeIdx = -1;
        if (outFd >= 0) {
            outIdx = nfds;
            fds[nfds++] = {outFd, POLLIN, 0};
        }
        if (errFd >= 0) {
            errIdx = nfds;
            fds[nfds++] = {errFd, POLLIN, 0};
        }
        wakeIdx = nfds;
        fds[nfds++] = {wakeFd, POLLIN, 0};
        if (pidFd >= 0) {
            pidIdx = nfds;
            fds[nfds++] = {pidFd, POLLIN, 0};
        }
        int timeout = -1;
        if (pidFd < 0)
            timeout = 50;
        if (graceRunning && !killed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now()).count();
            // The extra millisecond keeps a truncated wait from being 0: with 0.4 ms left, the
            // count is 0 and poll waits 1 ms.
            int leftMs = static_cast<int>(std::max<long long>(0, left) + 1);
            timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
        }
        int r = ::poll(fds, static_cast<nfds_t>(nfds), timeout);
        if (r < 0 && errno != EINTR)
            break; // cannot happen with valid descriptors; fall through to the blocking reap
        if (r > 0) {
            if (outIdx >= 0 && fds[outIdx].revents)
                readSome(outFd, true);
            if (errIdx >= 0 && fds[errIdx].revents)
                readSome(errFd, false);
            // Reading resets the eventfd counter; without this read, poll would return at once on
            // every later pass.
            if (fds[wakeIdx].revents) {
                uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof v);
            }
            if (pidIdx >= 0 && fds[pidIdx].revents)
                exited = true;
        }
        if (!exited && pidFd < 0)
            exited = exitedNow();
        if (exited)
            break;
    }

    // The program has ended (a zombie still, so its process group id cannot be reused yet).
    // After a cancel nothing of its group may stay behind.
    if (cancelled_.load())
        ::kill(-pid_, SIGKILL);
    // What it wrote before it ended is still in the pipes; children that keep the pipes open
    // do not hold us up.
    for (int* fd : {&outFd, &errFd}) {
        if (*fd < 0)
            continue;
        ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
        // Reads are nonblocking here, so the loop takes what is buffered and stops at EAGAIN even
        // if a child still holds the write end.
        while (*fd >= 0 && readSome(*fd, fd == &outFd)) {
        }
        closeFd(*fd);
    }

    int status = 0;
    // The reap runs under the lock, and running_ is cleared in the same section, so Cancel can no
    // longer signal -pid_ once the group id may be reused.
    std::lock_guard<std::mutex> lock(mutex_);
    pid_t w;
    do {
        w = ::waitpid(pid_, &status, 0);
    } while (w < 0 && errno == EINTR);
    // If waitpid fails, exitCode_ stays -1 and termSignal_ stays 0.
    if (w == pid_) {
        if (WIFEXITED(status))
            exitCode_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            termSignal_ = WTERMSIG(status);
    }
    running_ = false;
    wakeFd_ = -1; // closed by Run
    if (pidFd >= 0)
        ::close(pidFd);
}

void TToolRun::Cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(true);
    // A repeated Cancel sends SIGTERM again and adds to the eventfd, but Wait does not restart the
    // grace period.
    if (running_) {
        ::kill(-pid_, SIGTERM);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void TToolCanceller::Cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_.store(true);
    // The run's Cancel is called with our lock held, so Detach cannot return in the middle of this
    // call, and the run can be destroyed once Detach returns.
    if (current_)
        current_->Cancel();
}

void TToolCanceller::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the flag is cleared; current_ and the flags of runs already cancelled stay as they are.
    cancelled_.store(false);
}

void TToolCanceller::Attach(TToolRun* run)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A new attachment replaces the earlier one without cancelling it.
    current_ = run;
    if (cancelled_.load() && run)
        run->Cancel();
}

void TToolCanceller::Detach(TToolRun* run)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A late Detach of an older run leaves a newer attachment in place.
    if (current_ == run)
        current_ = nullptr;
}
