#pragma once
// One running copy per user. The first copy listens on a local socket; a later copy hands its
// command line to it and ends.
//
//   CommandLine = MakeCommandLine(argc, argv);
//   TSingleInstance instance;
//   if (!instance.TryBecomePrimary()) {
//       if (ShouldHandOver(CommandLine) && !TSingleInstance::HandOver(CommandLine))
//           ...tell the user and end with a failure: the project was not opened...
//       return 0;
//   }
//   instance.SetBusyCheck([&] { return jobRunning || QApplication::activeModalWidget(); });
//   QObject::connect(&instance, &TSingleInstance::CommandLineReceived, [&](const QString& text) {
//       const QString path = ProjectPathFromCommandLine(text);
//       if (QFileInfo(path).isFile()) ...open it...
//   });
//
// The message is the other copy's command line, carried by the socket itself. It is outside
// input: its size is bounded, anything that is not a well-formed message is dropped unread,
// and the text is only ever handed on as a string.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QTimer;

// The program's command-line text, set once at start: the project path in double quotes.
extern QString CommandLine;

// argv[1], made absolute against the current folder, wrapped in double quotes; "" when there is
// no argument or it is empty.
QString MakeCommandLine(int argc, char** argv);
// The project path within a command-line text: the text without its first and its last
// character; "" for a text shorter than 2 characters. Nothing else is trimmed or unquoted.
QString ProjectPathFromCommandLine(const QString& commandLine);
// Whether a later copy sends its command line at all: an empty one is not sent.
bool ShouldHandOver(const QString& commandLine);
// The per-user server name: a socket in the user's runtime folder, named with the uid.
QString DefaultInstanceName();

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // Largest command line carried, in UTF-8 bytes.
    static constexpr int kMaxText = 64 * 1024;
    // How often queued hand-overs are offered again while the program is busy.
    static constexpr int kPollMs = 200;
    // A connection that has not delivered a whole message by then is dropped.
    static constexpr int kReadTimeoutMs = 5000;
    // Hand-overs kept while busy; more are refused (the sender is not acknowledged).
    static constexpr int kMaxQueued = 32;
    // A connection that has not sent the message's header by then is dropped: idle
    // connections must not hold the slots that a real hand-over needs.
    static constexpr int kHeaderTimeoutMs = 1000;
    // Connections read at the same time. A further one is always taken: once what has arrived
    // on the held ones is read, the oldest of them that is still incomplete is closed.
    static constexpr int kMaxConnections = 16;

    explicit TSingleInstance(const QString& name = DefaultInstanceName(), QObject* parent = nullptr);
    ~TSingleInstance() override;

    const QString& Name() const { return name_; }
    bool IsPrimary() const;

    // Listens on the name, readable and writable by this user only. False while another copy
    // listens on it. A socket left behind by a copy that crashed is removed and taken over.
    bool TryBecomePrimary();

    // For a later copy: sends the text to the copy listening on name and waits for its
    // acknowledgement. True when the primary accepted it. Blocks for at most timeoutMs: the
    // primary answers from its event loop, which a long step may hold up for a while.
    static bool HandOver(const QString& commandLine, const QString& name = DefaultInstanceName(),
                         int timeoutMs = 10000);

    // Reads one whole message as it arrived on a connection: true with its text when it is
    // "FLH1", a length of 1..kMaxText, and exactly that many bytes of valid UTF-8 without NUL.
    static bool ParseMessage(QByteArrayView message, QString& text);

    // While busy() is true, received command lines are kept and offered again every kPollMs;
    // they are emitted in arrival order once it is false. Without a check, they are emitted
    // from the event loop right after they arrive.
    void SetBusyCheck(std::function<bool()> busy);
    // Emits the queued command lines now, unless busy. Also called by the poll timer.
    void Deliver();
    int QueuedCount() const { return static_cast<int>(queue_.size()); }
    // The received command lines not emitted yet, oldest first.
    const QStringList& Queued() const { return queue_; }

signals:
    // A command line handed over by a later copy (never empty).
    void CommandLineReceived(QString text);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);
    void Reject(QLocalSocket* socket);

    QString name_;
    QLocalServer* server_ = nullptr;
    QTimer* pollTimer_ = nullptr;
    std::function<bool()> busy_;
    QStringList queue_;
    bool delivering_ = false;
    QHash<QLocalSocket*, QByteArray> reading_; // connections whose message is not complete yet
    QList<QLocalSocket*> arrival_;             // the same connections, oldest first
    // Frees a slot for a new connection by dropping the oldest incomplete one.
    void MakeRoom();
    // Reads, without waiting, what a held connection has sent so far.
    void TakeWhatArrived(QLocalSocket* socket);
};
