/*
 * Runs disc-writer operations (device scan, device and speed selection, erase and burn) on worker
 * threads, one job at a time, and reports results on the owner's thread through the On… callbacks.
 * Each operation hands a body and a done callback to Start, which sets busy_, runs the body on a
 * new TBurnWorker and, through a queued finished connection, clears busy_ and calls done on the
 * owner's thread. Burn and erase also start a watcher thread that polls the device state and posts
 * progress percentages; the job stops that watcher with StopWatcher before it ends. Device and
 * speed lists, their indices, the active device and the burn settings are shared across threads
 * under mutex_, while jobMutex_, jobOver_ and jobEnded_ carry the end-of-job signal to the
 * watcher.
 */
#include "burn/burner.h"

#include <QLocale>
#include <QMetaObject>
#include <chrono>

TBurn::TBurn(QObject* owner) : QObject(owner) {}

TBurn::~TBurn()
{
    // Cancelling first lets a running burn or erase end, so the waits below can return.
    if (running_)
        BurnerCancel();
    // Wait for all before deleting any: a job waits for its watcher from its own thread.
    for (TBurnWorker* w : workers_) {
        // Drops the queued finished connection, whose lambda uses this, before the object goes
        // away.
        w->disconnect(this);
        w->wait();
    }
    for (TBurnWorker* w : workers_)
        delete w;
}

QString TBurn::SpeedLine(const TSpeed& speed)
{
    // For example, a speed named 8x with KBps 11080 gives "8x (11080 KBps)".
    return QString::fromUtf8(speed.Name) + " (" + QString::number(speed.KBps) + " KBps)";
}

QString TBurn::DeviceLine(CDevice& d)
{
    QString line = QString::fromStdString(d.GetProduct()) + "  " + QString::fromStdString(d.GetVendor()) + "  " +
                   QString::fromStdString(d.GetRevision()) + "  " + QString::fromUtf8(MediaTypeName(d.GetMediaType()));
    // With no disc, only product, vendor, revision and media type are shown.
    if (d.GetMediaType() != kMediaNoDisc) {
        if (d.IsDiscBlank())
            line += "  Blank";
        else
            line += "  " + QLocale().toString(d.GetMediaSize() / 1048576.0, 'f', 2) + " MB";
        line += "  " + QString::fromStdString(d.GetVolumeLabel());
    }
    return line;
}

// ---- job bodies (worker threads) ------------------------------------------------------

void TBurn::ScanDevices()
{
    CDevice::FindASPIDevices();
    for (CDevice& d : Devices) {
        d.RefreshDeviceInfo();
        d.Refresh();
    }
}

void TBurn::BuildDeviceList()
{
    QStringList texts;
    std::vector<CDevice*> lines;
    for (CDevice& d : Devices) {
        std::array<bool, 16> caps{};
        d.GetCapabilities(caps);
        // Only devices with at least one of capability flags 8, 9, 13, 14 or 15 are listed.
        if (!(caps[8] || caps[9] || caps[13] || caps[14] || caps[15]))
            continue;
        texts << DeviceLine(d);
        lines.push_back(&d);
    }
    // The list is built without the lock, then texts, pointers and index are published together so
    // readers see them consistent.
    std::lock_guard lock(mutex_);
    deviceTexts_ = texts;
    deviceOfLine_ = lines;
    // The last listed device becomes the default; an empty list gives index -1 and no active
    // device.
    deviceIndex_ = int(lines.size()) - 1;
    activeDevice_ = lines.empty() ? nullptr : lines.back();
}

void TBurn::BuildSpeedList()
{
    CDevice* device;
    {
        // Clearing first means that while GetSpeeds runs unlocked, readers see no speeds and
        // RequestedSpeed falls back to the table.
        std::lock_guard lock(mutex_);
        speedTexts_.clear();
        activeSpeeds_.clear();
        speedIndex_ = -1;
        device = activeDevice_;
    }
    TSpeeds speeds;
    if (device)
        device->GetSpeeds(speeds);
    QStringList texts;
    for (const TSpeed& s : speeds)
        texts << SpeedLine(s);
    std::lock_guard lock(mutex_);
    activeSpeeds_ = speeds;
    speedTexts_ = texts;
    // The last entry is selected by default; no device or no speeds leaves -1.
    speedIndex_ = int(texts.size()) - 1;
}

