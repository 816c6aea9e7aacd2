// Hand-overs to a running copy while slow local clients hold connections to it: each slow client
// sends a proper header, then one byte every half second, and connects again once it is dropped.
// Usage: handover_bench [--slow N] [--tries N] [--seconds S]
// Prints slow=, tries=, accepted=, median_ms=, max_ms= (time each later copy waited for its
// answer) and slow_dropped= (how often the slow clients were closed by the running copy).
#include "bench/bench_util.h"
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Connects over a Unix socket to the running copy and sends an 8-byte header: four marker bytes,
// then 1000 as a big-endian 32-bit number. The caller then sends one byte at a time. Returns -1
// when the connect or the send fails, closing the socket.
int SlowConnection(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes leaves the zero from the value-initialized struct as
    // terminator; a longer path is cut off.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    char header[8] = {'F', 'L', 'H', '1'};
    qToBigEndian<quint32>(1000, header + 4);
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, header, sizeof header, MSG_NOSIGNAL) != sizeof header) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A non-blocking one-byte read returns 0 only once the peer has closed the connection; no data
// (-1) or a byte read (1) count as still open.
bool ClosedByPeer(int fd)
{
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    int slow = 8, tries = 30;
    double seconds = 15;
    // Arguments are read in flag/value pairs; a flag given last with no value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--slow"))
            slow = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--tries"))
            tries = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: handover_bench [--slow N] [--tries N] [--seconds S]\n");
            return 2;
        }
    }
    flbench::headless();
    QCoreApplication app(argc, argv);
    // The process id in the socket name keeps runs that happen at the same time apart.
    const QString name = QDir::tempPath() + QStringLiteral("/handover_bench_%1").arg(getpid());
    TSingleInstance primary(name);
    if (!primary.TryBecomePrimary()) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(name));
        return 1;
    }
    int received = 0;
    // received counts command lines the primary delivered, printed beside accepted so the two
    // counts can be compared.
    QObject::connect(&primary, &TSingleInstance::CommandLineReceived, [&](const QString&) { ++received; });

    const QByteArray path = name.toLocal8Bit();
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < slow; ++i)
        clients.emplace_back([&] {
            while (!stop) {
                const int fd = SlowConnection(path);
                while (fd >= 0 && !stop) {
                    for (int t = 0; t < 10 && !stop && !ClosedByPeer(fd); ++t)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    // A drop is counted when the peer has closed or the byte cannot be sent.
                    if (ClosedByPeer(fd) || ::send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
                        ++dropped;
                        break;
                    }
                }
                if (fd >= 0)
                    ::close(fd);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });

    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::vector<double> waits;
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the slow clients are in
        // Tries are spread evenly over the run: 15 seconds and 30 tries give one every 0.5 s,
        // scheduled from begin so a slow hand-over does not push the later ones back.
        const auto gap = std::chrono::duration<double>(seconds / std::max(tries, 1));
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < tries; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap * i));
            flbench::Stopwatch watch;
            // Each try hands over a different quoted file path.
            if (TSingleInstance::HandOver(QStringLiteral("\"/bench/p%1.sdz\"").arg(i), name))
                ++accepted;
            // The wait is recorded whether or not the hand-over was accepted.
            waits.push_back(watch.ms());
        }
        done = true;
    });
    // The main thread keeps the event loop turning, at most 20 ms per pass, so the primary can
    // serve connections while the sender waits in HandOver.
    while (!done)
        app.processEvents(QEventLoop::AllEvents, 20);
    sender.join();
    // The slow clients stop only after the last try, so they press on the primary for the whole
    // sending period.
    stop = true;
    for (auto& c : clients)
        c.join();
    // One more pass delivers commands still queued, so received is complete before it is printed.
    app.processEvents();

    // With an even count, waits[size / 2] is the upper of the two middle values.
    std::sort(waits.begin(), waits.end());
    std::printf("slow=%d tries=%d accepted=%d received=%d median_ms=%.1f max_ms=%.1f slow_dropped=%d\n", slow, tries,
                accepted.load(), received, waits.empty() ? 0.0 : waits[waits.size() / 2],
                waits.empty() ? 0.0 : waits.back(), dropped.load());
    return 0;
}
