// Single instance: the hand-over from a later copy over the local socket, the idle gate, stale
// sockets, hostile messages, and the command-line text helpers.
#include "platform/single_instance.h"
#include "tests/test_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using fltest::RunUntil;

using fltest::TempDir;
using namespace std::chrono_literals;

// Each test listens on a socket inside its own folder, so tests can run side by side.
QString SocketName(const TempDir& dir)
{
    return QString::fromStdString(dir.file("instance"));
}

// Serves this thread's events until done() holds or the time is up.

void RunFor(int ms)
{
    RunUntil([] { return false; }, ms);
}

// A later copy's hand-over runs on another thread, so that this one can serve the primary.
std::future<bool> HandOverAsync(const QString& text, const QString& name)
{
    return std::async(std::launch::async, [text, name] { return TSingleInstance::HandOver(text, name); });
}

bool Ready(std::future<bool>& f)
{
    return f.wait_for(0s) == std::future_status::ready;
}

// Hands over and serves events until the sender has its answer.
bool HandOverServed(const QString& text, const QString& name)
{
    auto f = HandOverAsync(text, name);
    EXPECT_TRUE(RunUntil([&] { return Ready(f); }));
    return f.get();
}

// Sends raw bytes on another thread and returns what the server answered before it closed.
std::future<QByteArray> SendRawAsync(const QByteArray& bytes, const QString& name)
{
    return std::async(std::launch::async, [bytes, name] {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(2000))
            return QByteArray("not connected");
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(2000)) {
        }
        socket.waitForReadyRead(500);
        QByteArray answer = socket.readAll();
        socket.abort();
        return answer;
    });
}

QByteArray Message(const QByteArray& magic, quint32 length, const QByteArray& payload)
{
    QByteArray m = magic;
    char len[4];
    qToBigEndian<quint32>(length, len);
    m.append(len, 4);
    return m + payload;
}

struct Receiver {
    explicit Receiver(TSingleInstance& instance)
    {
        QObject::connect(&instance, &TSingleInstance::CommandLineReceived,
                         [this](const QString& text) { texts << text; });
    }
    QStringList texts;
};

