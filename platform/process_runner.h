#pragma once
// Tool processes: one run of an external program (spumux, dvdauthor, genisoimage, ...).
//
//   TToolRun run({ToolFolder() + "/dvdauthor", "-x", "/work/dvd.xml"});
//   run.SetEnv("VIDEO_FORMAT", "PAL");
//   if (!run.Run())                       // blocks until the tool has ended
//       log(run.ErrorText());             // its standard error (the last 64 KiB)
//
// The program is started from an argument vector, never through a shell, in a process group of
// its own, so that Cancel ends it together with any children it started. It inherits no open
// descriptors of ours; standard input comes from a file or /dev/null, standard output goes to a
// file or is captured, standard error is captured. Cancel may be called from any thread at any
// time, also before Run: a run that is cancelled before its program starts never starts it.
#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The folder that holds the DVD tools.
std::string ToolFolder();

class TToolRun {
public:
    explicit TToolRun(std::vector<std::string> argv);
    ~TToolRun();
    TToolRun(const TToolRun&) = delete;
    TToolRun& operator=(const TToolRun&) = delete;

    void SetStdinFile(const std::string& path);  // default /dev/null
    void SetStdoutFile(const std::string& path); // created or emptied; default: captured
    void SetEnv(const std::string& name, const std::string& value); // added to our environment
    // The program starts in this folder (default: ours). Relative names in the argument vector,
    // the program's own included, are then taken from there; the stdin and stdout files are not.
    void SetWorkingFolder(const std::string& path);

    // Starts the program and waits until it has ended. True when it exited with status 0 and
    // was not cancelled. A program that cannot be started gives false with the reason in
    // ErrorText. One run per object.
    bool Run();
    // Ends the run: SIGTERM to the process group, SIGKILL to what is left after a short grace.
    void Cancel();

    bool Cancelled() const { return cancelled_.load(); }
    bool Started() const { return started_; }
    // Exit status 0..255; -1 when the program did not start or was ended by a signal.
    int ExitCode() const { return exitCode_; }
    int TermSignal() const { return termSignal_; } // 0 unless ended by a signal
    pid_t Pid() const { return pid_; }              // of the last start, kept after the end
    std::string Output() const { return out_; }     // captured standard output (last 1 MiB)
    std::string ErrorText() const { return err_; }  // captured standard error (last 64 KiB)

    static constexpr size_t kMaxErrorText = 64 * 1024;
    static constexpr size_t kMaxOutput = 1024 * 1024;
    static constexpr int kGraceMs = 500;

private:
    void Wait(int outFd, int errFd, int wakeFd);

    std::vector<std::string> argv_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::string stdinFile_ = "/dev/null";
    std::string stdoutFile_;
    std::string workingFolder_;
    bool captureStdout_ = true;

    std::mutex mutex_;          // guards the spawn against Cancel, and running_/wakeFd_
    std::atomic<bool> cancelled_{false};
    bool running_ = false;      // started and not yet reaped: the group may be signalled
    int wakeFd_ = -1;           // eventfd that wakes the waiting loop on Cancel

    bool ran_ = false;
    bool started_ = false;
    pid_t pid_ = -1;
    int exitCode_ = -1;
    int termSignal_ = 0;
    std::string out_;
    std::string err_;
};

// Lets one thread end whatever tool another thread's step is running, including one that is
// just about to start. A step attaches its run before Run and detaches it before the run is
// destroyed; Cancel reaches the attached run, and a run attached after Cancel never starts.
class TToolCanceller {
public:
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }
    void Reset(); // for the next job

    void Attach(TToolRun* run);
    void Detach(TToolRun* run);

private:
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    TToolRun* current_ = nullptr;
};