// The selected entry; with no speeds listed, the fastest table speed, which a drive answers with
// its own maximum.
TSpeed TBurn::RequestedSpeed()
{
    std::lock_guard lock(mutex_);
    if (speedIndex_ >= 0 && speedIndex_ < int(activeSpeeds_.size()))
        return activeSpeeds_[speedIndex_];
    const bool cd = activeDevice_ && IsCdSpeedMedia(activeDevice_->GetMediaType());
    const TSpeedRow& row = cd ? CdSpeedTable.back() : DvdSpeedTable.back();
    return TSpeed{row.KBps, row.Name};
}

// ---- workers ------------------------------------------------------------------------------

bool TBurn::Start(const char* kind, std::function<void(TBurnWorker*)> body, std::function<void(QObject*)> done,
                  TBurnWorker* watcher)
{
    // Atomic test-and-set, so of two callers racing here only one can start a job.
    if (busy_.exchange(true))
        return false; // one job at a time
    // Forget the workers that have ended, except the new job's watcher: it may have ended already
    // (no drive), and the job still waits for it.
    std::erase_if(workers_, [watcher](TBurnWorker* w) {
        if (w == watcher || !w->isFinished())
            return false;
        w->wait();
        delete w;
        return true;
    });
    auto* worker = new TBurnWorker(kind, std::move(body), nullptr);
    // Queued to this, so busy_ is cleared and done runs on the owner's thread; clearing before
    // done lets a done callback start the next job.
    connect(worker, &QThread::finished, this, [this, worker, done] {
        busy_ = false;
        if (done)
            done(worker);
    }, Qt::QueuedConnection);
    workers_.push_back(worker);
    worker->start();
    // Called for every worker, job or watcher alike.
    if (OnWorkerStarted)
        OnWorkerStarted(worker);
    return true;
}