TEST(SingleInstance, PrimaryReceivesTheHandedOverCommandLine)
{
    TempDir dir;
    const QString name = SocketName(dir);
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    EXPECT_TRUE(primary.IsPrimary());
    Receiver got(primary);

    // Only this user may connect.
    struct stat st{};
    ASSERT_EQ(stat(name.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    const QString path = QString::fromStdString(dir.file("Summer ß 2024.sdz"));
    const QString commandLine = "\"" + path + "\"";
    EXPECT_TRUE(HandOverServed(commandLine, name));
    ASSERT_TRUE(RunUntil([&] { return got.texts.size() == 1; }));
    EXPECT_EQ(got.texts[0], commandLine);
    EXPECT_EQ(ProjectPathFromCommandLine(got.texts[0]), path);

    // The largest text carried, to the byte.
    const QString longest = "\"" + QString(TSingleInstance::kMaxText - 2, QLatin1Char('x')) + "\"";
    EXPECT_TRUE(HandOverServed(longest, name));
    ASSERT_TRUE(RunUntil([&] { return got.texts.size() == 2; }));
    EXPECT_EQ(got.texts[1], longest);
    // One byte more is not sent at all.
    EXPECT_FALSE(TSingleInstance::HandOver(longest + "x", name));
    RunFor(100);
    EXPECT_EQ(got.texts.size(), 2);
}

TEST(SingleInstance, OneListenerPerNameUntilItEnds)
{
    TempDir dir;
    const QString name = SocketName(dir);
    auto first = std::make_unique<TSingleInstance>(name);
    ASSERT_TRUE(first->TryBecomePrimary());
    Receiver got(*first);

    TSingleInstance second(name);
    EXPECT_FALSE(second.TryBecomePrimary());
    EXPECT_FALSE(second.IsPrimary());
    // The refused copy's look did not disturb the running one.
    EXPECT_TRUE(HandOverServed("\"/a.sdz\"", name));
    EXPECT_TRUE(RunUntil([&] { return got.texts == QStringList{"\"/a.sdz\""}; }));

    first.reset();
    EXPECT_FALSE(QFileInfo::exists(name)) << "the socket is removed when the primary ends";
    EXPECT_FALSE(TSingleInstance::HandOver("\"/b.sdz\"", name, 500));
    EXPECT_TRUE(second.TryBecomePrimary());
}

TEST(SingleInstance, SocketLeftByACrashedCopyIsTakenOver)
{
    TempDir dir;
    const QString name = SocketName(dir);
    // A bound socket whose process is gone: the file stays, nobody accepts.
    const QByteArray path = name.toLocal8Bit();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    close(fd);
    ASSERT_TRUE(QFileInfo::exists(name));
    EXPECT_FALSE(TSingleInstance::HandOver("\"/a.sdz\"", name, 500));

    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    Receiver got(primary);
    EXPECT_TRUE(HandOverServed("\"/a.sdz\"", name));
    EXPECT_TRUE(RunUntil([&] { return got.texts.size() == 1; }));
}

TEST(SingleInstance, HandOverWhileBusyWaitsUntilIdle)
{
    TempDir dir;
    const QString name = SocketName(dir);
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    Receiver got(primary);
    bool busy = true;
    int busyChecks = 0;
    primary.SetBusyCheck([&] {
        ++busyChecks;
        return busy;
    });

    // The sender is answered at once; the text waits.
    EXPECT_TRUE(HandOverServed("\"/one.sdz\"", name));
    EXPECT_TRUE(HandOverServed("\"/two.sdz\"", name));
    EXPECT_TRUE(RunUntil([&] { return busyChecks >= 2; })) << "still polled while busy";
    EXPECT_TRUE(got.texts.isEmpty());
    EXPECT_EQ(primary.QueuedCount(), 2);
    primary.Deliver();
    EXPECT_TRUE(got.texts.isEmpty());

    busy = false;
    ASSERT_TRUE(RunUntil([&] { return got.texts.size() == 2; })) << "the poll delivers them";
    EXPECT_EQ(got.texts, (QStringList{"\"/one.sdz\"", "\"/two.sdz\""}));
    EXPECT_EQ(primary.QueuedCount(), 0);

    // An explicit Deliver when the program turns idle does not wait for the poll.
    busy = true;
    EXPECT_TRUE(HandOverServed("\"/three.sdz\"", name));
    RunFor(50);
    busy = false;
    primary.Deliver();
    EXPECT_EQ(got.texts.size(), 3);
    EXPECT_EQ(got.texts.value(2), "\"/three.sdz\"");
}

TEST(SingleInstance, ReceiverThatOpensAWindowIsNotEnteredTwice)
{
    TempDir dir;
    const QString name = SocketName(dir);
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    int depth = 0, maxDepth = 0;
    QStringList texts;
    QObject::connect(&primary, &TSingleInstance::CommandLineReceived, [&](const QString& text) {
        texts << text;
        maxDepth = std::max(maxDepth, ++depth);
        if (texts.size() == 1) {
            // Like a message box: events are served while the first hand-over is handled.
            EXPECT_TRUE(HandOverServed("\"/second.sdz\"", name));
            RunFor(3 * TSingleInstance::kPollMs);
        }
        --depth;
    });
    EXPECT_TRUE(HandOverServed("\"/first.sdz\"", name));
    ASSERT_TRUE(RunUntil([&] { return texts.size() == 2; }));
    EXPECT_EQ(texts, (QStringList{"\"/first.sdz\"", "\"/second.sdz\""}));
    EXPECT_EQ(maxDepth, 1);
}

TEST(SingleInstance, MalformedMessagesAreDroppedUnanswered)
{
    TempDir dir;
    const QString name = SocketName(dir);
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    Receiver got(primary);

    const QByteArray magic("FLH1");
    const QByteArray text("\"/a.sdz\"");
    const quint32 over = TSingleInstance::kMaxText + 1;
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"foreign bytes", "hello, is anybody there?"},
        {"too short for a header", "FL"},
        {"wrong magic", Message("FLH2", text.size(), text)},
        {"empty text", Message(magic, 0, {})},
        {"length over the limit", Message(magic, over, QByteArray(over, 'x'))},
        {"length near 4 GiB", Message(magic, 0xFFFFFFFFu, text)},
        {"fewer bytes than announced", Message(magic, 100, text)},
        {"bytes after the text", Message(magic, text.size(), text + "\"/b.sdz\"")},
        {"not UTF-8", Message(magic, 4, "\"\xff\xfe\"")},
        {"NUL inside", Message(magic, 5, QByteArray("\"a\0b\"", 5))},
        {"ends inside a UTF-8 sequence", Message(magic, 4, "\"a\"\xC3")},
        {"ends two bytes into a four-byte sequence", Message(magic, 5, "\"a\"\xF0\x9F")},
        {"surrogate encoded", Message(magic, 5, "\"\xED\xA0\x80\"")},
        {"overlong encoding", Message(magic, 4, "\"\xC0\xAF\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = SendRawAsync(c.bytes, name);
        ASSERT_TRUE(RunUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
        EXPECT_TRUE(answer.get().isEmpty());
        RunFor(20);
        EXPECT_TRUE(got.texts.isEmpty());
        EXPECT_EQ(primary.QueuedCount(), 0);
    }

    // The primary still serves a proper message, raw or through HandOver.
    auto answer = SendRawAsync(Message(magic, text.size(), text), name);
    ASSERT_TRUE(RunUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), QByteArray(1, '\x06'));
    EXPECT_TRUE(HandOverServed("\"/b.sdz\"", name));
    EXPECT_TRUE(RunUntil([&] { return got.texts.size() == 2; }));
    EXPECT_EQ(got.texts, (QStringList{"\"/a.sdz\"", "\"/b.sdz\""}));
}

// A plain connection to the primary's socket that has sent first (maybe nothing); -1 when the
// primary could not be reached.
int RawConnection(const QString& name, const QByteArray& first = {})
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = name.toLocal8Bit();
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (!first.isEmpty() && ::send(fd, first.constData(), size_t(first.size()), MSG_NOSIGNAL) != first.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection that never sends anything.
int IdleConnection(const QString& name)
{
    const int fd = RawConnection(name);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
}

bool ClosedByPeer(int fd)
{
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Clients that connect and send nothing, again and again, neither hold the slots for good nor
// keep a real hand-over out.
TEST(SingleInstance, IdleConnectionsDoNotBlockTheHandOver)
{
    TempDir dir;
    const QString name = SocketName(dir);
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    Receiver got(primary);

    std::vector<int> idle;
    for (int i = 0; i < TSingleInstance::kMaxConnections; ++i)
        idle.push_back(IdleConnection(name));
    RunFor(50);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::vector<int> more;
        while (!stop) {
            more.push_back(IdleConnection(name));
            std::this_thread::sleep_for(20ms);
        }
        for (int fd : more)
            ::close(fd);
    });
    const bool handedOver = HandOverServed("\"/real.sdz\"", name);
    stop = true;
    flood.join();
    EXPECT_TRUE(handedOver);
    ASSERT_TRUE(RunUntil([&] { return got.texts.size() == 1; }));
    EXPECT_EQ(got.texts[0], "\"/real.sdz\"");

    // A connection that stays silent is closed once the header is overdue.
    const int silent = IdleConnection(name);
    EXPECT_TRUE(RunUntil([&] { return ClosedByPeer(silent); }));
    ::close(silent);
    for (int fd : idle)
        ::close(fd);
}

// A connection that has sent a proper header for a message of 1000 bytes; -1 when the primary
// could not be reached.
int HeaderOnlyConnection(const QString& name)
{
    return RawConnection(name, Message("FLH1", 1000, {}));
}

// Clients that send a proper header and then a byte every half second, each back as soon as it
// is dropped, as many as the primary reads at once, do not keep real hand-overs out.
TEST(SingleInstance, SlowClientsDoNotBlockTheHandOver)
{
    TempDir dir;
    const QString name = SocketName(dir);
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());
    Receiver got(primary);

    std::atomic<bool> stop{false};
    std::vector<std::thread> slow;
    for (int i = 0; i < std::max(8, TSingleInstance::kMaxConnections); ++i)
        slow.emplace_back([&] {
            while (!stop) {
                const int fd = HeaderOnlyConnection(name);
                while (fd >= 0 && !stop) {
                    for (int t = 0; t < 10 && !stop && !ClosedByPeer(fd); ++t)
                        std::this_thread::sleep_for(50ms);
                    if (ClosedByPeer(fd) || ::send(fd, "x", 1, MSG_NOSIGNAL) != 1)
                        break;
                }
                if (fd >= 0)
                    ::close(fd);
            }
        });
    RunFor(300);

    QStringList sent;
    int accepted = 0;
    for (int i = 0; i < 10; ++i) {
        sent << QStringLiteral("\"/real%1.sdz\"").arg(i);
        accepted += HandOverServed(sent.back(), name) ? 1 : 0;
        RunFor(100);
    }
    stop = true;
    for (auto& t : slow)
        t.join();
    EXPECT_EQ(accepted, 10);
    ASSERT_TRUE(RunUntil([&] { return got.texts.size() == sent.size(); }));
    EXPECT_EQ(got.texts, sent);
}

// However many connections arrive, the primary holds a bounded number; each one is dropped
// when its own time is up, whatever the others do.
TEST(SingleInstance, ConnectionsHeldAreBounded)
{
    TempDir dir;
    const QString name = SocketName(dir);
    TSingleInstance primary(name);
    ASSERT_TRUE(primary.TryBecomePrimary());

    const int many = 3 * TSingleInstance::kMaxConnections;
    std::vector<int> fds;
    std::atomic<bool> connected{false};
    std::thread client([&] {
        for (int i = 0; i < many; ++i)
            fds.push_back(HeaderOnlyConnection(name));
        connected = true;
    });
    const bool allConnected = RunUntil([&] { return connected.load(); });
    client.join();
    ASSERT_TRUE(allConnected);
    ASSERT_EQ(std::count(fds.begin(), fds.end(), -1), 0);
    auto open = [&] {
        return int(std::count_if(fds.begin(), fds.end(), [](int fd) { return !ClosedByPeer(fd); }));
    };
    EXPECT_TRUE(RunUntil([&] { return open() == TSingleInstance::kMaxConnections; })) << open();
    RunFor(200);
    EXPECT_EQ(open(), TSingleInstance::kMaxConnections);
    // The newest are held, and not for longer than a whole message may take.
    for (int i = many - TSingleInstance::kMaxConnections; i < many; ++i)
        EXPECT_FALSE(ClosedByPeer(fds[size_t(i)])) << i;
    EXPECT_TRUE(RunUntil([&] { return open() == 0; })) << open();
    for (int fd : fds)
        ::close(fd);
}

TEST(SingleInstance, CommandLineText)
{
    // From the program's arguments to what is handed over and the path opened from it.
    const struct {
        std::vector<const char*> argv;
        const char* commandLine;
        bool handOver;
        const char* path;
    } starts[] = {
        {{"frameloom"}, "", false, ""},
        {{"frameloom", ""}, "", false, ""},
        {{"frameloom", "/home/u/My Show.sdz"}, "\"/home/u/My Show.sdz\"", true, "/home/u/My Show.sdz"},
        {{"frameloom", "/p/a.sdz", "/p/b.sdz"}, "\"/p/a.sdz\"", true, "/p/a.sdz"},
        // A relative name is made absolute where it was typed: the running copy's working folder
        // is another.
        {{"frameloom", "rel/Ünïcode.sdz"}, "\"<cwd>/rel/Ünïcode.sdz\"", true, "<cwd>/rel/Ünïcode.sdz"},
        {{"frameloom", "trip.sdz"}, "\"<cwd>/trip.sdz\"", true, "<cwd>/trip.sdz"},
    };
    const QString cwd = QString::fromStdString(std::filesystem::current_path().string());
    for (const auto& s : starts) {
        SCOPED_TRACE(s.commandLine);
        const QString cl = MakeCommandLine(int(s.argv.size()), const_cast<char**>(s.argv.data()));
        EXPECT_EQ(cl, QString::fromUtf8(s.commandLine).replace("<cwd>", cwd));
        EXPECT_EQ(ShouldHandOver(cl), s.handOver);
        EXPECT_EQ(ProjectPathFromCommandLine(cl), QString::fromUtf8(s.path).replace("<cwd>", cwd));
    }
    EXPECT_EQ(MakeCommandLine(0, nullptr), "");

    // Any text: the first and last character go, nothing else is touched.
    const struct {
        QString text;
        QString path;
    } texts[] = {
        {"", ""},
        {"\"", ""},
        {"\"\"", ""},
        {"ab", ""},
        {"abc", "b"},
        {"/home/u/p.sdz", "home/u/p.sd"},
        {" \"/p.sdz\" ", "\"/p.sdz\""},
        {"\"x\"\"", "x\""},
        {QString::fromUtf8("\"/p/\xF0\x9F\x98\x80"), "/p/"},
        {QString::fromUtf8("\xF0\x9F\x98\x80x\xF0\x9F\x98\x80"), "x"},
        {QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), ""},
    };
    for (const auto& t : texts)
        EXPECT_EQ(ProjectPathFromCommandLine(t.text), t.path) << t.text.toStdString();

    // With nothing to say a later copy sends nothing.
    EXPECT_FALSE(TSingleInstance::HandOver("", "/nonexistent/instance", 100));
}

