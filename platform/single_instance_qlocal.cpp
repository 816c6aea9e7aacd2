// Single instance over QLocalServer/QLocalSocket (a Unix domain socket).
//
// Message from a later copy: "FLH1", the text's length in UTF-8 bytes (32-bit big-endian,
// 1..kMaxText), then the text. The primary answers one byte kAck once it has queued the text
// and closes; anything else ends the connection without an answer.
#include "platform/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>
#include <filesystem>
#include <system_error>
#include <unistd.h>

QString CommandLine;

namespace {

const QByteArray kMagic("FLH1");
constexpr int kHeader = 8;
constexpr char kAck = 0x06;

// Where Qt puts the socket for this name: a bare name lives in the temporary folder.
QString SocketPath(const QString& name)
{
    return QDir::isAbsolutePath(name) ? name : QDir::tempPath() + QLatin1Char('/') + name;
}

} // namespace

QString MakeCommandLine(int argc, char** argv)
{
    if (argc < 2 || !argv || !argv[1] || !*argv[1])
        return QString();
    // The running copy that may get this path has a working folder of its own: a relative name
    // is resolved here, where it was typed. The bytes are joined before they are decoded.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(argv[1], ec);
    const std::string name = ec ? std::string(argv[1]) : absolute.string();
    return QLatin1Char('"') + QFile::decodeName(QByteArray::fromStdString(name)) + QLatin1Char('"');
}

QString ProjectPathFromCommandLine(const QString& commandLine)
{
    // Whole characters are dropped, so a pair of UTF-16 surrogates is never split.
    int begin = 0;
    int end = commandLine.size();
    if (end - begin < 2)
        return QString();
    begin += (commandLine.at(0).isHighSurrogate() && end > 1 && commandLine.at(1).isLowSurrogate()) ? 2 : 1;
    if (end - begin < 1)
        return QString();
    end -= (commandLine.at(end - 1).isLowSurrogate() && end - 2 >= begin &&
            commandLine.at(end - 2).isHighSurrogate()) ? 2 : 1;
    return end > begin ? commandLine.mid(begin, end - begin) : QString();
}

bool ShouldHandOver(const QString& commandLine)
{
    return !commandLine.isEmpty();
}

QString DefaultInstanceName()
{
    const QString name = QStringLiteral("frameloom-%1").arg(getuid());
    // The runtime folder belongs to the user alone (mode 0700), so nobody else can take the name.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
}

TSingleInstance::TSingleInstance(const QString& name, QObject* parent)
    : QObject(parent), name_(name), server_(new QLocalServer(this)), pollTimer_(new QTimer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
    connect(pollTimer_, &QTimer::timeout, this, &TSingleInstance::Deliver);
}

TSingleInstance::~TSingleInstance()
{
    // Closing the server removes its socket file.
    server_->close();
}

bool TSingleInstance::IsPrimary() const
{
    return server_->isListening();
}

bool TSingleInstance::TryBecomePrimary()
{
    if (server_->isListening())
        return true;
    // Two copies started together must not both find the name stale and remove each other's
    // socket: the check and the take-over run under a lock beside the socket. A lock left by
    // a process that has died is taken over by QLockFile.
    QLockFile lock(SocketPath(name_) + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    (void)lock.tryLock(2000);

    {
        // Look first: with access options Qt binds in a private folder and renames the socket
        // into place, which would silently replace a running copy's socket.
        // A running copy accepts a connection; a crashed one left a file nobody listens on.
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            return false;
        }
        if (probe.error() != QLocalSocket::ConnectionRefusedError &&
            probe.error() != QLocalSocket::ServerNotFoundError)
            return false; // timed out or not ours to judge: leave it alone
    }
    // Without the lock (another start hangs in here) the take-over goes ahead all the same:
    // not starting at all would be worse than the rare race.
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

bool TSingleInstance::HandOver(const QString& commandLine, const QString& name, int timeoutMs)
{
    if (!ShouldHandOver(commandLine))
        return false;
    const QByteArray text = commandLine.toUtf8();
    if (text.size() > kMaxText)
        return false;
    QByteArray message = kMagic;
    message.resize(kHeader);
    qToBigEndian<quint32>(static_cast<quint32>(text.size()), message.data() + kMagic.size());
    message += text;

    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    if (socket.write(message) != message.size())
        return false;
    while (socket.bytesToWrite() > 0)
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    while (socket.bytesAvailable() < 1)
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    char answer = 0;
    const bool accepted = socket.read(&answer, 1) == 1 && answer == kAck;
    socket.abort();
    return accepted;
}

void TSingleInstance::SetBusyCheck(std::function<bool()> busy)
{
    busy_ = std::move(busy);
}

void TSingleInstance::Deliver()
{
    // A receiver that runs an event loop of its own (a message box) may bring the poll timer
    // back here; the outer call goes on with the queue when it returns.
    if (delivering_) {
        pollTimer_->stop();
        return;
    }
    delivering_ = true;
    while (!queue_.isEmpty()) {
        if (busy_ && busy_()) {
            if (!pollTimer_->isActive() || pollTimer_->interval() != kPollMs)
                pollTimer_->start(kPollMs);
            delivering_ = false;
            return;
        }
        emit CommandLineReceived(queue_.takeFirst());
    }
    pollTimer_->stop();
    delivering_ = false;
}

void TSingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (reading_.size() >= kMaxConnections)
            MakeRoom();
        // Enough for one whole message and one byte more, which marks it as too long.
        socket->setReadBufferSize(kHeader + kMaxText + 1);
        reading_.insert(socket, QByteArray());
        arrival_.append(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            reading_.remove(socket);
            arrival_.removeOne(socket);
            socket->deleteLater();
        });
        // Each connection has its own deadlines, counted from its arrival; what other
        // connections do or fail to do never moves them.
        QTimer::singleShot(kHeaderTimeoutMs, socket, [this, socket] {
            TakeWhatArrived(socket);
            const auto it = reading_.constFind(socket);
            if (it != reading_.constEnd() && it.value().size() < kHeader)
                Reject(socket);
        });
        QTimer::singleShot(kReadTimeoutMs, socket, [this, socket] {
            TakeWhatArrived(socket);
            if (reading_.contains(socket))
                Reject(socket);
        });
        // A sender writes its message as soon as it is connected: serve it now if it is here.
        TakeWhatArrived(socket);
    }
}

