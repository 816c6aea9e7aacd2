// Tool runs: exit status, captured streams, files, environment, and cancel that leaves nothing behind.
#include "platform/process_runner.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Live (non-zombie) members of a process group, from /proc.
int liveMembers(pid_t pgid)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = fltest::readFile(e.path().string() + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == pgid && state != 'Z' && state != 'X')
            ++n;
    }
    return n;
}

// Runs `run` on this thread and cancels it from another after `delay`; Run's result.
bool runAndCancel(TToolRun& run, std::chrono::microseconds delay)
{
    std::thread canceller([&] {
        std::this_thread::sleep_for(delay);
        run.Cancel();
    });
    bool ok = run.Run();
    canceller.join();
    return ok;
}

} // namespace

TEST(ProcessRunner, ExitStatusDecidesTheResult)
{
    struct Case {
        const char* script;
        bool ok;
        int code;
    } cases[] = {
        {"exit 0", true, 0},
        {"exit 3", false, 3},
        {"exit 255", false, 255},
    };
    for (const auto& c : cases) {
        TToolRun run({"/bin/sh", "-c", c.script});
        EXPECT_EQ(run.Run(), c.ok) << c.script;
        EXPECT_TRUE(run.Started());
        EXPECT_EQ(run.ExitCode(), c.code) << c.script;
        EXPECT_FALSE(run.Cancelled());
    }
}

