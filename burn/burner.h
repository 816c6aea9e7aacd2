#pragma once
// TBurn: the drive access layer behind a small event-driven interface. Every operation that
// talks to a drive runs on a worker thread of its own; results come back as events on the
// thread that owns the component (the main thread), progress from watcher threads that poll
// the drive once a second. One job at a time: a start while another job runs is refused.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "burn/drive_access.h"

using TBurnIndexEvent = std::function<void(QObject* Sender, int index)>;
using TBurnNotifyEvent = std::function<void(QObject* Sender)>;
using TTextListEvent = std::function<void(QObject* Sender, const QStringList& TextList)>;

// One worker of the component: runs its body once on its own thread.
class TBurnWorker : public QThread {
    Q_OBJECT
public:
    TBurnWorker(const char* kind, std::function<void(TBurnWorker*)> body, QObject* parent)
        : QThread(parent), body_(std::move(body))
    {
        setObjectName(kind);
    }

protected:
    void run() override { body_(this); }

private:
    std::function<void(TBurnWorker*)> body_;
};

class TBurn : public QObject {
    Q_OBJECT
public:
    explicit TBurn(QObject* owner = nullptr);
    ~TBurn() override; // cancels a running burn or erase and waits for every worker

    // Events, fired on the owner's thread when assigned.
    TBurnIndexEvent OnBurnProcee;
    TBurnNotifyEvent OnBurnDone;
    TBurnIndexEvent OnBurnEraseProcee;
    TBurnNotifyEvent OnBurnEraseDone;
    TTextListEvent OnBurnGetDeviceDone;
    TTextListEvent OnBurnGetDeviceSpeedDone;
    TBurnNotifyEvent OnBurnSetDeviceDone;
    // Called on the owner's thread right after a worker or watcher has started (tests hold the
    // start of a job there).
    std::function<void(TBurnWorker* worker)> OnWorkerStarted;

    int Copies = 0; // copies left to burn; only the owner counts it down

    // Each start returns false when it was refused because another job runs.
    bool BurnerGetDevice();
    bool BurnerSetDevice(int index);
    bool BurnerGetWriteSpeed();
    void BurnerSetWriteSpeed(int index);
    void BurnerSetDVDFolder(const QString& text);
    void BurnerSetDVDISO(const QString& text);
    void BurnerSetOPC(bool value);
    void BurnerSetLabel(const QString& text);
    bool BurnerNow(int mode); // 0 the DVD-Video folder, 1 the ISO image
    bool BurnerEraseNow();
    bool BurnerEject();
    bool BurnerIsDVDErase();
    bool BurnerIsDVDBlack();
    void BurnerCancel();
    bool GetRun() const { return running_.load(); }
    bool Run() const { return GetRun(); }

    // The lists as they stand (copies).
    QStringList DeviceTexts() const;
    QStringList SpeedTexts() const;
    int DeviceIndex() const;
    int SpeedIndex() const;
    CDevice* ActiveDevice() const;
    bool Busy() const { return busy_.load(); }

    // The line of one drive in the device list, and of one speed.
    static QString DeviceLine(CDevice& device);
    static QString SpeedLine(const TSpeed& speed);

private:
    void ScanDevices();
    void BuildDeviceList();
    void BuildSpeedList();
    TSpeed RequestedSpeed();
    // watcher: the job's own watcher, which the job waits for at its end.
    bool Start(const char* kind, std::function<void(TBurnWorker*)> body, std::function<void(QObject*)> done,
               TBurnWorker* watcher = nullptr);
    TBurnWorker* StartWatcher(const char* kind, std::uint8_t state, TBurnIndexEvent event);
    void StopWatcher(TBurnWorker* watcher);

    mutable std::mutex mutex_; // guards the lists, indexes and the active drive
    QStringList deviceTexts_;
    QStringList speedTexts_;
    int deviceIndex_ = -1;
    int speedIndex_ = -1;
    CDevice* activeDevice_ = nullptr;
    std::vector<CDevice*> deviceOfLine_;
    TSpeeds activeSpeeds_;
    bool opcEnabled_ = false;
    QString burnSourceFolder_;
    QString burnSourceIso_;
    TBurnOptions burnRequest_;
    TEraseOptions eraseRequest_;

    std::atomic<bool> running_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> busy_{false}; // a job worker runs

    // Watchers wait on this until their job has ended.
    std::mutex jobMutex_;
    std::condition_variable jobEnded_;
    bool jobOver_ = false;

    std::vector<TBurnWorker*> workers_; // owner's thread only
};