// Waits for its state in steps of a second, then reports once a second while the state lasts and
// once more after; ends without a report when the job ends before reaching the state.
TBurnWorker* TBurn::StartWatcher(const char* kind, std::uint8_t state, TBurnIndexEvent event)
{
    {
        std::lock_guard lock(jobMutex_);
        // Reset before the watcher starts, so the previous job's end does not stop this one at
        // once.
        jobOver_ = false;
    }
    // The device is taken once, at start; with none the watcher ends at once without any report.
    CDevice* device = ActiveDevice();
    auto* watcher = new TBurnWorker(
        kind,
        [this, device, state, event](TBurnWorker* self) {
            if (!device)
                return;
            auto report = [&] {
                const int percent = device->GetProgress();
                // The percent is captured by value and the event runs later on the owner's thread.
                if (event)
                    QMetaObject::invokeMethod(
                        this, [event, self, percent] { event(self, percent); }, Qt::QueuedConnection);
            };
            {
                std::unique_lock lock(jobMutex_);
                // A timed wait rather than a predicate wait: only jobOver_ is signalled on
                // jobEnded_, while device state changes are seen only by polling each second.
                while (device->GetState() != state) {
                    if (jobOver_)
                        return;
                    jobEnded_.wait_for(lock, std::chrono::milliseconds(1000));
                }
            }
            // jobOver_ is not checked here; this loop ends only when the device leaves the state.
            while (device->GetState() == state) {
                report();
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
            report();
        },
        nullptr);
    workers_.push_back(watcher);
    watcher->start();
    if (OnWorkerStarted)
        OnWorkerStarted(watcher);
    return watcher;
}

// Called by the job at its end: the watcher stops, and its last report is queued before the
// job's done event.
void TBurn::StopWatcher(TBurnWorker* watcher)
{
    {
        std::lock_guard lock(jobMutex_);
        // Set under jobMutex_ so a watcher between its jobOver_ check and its wait cannot miss the
        // notify.
        jobOver_ = true;
    }
    jobEnded_.notify_all();
    watcher->wait(); // deleted on the owner's thread with the other finished workers
}

// ---- operations ---------------------------------------------------------------------------

bool TBurn::BurnerGetDevice()
{
    return Start(
        "CGetDeviceInfoThread",
        [this](TBurnWorker*) {
            {
                std::lock_guard lock(mutex_);
                activeDevice_ = nullptr; // the scan rebuilds Devices
                deviceOfLine_.clear();
            }
            ScanDevices();
            BuildDeviceList();
            BuildSpeedList();
        },
        [this](QObject* sender) {
            if (OnBurnGetDeviceDone)
                OnBurnGetDeviceDone(sender, DeviceTexts());
        });
}

bool TBurn::BurnerSetDevice(int index)
{
    {
        std::lock_guard lock(mutex_);
        // Refused while a job runs, so the index cannot change under it.
        if (busy_)
            return false;
        deviceIndex_ = index;
    }
    return Start(
        "CSetDeviceInfoThread",
        [this](TBurnWorker*) {
            {
                std::lock_guard lock(mutex_);
                // An index out of range, such as -1 for an empty list, gives no active device and
                // so an empty speed list.
                activeDevice_ = deviceIndex_ >= 0 && deviceIndex_ < int(deviceOfLine_.size())
                                    ? deviceOfLine_[deviceIndex_]
                                    : nullptr;
            }
            BuildSpeedList();
        },
        [this](QObject* sender) {
            if (OnBurnSetDeviceDone)
                OnBurnSetDeviceDone(sender);
        });
}

bool TBurn::BurnerGetWriteSpeed()
{
    return Start(
        "CGetDeviceSpeedThread", [this](TBurnWorker*) { BuildSpeedList(); },
        [this](QObject* sender) {
            if (OnBurnGetDeviceSpeedDone)
                OnBurnGetDeviceSpeedDone(sender, SpeedTexts());
        });
}

void TBurn::BurnerSetWriteSpeed(int index)
{
    std::lock_guard lock(mutex_);
    // Any value is accepted; RequestedSpeed range-checks it when the speed is used.
    speedIndex_ = index;
}

void TBurn::BurnerSetDVDFolder(const QString& text)
{
    std::lock_guard lock(mutex_);
    burnSourceFolder_ = text;
}

void TBurn::BurnerSetDVDISO(const QString& text)
{
    std::lock_guard lock(mutex_);
    burnSourceIso_ = text;
}

void TBurn::BurnerSetOPC(bool value)
{
    std::lock_guard lock(mutex_);
    opcEnabled_ = value;
}

void TBurn::BurnerSetLabel(const QString& text)
{
    if (busy_)
        return; // the running burn reads the label
    if (CDevice* d = ActiveDevice())
        d->SetBurnLabel(text.toStdString());
}

bool TBurn::BurnerNow(int mode)
{
    if (busy_)
        return false;
    // Clears a cancel left on the device by an earlier job.
    if (CDevice* d = ActiveDevice())
        d->ClearCancel();
    cancelRequested_ = false;
    running_ = true; // from the start, so a cancel right after is seen
    // The watcher is created before the job and handed to Start, which keeps it out of the cleanup
    // of finished workers.
    TBurnWorker* watcher = StartWatcher("CDiscWriteProgressThread", CDevice::StateWriting, OnBurnProcee);
    const bool started = Start(
        "CBurnThread",
        [this, mode, watcher](TBurnWorker*) {
            CDevice* device = ActiveDevice();
            if (device) {
                // One speed is used for both the erase and the burn.
                const TSpeed speed = RequestedSpeed();
                // A non-blank rewritable DVD is erased first, in any mode.
                if (!device->IsDiscBlank() && IsRewritableDvd(device->GetMediaType())) {
                    eraseRequest_ = TEraseOptions{1, speed};
                    if (!cancelRequested_)
                        device->Erase(eraseRequest_); // the burn follows whatever the erase did
                }
                // Checked again after the erase, so a cancel during it skips the burn.
                if (!cancelRequested_) {
                    std::string folder, iso;
                    {
                        // Settings are copied under the lock because the setters may change them
                        // from the owner's thread meanwhile.
                        std::lock_guard lock(mutex_);
                        burnRequest_ = TBurnOptions{opcEnabled_, speed, 0, false};
                        folder = burnSourceFolder_.toStdString();
                        iso = burnSourceIso_.toStdString();
                    }
                    // Mode 0 writes DVD video from the folder, mode 1 writes the image; any other
                    // mode writes nothing.
                    if (mode == 0)
                        device->BurnDVDVideo(burnRequest_, folder);
                    else if (mode == 1)
                        device->BurnDiscFromImage(burnRequest_, iso, "DVDImage", "CD-Text");
                }
            }
            // Stopping the watcher before this body returns puts its last report ahead of
            // OnBurnDone.
            StopWatcher(watcher);
            running_ = false;
        },
        [this](QObject* sender) {
            if (OnBurnDone)
                OnBurnDone(sender);
        },
        watcher);
    // When Start refuses, the watcher may still be waiting for its state; jobOver_ lets it end
    // without reports.
    if (!started) {
        running_ = false;
        StopWatcher(watcher);
    }
    return started;
}

bool TBurn::BurnerEraseNow()
{
    if (busy_)
        return false;
    if (CDevice* d = ActiveDevice())
        d->ClearCancel();
    cancelRequested_ = false;
    running_ = true;
    TBurnWorker* watcher = StartWatcher("CDiscWriteProgressEraseThread", CDevice::StateErasing, OnBurnEraseProcee);
    const bool started = Start(
        "CEraseThread",
        [this, watcher](TBurnWorker*) {
            if (CDevice* device = ActiveDevice()) {
                // The erase takes the same speed choice as a burn: the selected entry or the table
                // fallback.
                eraseRequest_ = TEraseOptions{1, RequestedSpeed()};
                if (!cancelRequested_)
                    device->Erase(eraseRequest_);
            }
            StopWatcher(watcher);
            running_ = false;
        },
        [this](QObject* sender) {
            if (OnBurnEraseDone)
                OnBurnEraseDone(sender);
        },
        watcher);
    // Same undo as for a refused burn: clear running_ and release the waiting watcher.
    if (!started) {
        running_ = false;
        StopWatcher(watcher);
    }
    return started;
}

bool TBurn::BurnerEject()
{
    if (busy_)
        return false;
    CDevice* d = ActiveDevice();
    // False with no active device, otherwise whatever Eject returns.
    return d && d->Eject();
}

bool TBurn::BurnerIsDVDErase()
{
    if (busy_)
        return false;
    CDevice* d = ActiveDevice();
    if (!d)
        return false;
    // Refreshed first so the media type reflects the disc now in the drive.
    d->Refresh();
    return IsRewritableDvd(d->GetMediaType());
}

bool TBurn::BurnerIsDVDBlack()
{
    if (busy_)
        return false;
    CDevice* d = ActiveDevice();
    if (!d)
        return false;
    d->Refresh();
    // True only for writable DVD media that is also blank.
    return IsWritableDvd(d->GetMediaType()) && d->IsDiscBlank();
}

void TBurn::BurnerCancel()
{
    // No busy check: the flag is read by the job between steps, and the device Cancel targets the
    // step in progress.
    cancelRequested_ = true;
    if (CDevice* d = ActiveDevice())
        d->Cancel();
}

// Returns a copy taken under the lock, safe to use while a job rebuilds the list.
QStringList TBurn::DeviceTexts() const
{
    std::lock_guard lock(mutex_);
    return deviceTexts_;
}

QStringList TBurn::SpeedTexts() const
{
    std::lock_guard lock(mutex_);
    return speedTexts_;
}

int TBurn::DeviceIndex() const
{
    std::lock_guard lock(mutex_);
    return deviceIndex_;
}

int TBurn::SpeedIndex() const
{
    std::lock_guard lock(mutex_);
    return speedIndex_;
}

// The pointer is cleared when a device scan starts, since the scan rebuilds Devices.
CDevice* TBurn::ActiveDevice() const
{
    std::lock_guard lock(mutex_);
    return activeDevice_;
}