TEST(ProcessRunner, EndedBySignalIsAFailure)
{
    TToolRun run({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_FALSE(run.Run());
    EXPECT_EQ(run.ExitCode(), -1);
    EXPECT_EQ(run.TermSignal(), SIGKILL);
}

TEST(ProcessRunner, StreamsAreCapturedAndErrorTextIsBounded)
{
    TToolRun run({"/bin/sh", "-c", "echo to-out; echo to-err >&2; exit 1"});
    EXPECT_FALSE(run.Run());
    EXPECT_EQ(run.Output(), "to-out\n");
    EXPECT_EQ(run.ErrorText(), "to-err\n");

    // 200 000 bytes of standard error, then a last line: the tail is kept.
    TToolRun big({"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' x >&2; echo LAST >&2"});
    EXPECT_TRUE(big.Run());
    EXPECT_EQ(big.ErrorText().size(), TToolRun::kMaxErrorText);
    EXPECT_EQ(big.ErrorText().substr(big.ErrorText().size() - 6), "xLAST\n");
}

TEST(ProcessRunner, EnvironmentIsOursPlusTheExtraVariables)
{
    setenv("FL_RUNNER_TEST_KEEP", "kept", 1);
    setenv("VIDEO_FORMAT", "NTSC", 1);
    TToolRun run({"/bin/sh", "-c", "printf '%s,%s,%s' \"$VIDEO_FORMAT\" \"$FL_RUNNER_TEST_KEEP\" \"$EXTRA\""});
    run.SetEnv("VIDEO_FORMAT", "PAL");
    run.SetEnv("EXTRA", "a b&c");
    EXPECT_TRUE(run.Run());
    EXPECT_EQ(run.Output(), "PAL,kept,a b&c");
    unsetenv("VIDEO_FORMAT");
    unsetenv("FL_RUNNER_TEST_KEEP");
}

TEST(ProcessRunner, StdinAndStdoutFiles)
{
    fltest::TempDir dir;
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += static_cast<char>(i * 7);
    dir.write("in.bin", data);
    dir.write("out.bin", "old content that must go away, longer than nothing");

    TToolRun cat({"cat"}); // found on PATH
    cat.SetStdinFile(dir.file("in.bin"));
    cat.SetStdoutFile(dir.file("out.bin"));
    EXPECT_TRUE(cat.Run()) << cat.ErrorText();
    EXPECT_EQ(fltest::readFile(dir.file("out.bin")), data);
    EXPECT_EQ(cat.Output(), "");

    // Without an input file the tool reads /dev/null and does not wait for a terminal.
    TToolRun empty({"cat"});
    EXPECT_TRUE(empty.Run());
    EXPECT_EQ(empty.Output(), "");
}

TEST(ProcessRunner, WorkingFolder)
{
    // A folder path far over a thousand characters, with a line feed in its name.
    fltest::TempDir dir;
    std::string folder = dir.path();
    while (folder.size() < 3000)
        folder += "/" + std::string(200, 'd') + "\nx";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    TToolRun pwd({"/bin/pwd", "-P"});
    pwd.SetWorkingFolder(folder);
    ASSERT_TRUE(pwd.Run()) << pwd.ErrorText();
    EXPECT_EQ(pwd.Output(), std::filesystem::canonical(folder).string() + "\n");

    // A folder that is not there: the tool does not start, and the folder is named.
    TToolRun missing({"/bin/pwd"});
    missing.SetWorkingFolder(dir.file("no-such-folder"));
    EXPECT_FALSE(missing.Run());
    EXPECT_FALSE(missing.Started());
    EXPECT_NE(missing.ErrorText().find("no-such-folder"), std::string::npos) << missing.ErrorText();
}

TEST(ProcessRunner, FailuresBeforeStartAreReported)
{
    fltest::TempDir dir;
    TToolRun missing({dir.file("no-such-tool")});
    EXPECT_FALSE(missing.Run());
    EXPECT_FALSE(missing.Started());
    EXPECT_EQ(missing.ExitCode(), -1);
    EXPECT_NE(missing.ErrorText().find("cannot start"), std::string::npos) << missing.ErrorText();

    TToolRun noInput({"cat"});
    noInput.SetStdinFile(dir.file("absent.mpg"));
    EXPECT_FALSE(noInput.Run());
    EXPECT_FALSE(noInput.Started());
    EXPECT_NE(noInput.ErrorText().find("absent.mpg"), std::string::npos);

    TToolRun badOutput({"echo", "x"});
    badOutput.SetStdoutFile(dir.file("no-folder/out.txt"));
    EXPECT_FALSE(badOutput.Run());
    EXPECT_FALSE(badOutput.Started());

    TToolRun twice({"true"});
    EXPECT_TRUE(twice.Run());
    EXPECT_FALSE(twice.Run());
}

TEST(ProcessRunner, NoDescriptorsAreInherited)
{
    // A descriptor opened without close-on-exec, at a number nothing else uses.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 100), 100);
    ::close(fd);

    TToolRun run({"/bin/sh", "-c", "ls /proc/$$/fd"});
    EXPECT_TRUE(run.Run()) << run.ErrorText();
    std::istringstream list(run.Output());
    std::string entry;
    std::vector<std::string> fds;
    while (list >> entry)
        fds.push_back(entry);
    ::close(100);
    // The shell holds 0, 1 and 2 (and may open one of its own while running ls).
    EXPECT_LE(fds.size(), 4u) << run.Output();
    for (const auto& f : fds)
        EXPECT_NE(f, "100");
    EXPECT_EQ(fds.at(0), "0");
    EXPECT_EQ(fds.at(1), "1");
    EXPECT_EQ(fds.at(2), "2");
}

TEST(ProcessRunner, CancelEndsALongTool)
{
    TToolRun run({"sleep", "30"});
    EXPECT_FALSE(runAndCancel(run, std::chrono::milliseconds(200)));
    EXPECT_TRUE(run.Cancelled());
    EXPECT_TRUE(run.Started());
    // Ended by the cancel's signal, not by running its course; Run has reaped it.
    EXPECT_EQ(run.TermSignal(), SIGTERM);
    EXPECT_EQ(run.ExitCode(), -1);
    EXPECT_EQ(liveMembers(run.Pid()), 0);
}

TEST(ProcessRunner, CancelEndsTheToolsChildrenToo)
{
    fltest::TempDir dir;
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        // A tool that starts a helper and waits for it.
        {"child", "sleep 30 & echo $! > " + dir.file("child.pid") + "; wait"},
        // A tool and child that ignore SIGTERM: the group is killed after the grace time.
        {"ignores TERM", "trap '' TERM; sleep 30 & echo $! > " + dir.file("child.pid") + "; wait; wait"},
    };
    fltest::AdoptOrphans adopt;
    for (const auto& c : cases) {
        std::remove(dir.file("child.pid").c_str());
        TToolRun run({"/bin/sh", "-c", c.script});
        std::thread canceller([&] {
            // Cancel once the child exists.
            for (int i = 0; i < 500 && fltest::readFile(dir.file("child.pid")).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            run.Cancel();
        });
        EXPECT_FALSE(run.Run()) << c.name;
        canceller.join();
        // The tool and its child were both ended by a signal; neither ran its course.
        EXPECT_NE(run.TermSignal(), 0) << c.name;
        pid_t child = static_cast<pid_t>(std::stoi(fltest::readFile(dir.file("child.pid"))));
        EXPECT_GT(fltest::signalThatEnded(child), 0) << c.name;
        EXPECT_EQ(liveMembers(run.Pid()), 0) << c.name;
    }
}

TEST(ProcessRunner, CancelBeforeRunNeverStartsTheTool)
{
    TToolRun run({"sleep", "30"});
    run.Cancel();
    EXPECT_FALSE(run.Run());
    EXPECT_FALSE(run.Started());
    EXPECT_TRUE(run.Cancelled());
}

TEST(ProcessRunner, CancelAtAnyMomentAroundTheStartEndsTheRun)
{
    // Cancels land before, during and right after the spawn; every run that started is ended
    // by the cancel's signal, not left to run its course.
    for (int i = 0; i < 30; ++i) {
        TToolRun run({"sleep", "30"});
        EXPECT_FALSE(runAndCancel(run, std::chrono::microseconds(i * 150))) << "run " << i;
        EXPECT_TRUE(run.Cancelled());
        if (run.Started()) {
            EXPECT_NE(run.TermSignal(), 0) << "run " << i;
            EXPECT_EQ(liveMembers(run.Pid()), 0) << "run " << i;
        }
    }
}

TEST(ProcessRunner, LeftoverChildHoldingThePipesDoesNotHoldTheWait)
{
    // The tool ends at once but leaves a child that keeps standard error open.
    TToolRun run({"/bin/sh", "-c", "sleep 30 & echo done"});
    EXPECT_TRUE(run.Run());
    EXPECT_EQ(run.Output(), "done\n");
    // The run came back while the child still lives.
    EXPECT_EQ(liveMembers(run.Pid()), 1);
    ::kill(-run.Pid(), SIGKILL); // the child is still in the tool's group
}

TEST(ProcessRunner, CancellerReachesTheAttachedRun)
{
    TToolCanceller canceller;
    {
        TToolRun run({"sleep", "30"});
        canceller.Attach(&run);
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            canceller.Cancel();
        });
        EXPECT_FALSE(run.Run());
        t.join();
        canceller.Detach(&run);
        EXPECT_TRUE(run.Cancelled());
        // Either it never started or the cancel's signal ended it.
        EXPECT_TRUE(!run.Started() || run.TermSignal() == SIGTERM) << run.TermSignal();
    }
    // A run attached after the cancel never starts.
    TToolRun late({"sleep", "30"});
    canceller.Attach(&late);
    EXPECT_FALSE(late.Run());
    EXPECT_FALSE(late.Started());
    canceller.Detach(&late);
    // The next job starts clean.
    canceller.Reset();
    TToolRun next({"true"});
    canceller.Attach(&next);
    EXPECT_TRUE(next.Run());
    canceller.Detach(&next);
    canceller.Cancel(); // nothing attached: only the flag
    EXPECT_TRUE(canceller.Cancelled());
}
