#pragma once
// The writing control: the disc drives, the disc in each, and the one data image through which a
// DVD-Video folder or an ISO image file is written to a disc; erasing, eject and load.
//
// Two kinds of drive: pseudo-drives from the description file that FRAMELOOM_PSEUDO_DRIVES names
// (writing_control_pseudo.cpp; when the variable is set only they are listed) and real drives
// through libburn (writing_control_libburn.cpp). Either way the bytes of a write go through
// libburn; a pseudo-drive's go to its backing file through a "stdio:" drive.
//
// Every call is made on the thread the engine lives on (the main thread). Writes and erases run
// on threads of their own and report through the engine's signals, delivered queued on that
// thread. Every write that started ends in exactly one of wsWriteSuccess, wsWriteCancelled and
// wsWriteError, and nothing is reported after it; a write that did not start reports nothing.
// The same holds for an erase with esEraseSuccess and esEraseError.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

enum eMediaTypeX {
    mtNOT_LOADED = 0,
    mtDVDROM = 1,
    mtDVDRAM = 2,
    mtDVDR = 3,
    mtDVDRW = 4,
    mtDVDPRW = 5,
    mtDVDPR = 6,
    mtDVDR_DUAL = 7,
    mtDVDPR_DUAL = 8,
    mtCDRW = 9,
    mtCDR = 10,
    mtHDDVDR = 11,
    mtHDDVDRAM = 12,
    mtHDDVDROM = 13,
    mtBDR = 14,
    mtBDRE = 15,
    mtBDROM = 16,
    mtCDROM = 255,
};

enum eFeatureX {
    dfWriteDVDR = 18,
    dfWriteDVDRW = 19,
    dfWriteDVDRam = 22,
    dfWriteDVDPRW = 23,
    dfWriteDVDPR = 24,
    dfWriteBDR = 26,
    dfWriteBDRE = 27,
};

enum eWriteStatusCodeX {
    wsPreparingImage = 0,
    wsCachingImage = 1,
    wsCachingTrack = 2,
    wsWriting = 3,
    wsClosingTrack = 4,
    wsWritingLeadIn = 5,
    wsWritingLeadOut = 6,
    wsVerifying = 7,
    wsUpdatingVolume = 8,
    wsWriteSuccess = 9,
    wsWriteCancelled = 10,
    wsWriteError = 11,
};

enum eEraseStatusCodeX { esEraseStart = 0, esEraseProgress = 1, esEraseSuccess = 2, esEraseError = 3 };
enum eVolumeTypeX { vtISO9660_UDF = 5 };
enum eDataWriteModeX { dmDAO = 248 };

// Media kinds that take data only once: a successful write closes them.
bool IsWriteOnceMedia(int mediaType);
// KB/s of 1x for the media kind (CD 176.4, DVD 1385, BD 4496); DVD when unknown.
double OneXSpeed(int mediaType);

// What a drive says about the disc it holds.
class IDiscInfoX {
public:
    int GetMediaType() const { return mediaType; }
    bool IsOpen() const { return open; }        // blank or appendable
    bool IsErasable() const { return erasable; }
    int mediaType = mtNOT_LOADED;
    bool open = false;
    bool erasable = false;
};

class TDVDEngineX;

// Where a write puts its bytes and how that drive behaves while writing.
struct TWriteTarget {
    std::string address;   // libburn drive address: "stdio:/path" or a device file
    int throttleKBps = 0;  // 0: as fast as it goes
    int failAtPercent = 0; // 0: never
    int mediaType = mtNOT_LOADED;
};

class IDeviceX : public std::enable_shared_from_this<IDeviceX> {
public:
    explicit IDeviceX(TDVDEngineX* engine, int index) : engine_(engine), index_(index) {}
    virtual ~IDeviceX();
    IDeviceX(const IDeviceX&) = delete;
    IDeviceX& operator=(const IDeviceX&) = delete;

