// The parts of the writing control that every backend shares: the engine, the data image and its
// write thread, the erase thread.
#include "burn/writing_control.h"

#include "burn/burn_drives.h"
#include "burn/pseudo_drives.h"

#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

bool IsWriteOnceMedia(int mediaType)
{
    switch (mediaType) {
    case mtDVDR:
    case mtDVDPR:
    case mtDVDR_DUAL:
    case mtDVDPR_DUAL:
    case mtCDR:
    case mtHDDVDR:
    case mtBDR:
        return true;
    default:
        return false;
    }
}

double OneXSpeed(int mediaType)
{
    switch (mediaType) {
    case mtCDR:
    case mtCDRW:
    case mtCDROM:
        return 176.4;
    case mtBDR:
    case mtBDRE:
    case mtBDROM:
        return 4496.0;
    default:
        return 1385.0;
    }
}

// ---- device --------------------------------------------------------------------------------

IDeviceX::~IDeviceX() { Shutdown(); }

void IDeviceX::Shutdown()
{
    // Stop is set before the join so a running RunErase can end early instead of holding the
    // caller for a whole erase.
    stopErase_ = true;
    if (eraseThread_.joinable())
        eraseThread_.join();
}

// The rate comes from the disc now in the drive: 5540 KB/s on a DVD-R gives 5540 / 1385 = 4.0, and
// with no disc loaded the DVD rate of 1385 is used.
double IDeviceX::CalculateDisplaySpeed(int kbps) const { return kbps / OneXSpeed(GetDiscInfo().GetMediaType()); }

bool IDeviceX::EraseDisc(bool quick, int speedKBps)
{
    // busy_ is also set by the data image through SetBusy, so a running write refuses the erase
    // too; engine_ is a QPointer, so a destroyed engine refuses it as well.
    if (busy_ || !engine_ || !CanStartErase())
        return false;
    // Assigning to a still joinable std::thread calls std::terminate, so the old thread must be
    // joined first; busy_ being false means its end has been posted, so this join returns almost
    // at once.
    if (eraseThread_.joinable())
        eraseThread_.join(); // the last erase has reported its end already
    busy_ = true;
    stopErase_ = false;
    // The engine and index are copied so the posted reports never read the device, and the weak
    // pointer lets the final report find out whether the device still exists.
    std::weak_ptr<IDeviceX> self = weak_from_this();
    TDVDEngineX* engine = engine_;
    const int index = index_;
    eraseThread_ = std::thread([this, self, engine, index, quick, speedKBps] {
        // The thread only reads what the device set up before; the end is handled on the main
        // thread, where the device may already be gone.
        engine->Post([engine, index] { engine->EmitEraseStatus(index, esEraseStart, 0); });
        int last = 0;
        const bool ok = RunErase(
            quick, speedKBps,
            [&](int percent) {
                // Only changes are posted; because last starts at 0, a first report of 0 is
                // dropped, since esEraseStart has already said 0.
                if (percent == last)
                    return;
                last = percent;
                engine->Post([engine, index, percent] { engine->EmitEraseStatus(index, esEraseProgress, percent); });
            },
            stopErase_);
        // The last percent reached becomes the progress of an esEraseError report.
        const int at = last;
        engine->Post([engine, self, index, ok, at] {
            // busy_ is cleared before EraseEnded runs, so EraseEnded already sees the drive as
            // free.
            if (auto device = self.lock()) {
                device->busy_ = false;
                device->EraseEnded(ok);
            }
            // The final status goes out even when the device is gone, so every started erase still
            // ends with exactly one final report.
            engine->EmitEraseStatus(index, ok ? esEraseSuccess : esEraseError, ok ? 100 : at);
        });
    });
    return true;
}

// ---- layout --------------------------------------------------------------------------------

bool IFileLayoutX::AddDVDVideoLayout(const std::string& videoTsFolder)
{
    // The folder is kept even when the check fails, which is why WriteDisc checks for VIDEO_TS.IFO
    // again.
    videoTs_ = videoTsFolder;
    std::error_code ec;
    return fs::is_regular_file(fs::path(videoTsFolder) / "VIDEO_TS.IFO", ec);
}

// ---- data image ----------------------------------------------------------------------------

IDataImageX::~IDataImageX()
{
    // Cancelling before the join makes a running write stop rather than run to its end.
    cancel_ = true;
    Join();
}

void IDataImageX::Join()
{
    if (thread_.joinable())
        thread_.join();
}

bool IDataImageX::WriteDisc(const std::shared_ptr<IDeviceX>& device)
{
    const std::string videoTs = layout_.VideoTsFolder();
    std::error_code ec;
    if (videoTs.empty() || !fs::is_regular_file(fs::path(videoTs) / "VIDEO_TS.IFO", ec))
        return false;
    return Start("", videoTs, device);
}

bool IDataImageX::WriteDiscFromImageFile(const std::string& path, const std::shared_ptr<IDeviceX>& device)
{
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0)
        return false;
    return Start(path, "", device);
}

void IDataImageX::CancelWrite() { cancel_ = true; }