// The same test program, started again, plays the later copy of the program.
constexpr const char* kSecondCopyVar = "FL_SINGLE_INSTANCE_SECOND_COPY";
constexpr const char* kArgumentVar = "FL_SINGLE_INSTANCE_ARGUMENT";

void RunAsSecondCopy(const QString& name)
{
    std::vector<const char*> argv{"frameloom"};
    if (const char* arg = getenv(kArgumentVar))
        argv.push_back(arg);
    const QString commandLine = MakeCommandLine(int(argv.size()), const_cast<char**>(argv.data()));
    TSingleInstance instance(name);
    ASSERT_FALSE(instance.TryBecomePrimary());
    if (ShouldHandOver(commandLine)) {
        EXPECT_TRUE(TSingleInstance::HandOver(commandLine, name));
    }
}

pid_t StartSecondCopy(const QString& name, const char* argument, const TempDir& dir)
{
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "FL_SINGLE_INSTANCE_", 19) != 0)
            envStore.emplace_back(*e);
    envStore.push_back(std::string(kSecondCopyVar) + "=" + name.toStdString());
    if (argument)
        envStore.push_back(std::string(kArgumentVar) + "=" + argument);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=SingleInstance.SecondCopyInAnotherProcess";
    char* argv[] = {self.data(), filter.data(), nullptr};

    const std::string out = dir.file("second-copy.log");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