    int Index() const { return index_; }
    virtual std::string GetDeviceString() const = 0;
    virtual bool IsWriter() const = 0;
    // Reads the drive's state again (disc, speeds, features).
    virtual void Refresh(bool refreshLogicalSpace) = 0;
    virtual IDiscInfoX GetDiscInfo() const = 0;
    virtual bool IsFeatureSupported(int feature) const = 0;
    // Why the drive could not be used at its last refresh, write start or erase start, as one
    // line that names the drive; empty when nothing stood in the way.
    virtual std::string Problem() const { return {}; }
    virtual int GetWriteSpeedCount() const = 0;
    virtual int GetWriteSpeedValue(int index) const = 0; // KB/s; 0 out of range
    virtual int GetMaxWriteSpeed() const = 0;             // KB/s
    // The speed factor of kbps for the disc now in the drive.
    double CalculateDisplaySpeed(int kbps) const;
    virtual bool Eject() = 0;
    virtual bool Load() = 0;
    // Starts erasing the disc; false when the erase cannot start (nothing is reported then).
    bool EraseDisc(bool quick, int speedKBps);
    // A write or an erase runs on this drive.
    bool Busy() const { return busy_; }
    // Stops a running erase and waits for its thread (the engine is going away).
    void Shutdown();

    // For the data image: where a write goes, or false when the drive refuses to start one.
    virtual bool PrepareWrite(TWriteTarget& target) = 0;
    // Main thread, once a write's final status is out.
    virtual void WriteEnded(bool success) {}
    void SetBusy(bool busy) { busy_ = busy; }

protected:
    // Main thread: whether an erase may start now.
    virtual bool CanStartErase() = 0;
    // The erase itself, on the erase thread (only data that does not change may be used):
    // progress(percent) reports; stop asks it to end early. True when the disc was erased.
    virtual bool RunErase(bool quick, int speedKBps, const std::function<void(int)>& progress,
                          const std::atomic<bool>& stop) = 0;
    // Main thread, once the erase's final status is out.
    virtual void EraseEnded(bool success) {}

    QPointer<TDVDEngineX> engine_;
    int index_;

private:
    bool busy_ = false;
    std::thread eraseThread_;
    std::atomic<bool> stopErase_{false};
};

// The folders of a data image.
class IFileLayoutX {
public:
    // Empties the layout.
    void ResetLayout() { videoTs_.clear(); }
    // The layout becomes the DVD-Video folder videoTsFolder (it replaces any earlier one). False
    // when the folder holds no VIDEO_TS.IFO.
    bool AddDVDVideoLayout(const std::string& videoTsFolder);
    const std::string& VideoTsFolder() const { return videoTs_; }

private:
    std::string videoTs_;
};

// How a write ended, on the write thread.
enum class TBurnOutcome { Done, Cancelled, Error };

// The data image of a run: a layout and the write properties.
class IDataImageX {
public:
    explicit IDataImageX(TDVDEngineX* engine) : engine_(engine) {}
    ~IDataImageX();
    IDataImageX(const IDataImageX&) = delete;
    IDataImageX& operator=(const IDataImageX&) = delete;

    IFileLayoutX* GetFileLayout() { return &layout_; }

    int ImageID = 0;
    bool VerifyData = false;
    bool CacheMode = false;
    bool TestMode = false;
    bool CloseDisc = false;
    bool BufferProtect = false;
    int DataWriteMode = dmDAO;
    int VolumeType = vtISO9660_UDF;
    int ISOLevel = 1;
    bool UseFileDates = false;