bool IDataImageX::Start(const std::string& imagePath, const std::string& videoTs,
                        const std::shared_ptr<IDeviceX>& device)
{
    // finished_ is false until the last write's end has been posted, so an image runs one write at
    // a time; device->Busy() keeps a write off a drive that is erasing or writing for another
    // image.
    if (!engine_ || !device || !finished_ || device->Busy() || !device->IsWriter())
        return false;
    TWriteTarget target;
    if (!device->PrepareWrite(target))
        return false;
    Join(); // the last write has reported its end already
    cancel_ = false;
    finished_ = false;
    device->SetBusy(true);
    TDVDEngineX* engine = engine_;
    // The id is copied so changing ImageID during a write does not change that write's reports.
    const int id = ImageID;
    std::weak_ptr<IDeviceX> weakDevice = device;
    thread_ = std::thread([this, engine, id, weakDevice, target, imagePath, videoTs] {
        std::string error;
        TBurnOutcome outcome = TBurnOutcome::Error;
        // The -1 starting values make the first report always go out.
        int lastStatus = -1, lastPercent = -1;
        auto report = [&](int status, int percent) {
            if (status == lastStatus && percent == lastPercent)
                return;
            lastStatus = status;
            lastPercent = percent;
            engine->Post([engine, id, status, percent] { engine->EmitWriteStatus(id, percent, status); });
        };
        // This catches a CancelWrite made after Start returned but before the thread got here; the
        // drive is then never touched.
        if (cancel_) {
            outcome = TBurnOutcome::Cancelled;
        } else if (!videoTs.empty()) {
            report(wsPreparingImage, 0);
            // The burn takes the folder that holds VIDEO_TS: "/disc/VIDEO_TS" gives "/disc".
            outcome = BurnDvdVideoFolder(target, fs::path(videoTs).parent_path().string(), report, cancel_, error);
        } else {
            outcome = BurnImageFile(target, imagePath, report, cancel_, error);
        }
        if (outcome == TBurnOutcome::Error && !error.empty())
            std::fprintf(stderr, "Disc write failed: %s\n", error.c_str());
        const int final = outcome == TBurnOutcome::Done        ? wsWriteSuccess
                          : outcome == TBurnOutcome::Cancelled ? wsWriteCancelled
                                                               : wsWriteError;
        // A failed or cancelled write reports the last percent it posted, or 0 if it posted none.
        const int percent = outcome == TBurnOutcome::Done ? 100 : std::max(lastPercent, 0);
        engine->Post([this, engine, id, weakDevice, final, percent] {
            // finished_ turns true only here on the main thread, so Writing() stays true until the
            // final status is out.
            finished_ = true;
            if (auto device = weakDevice.lock()) {
                device->SetBusy(false);
                device->WriteEnded(final == wsWriteSuccess);
            }
            engine->EmitWriteStatus(id, percent, final);
        });
    });
    return true;
}

// ---- engine --------------------------------------------------------------------------------

TDVDEngineX::TDVDEngineX(QObject* parent) : QObject(parent) {}

TDVDEngineX::~TDVDEngineX()
{
    // Write threads end before the devices they write to; their last reports are dropped.
    for (auto& image : images_)
        image->CancelWrite();
    // Clearing the images runs their destructors, which join the write threads.
    images_.clear();
    // Shutdown stops and joins each erase thread.
    for (auto& device : devices_)
        device->Shutdown();
    devices_.clear();
}

bool TDVDEngineX::Initialize(bool useAspi)
{
    if (initialized_)
        return true;
    initError_.clear();
    // An empty value counts as unset, so real drives are listed.
    const char* file = std::getenv(kPseudoDrivesEnv);
    try {
        if (!StartLibburn(initError_))
            return false;
        if (file && *file) {
            pseudo_ = true;
            pseudoFile_ = file;
            devices_ = MakePseudoDevices(this, file, {}, &driveProblems_);
        } else {
            devices_ = ScanLibburnDevices(this);
        }
    } catch (const std::exception& e) {
        initError_ = e.what();
        // initialized_ stays false, so GetDeviceCount returns 0 until an Initialize succeeds.
        devices_.clear();
        return false;
    }
    initialized_ = true;
    listed_ = true;
    return true;
}

int TDVDEngineX::GetDeviceCount()
{
    if (!initialized_)
        return 0;
    // std::exchange clears listed_, so only the first call after Initialize skips the scan.
    if (std::exchange(listed_, false))
        return int(devices_.size()); // the list Initialize made: a second scan would only wait again
    bool busy = false;
    // A rescan replaces the device objects and their indexes, so it waits while any job runs on
    // one of them.
    for (const auto& d : devices_)
        busy = busy || d->Busy();
    if (busy)
        return int(devices_.size());
    if (!pseudo_) {
        devices_ = ScanLibburnDevices(this);
    } else {
        driveProblems_.clear();
        try {
            // The current devices are passed in so drives whose description has not changed keep
            // their disc state.
            devices_ = MakePseudoDevices(this, pseudoFile_, devices_, &driveProblems_);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Pseudo-drives: %s\n", e.what());
            driveProblems_.push_back(e.what());
            devices_.clear();
        }
    }
    return int(devices_.size());
}

std::shared_ptr<IDeviceX> TDVDEngineX::GetDevice(int index) const
{
    if (index < 0 || index >= int(devices_.size()))
        return nullptr;
    return devices_[size_t(index)];
}

IDataImageX* TDVDEngineX::CreateDataImage()
{
    // The engine owns every image it creates; the pointer stays valid until the engine is
    // destroyed, and nothing removes an image earlier.
    images_.push_back(std::make_unique<IDataImageX>(this));
    return images_.back().get();
}

void TDVDEngineX::Post(std::function<void()> fn)
{
    // The queued call runs fn later through the event loop of the engine's thread, never inside
    // the calling thread.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}