TEST(SingleInstance, SecondCopyInAnotherProcess)
{
    if (const char* name = getenv(kSecondCopyVar)) {
        RunAsSecondCopy(QString::fromLocal8Bit(name));
        return;
    }
    TempDir dir;
    const std::string project = dir.file("My Show.sdz");
    dir.write("My Show.sdz", "[Project]\n");
    const struct {
        const char* what;
        const char* argument; // null: started without one
    } starts[] = {
        {"with a project", project.c_str()},
        {"without an argument", nullptr},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.what);
        const QString name = SocketName(dir);
        TSingleInstance primary(name);
        ASSERT_TRUE(primary.TryBecomePrimary());
        Receiver got(primary);

        const pid_t pid = StartSecondCopy(name, s.argument, dir);
        ASSERT_GT(pid, 0);
        int status = 0;
        const bool ended = RunUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fltest::readFile(dir.file("second-copy.log"));

        if (s.argument) {
            ASSERT_TRUE(RunUntil([&] { return got.texts.size() == 1; }));
            EXPECT_EQ(got.texts[0], "\"" + QString::fromStdString(project) + "\"");
            EXPECT_TRUE(QFileInfo(ProjectPathFromCommandLine(got.texts[0])).isFile());
        } else {
            RunFor(100);
            EXPECT_TRUE(got.texts.isEmpty());
        }
    }
}

} // namespace