void TSingleInstance::TakeWhatArrived(QLocalSocket* socket)
{
    if (!reading_.contains(socket))
        return;
    if (socket->bytesAvailable() > 0)
        OnReadyRead(socket);
    else
        socket->waitForReadyRead(0); // reads without waiting; readyRead serves it
}

void TSingleInstance::OnReadyRead(QLocalSocket* socket)
{
    auto it = reading_.find(socket);
    if (it == reading_.end())
        return; // already answered or rejected
    QByteArray& buf = it.value();
    buf += socket->read(kHeader + kMaxText + 1 - buf.size());
    if (buf.size() < kHeader) {
        if (!kMagic.startsWith(buf.left(kMagic.size())))
            Reject(socket);
        return;
    }
    if (!buf.startsWith(kMagic))
        return Reject(socket);
    const quint32 length = qFromBigEndian<quint32>(buf.constData() + kMagic.size());
    if (length == 0 || length > quint32(kMaxText))
        return Reject(socket);
    const qsizetype total = kHeader + qsizetype(length);
    if (buf.size() < total)
        return; // more to come
    if (buf.size() > total || socket->bytesAvailable() > 0)
        return Reject(socket); // trailing bytes: not one of our messages

    QString text;
    if (!ParseMessage(buf, text) || queue_.size() >= kMaxQueued)
        return Reject(socket);

    reading_.erase(it);
    arrival_.removeOne(socket);
    queue_.append(text);
    socket->write(&kAck, 1);
    socket->disconnectFromServer(); // after the answer is written; then deleted on disconnected
    // Delivered from the event loop, not from inside the socket's signal.
    pollTimer_->start(0);
}

bool TSingleInstance::ParseMessage(QByteArrayView message, QString& text)
{
    if (message.size() < kHeader || !message.startsWith(kMagic))
        return false;
    const quint32 length = qFromBigEndian<quint32>(message.data() + kMagic.size());
    if (length == 0 || length > quint32(kMaxText) || message.size() != kHeader + qsizetype(length))
        return false;
    const QByteArrayView body = message.sliced(kHeader);
    QStringDecoder decode(QStringDecoder::Utf8);
    QString decoded = decode(body);
    // The decoder keeps a sequence cut off at the end as state, without an error: only a text
    // that encodes back to the very bytes is whole.
    if (decode.hasError() || decoded.contains(QChar(0)) || decoded.isEmpty() || decoded.toUtf8() != body)
        return false;
    text = std::move(decoded);
    return true;
}

void TSingleInstance::MakeRoom()
{
    // What has arrived on the held connections is read first, so that a sender whose message is
    // already on its way is served rather than dropped.
    const QList<QLocalSocket*> held = arrival_;
    for (QLocalSocket* socket : held)
        TakeWhatArrived(socket);
    // Then the oldest goes: it has had the longest time to send a message of at most 64 KiB
    // over a local socket. A newcomer is never refused, so connections that trickle their bytes
    // cannot keep a real hand-over out, however many there are.
    while (reading_.size() >= kMaxConnections && !arrival_.isEmpty())
        Reject(arrival_.first());
}

void TSingleInstance::Reject(QLocalSocket* socket)
{
    reading_.remove(socket);
    arrival_.removeOne(socket);
    socket->abort();
    socket->deleteLater();
}