    // Writes the layout's DVD-Video folder (imaged as ISO 9660 + UDF) to the disc in device.
    // True when the write has started; it then reports until its final status.
    bool WriteDisc(const std::shared_ptr<IDeviceX>& device);
    // Writes an ISO image file as it stands.
    bool WriteDiscFromImageFile(const std::string& path, const std::shared_ptr<IDeviceX>& device);
    // Asks a running write to stop; it ends with wsWriteCancelled (or its own end, when that came
    // first).
    void CancelWrite();
    bool Writing() const { return thread_.joinable() && !finished_; }

private:
    bool Start(const std::string& imagePath, const std::string& videoTs, const std::shared_ptr<IDeviceX>& device);
    void Join();

    QPointer<TDVDEngineX> engine_;
    IFileLayoutX layout_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    bool finished_ = true; // main thread: the final status of the last write is out
};

class TDVDEngineX : public QObject {
    Q_OBJECT
public:
    explicit TDVDEngineX(QObject* parent = nullptr);
    ~TDVDEngineX() override;

    // Starts the control and lists the drives. False when it cannot start (libburn fails, or the
    // pseudo-drive description file cannot be read); the reason is in InitError().
    bool Initialize(bool useAspi);
    bool Initialized() const { return initialized_; }
    const std::string& InitError() const { return initError_; }
    // The number of drives; lists the drives again first (unless a write or erase runs, or this
    // is the first call after Initialize, which has just listed them). A description file that
    // has become unreadable lists no pseudo-drives.
    int GetDeviceCount();
    std::shared_ptr<IDeviceX> GetDevice(int index) const;
    // Why drives of the description file were left out at the last listing, one line each.
    const std::vector<std::string>& DriveProblems() const { return driveProblems_; }
    IDataImageX* CreateDataImage();

    // Backend use: queue a report to this engine's thread. fn runs there unless the engine is gone.
    void Post(std::function<void()> fn);
    void EmitWriteStatus(int imageId, int progress, int status) { emit OnWriteStatus(imageId, progress, status); }
    void EmitEraseStatus(int device, int status, int progress) { emit OnEraseStatus(device, status, progress); }

signals:
    void OnWriteStatus(int imageId, int imageProgress, int status);
    void OnEraseStatus(int deviceIndex, int status, int progress);

private:
    bool initialized_ = false;
    bool listed_ = false; // Initialize has listed the drives and no one has asked for them yet
    bool pseudo_ = false;
    std::string pseudoFile_;
    std::string initError_;
    std::vector<std::string> driveProblems_;
    std::vector<std::shared_ptr<IDeviceX>> devices_;
    std::vector<std::unique_ptr<IDataImageX>> images_;
};

// ---- backends ------------------------------------------------------------------------------

// Pseudo-drives of the description file (throws what ReadPseudoDrives throws; drives it leaves
// out are described in problems). A drive of `previous` whose description has not changed stays
// as it is, disc state and all.
std::vector<std::shared_ptr<IDeviceX>> MakePseudoDevices(TDVDEngineX* engine, const std::string& descriptionFile,
                                                         const std::vector<std::shared_ptr<IDeviceX>>& previous = {},
                                                         std::vector<std::string>* problems = nullptr);

// The real drives libburn finds. A scan that outlasts the scan limit lists no real drives; it runs
// on, and the next listing takes it up.
std::vector<std::shared_ptr<IDeviceX>> ScanLibburnDevices(TDVDEngineX* engine);
// Writes an image file to the drive at target.address, reporting (status, percent). Stops when
// cancel is set, or with an error when target.failAtPercent is reached.
TBurnOutcome BurnImageFile(const TWriteTarget& target, const std::string& imagePath,
                           const std::function<void(int status, int percent)>& report, const std::atomic<bool>& cancel,
                           std::string& error);
// Writes a DVD-Video folder (the one holding VIDEO_TS) imaged as ISO 9660 + UDF by genisoimage,
// whose output goes straight into the write through a pipe.
TBurnOutcome BurnDvdVideoFolder(const TWriteTarget& target, const std::string& dvdRoot,
                                const std::function<void(int status, int percent)>& report,
                                const std::atomic<bool>& cancel, std::string& error);
