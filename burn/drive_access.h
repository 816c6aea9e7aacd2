#pragma once
// The drive access layer: one CDevice per CD/DVD drive, the process-wide Devices list, the
// drive queries, eject and cancel, and the drive log. Operations never throw: each returns its
// result, keeps the library's exception code and writes log lines.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "burn/disc_ops.h"
#include "burn/drive_library.h"
#include "burn/write_speeds.h"

// ---- drive log --------------------------------------------------------------------------
// Channel 0: technical lines; channel 1: short lines for a user. Levels 0 info, 2 warning, 3 error.
struct TLogImp {
    std::function<void(std::uint8_t level, const std::string& text)> Callback;
    std::uint8_t Channel = 0;
};
void AddLogSink(const TLogImp& sink);
void ClearLogSinks();
// Formats with printf rules (at most 4095 characters); outside text goes in as an argument only.
void LogPrint(std::uint8_t channel, std::uint8_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogDispatch(std::uint8_t channel, std::uint8_t level, const std::string& text);

// ---- media types ----------------------------------------------------------------------
enum : std::uint8_t { kMediaUnknown = 0, kMediaNoDisc = 14 };
const char* MediaTypeName(std::uint8_t mediaType); // the device-list name; "" for types without one
bool IsCdSpeedMedia(std::uint8_t mediaType);
bool IsDvdSpeedMedia(std::uint8_t mediaType);
bool IsRewritableDvd(std::uint8_t mediaType);       // 6..9
bool IsWritableDvd(std::uint8_t mediaType);         // 5..9, 13, 15

// ---- CDevice --------------------------------------------------------------------------
class CDevice {
public:
    enum : std::uint8_t { StateIdle = 0, StateWriting = 1, StateErasing = 2, StateEjecting = 4, StateCancelled = 5 };

    explicit CDevice(const TProbeRecord& probe);
    CDevice(const CDevice& other);
    CDevice& operator=(CDevice& other); // releases the source's grabber
    ~CDevice();

    bool CdvdBurnerGrabberCreate(TProgressCallback callback, bool plainOpen);
    void ReleaseGrabber();
    static void FindASPIDevices();
    static void FindDeviceCallback(int reason, void* arg2, const TProbeRecord* probe, void* arg4);

    bool TestUnitReady();
    bool RefreshDeviceLetter(std::string& letter);
    bool RefreshDeviceInfo();
    bool RefreshMediaType();
    bool RefreshVolumeLabel();
    bool RefreshMediaSize();
    bool RefreshFreeSize();
    bool IsDiscBlank();
    bool GetTrackInfo(std::uint8_t track, TTrackInformation& info);
    bool Refresh();
    bool Eject();
    void Cancel();
    // Forgets a cancel left from an earlier job; a job's starter calls it before the job begins,
    // so a cancel that arrives at any later point still stops the job.
    void ClearCancel();

    std::uint8_t GetState() const { return State.load(); }
    std::string GetVendor() const { return Vendor; }
    std::string GetProduct() const { return Product; }
    std::string GetRevision() const { return Revision; }
    std::string GetDeviceLetter() const { return DeviceLetter; }
    std::uint8_t GetMediaType() const { return MediaType; }
    double GetMediaSize() const { return MediaSize; }
    double GetFreeSize() const { return FreeSize; }
    std::string GetVolumeLabel() const { return VolumeLabel; }
    void GetCapabilities(std::array<bool, 16>& out) const { out = Capabilities; }
    void SetProgress(int percent);
    int GetProgress() const;
    void SetBurnLabel(const std::string& text);
    std::string GetBurnLabel() const { return BurnLabel; }
    TGrabber GetGrabber() const { return Grabber; }
    std::uint8_t GetLastException() const { return LastException; }

    // Write speeds (write_speeds.cpp)
    bool SetSpeed(TSpeed& speed);
    bool GetSpeeds(TSpeeds& out);

    // Erase and burn (disc_ops.cpp)
    bool Erase(const TEraseOptions& options);
    std::uint32_t GetTotalTimeErasing(TEraseOptions& options);
    bool BurnDiscFromImage(TBurnOptions& options, const std::string& imagePath, const std::string& cdText1,
                           const std::string& cdText2);
    bool BurnDVDVideo(TBurnOptions& options, const std::string& folder);
    static void BurnCallback(std::uint8_t code, void* context, const void* value1, const void* value2);
    static void DVDVideoBurnCallback(std::uint8_t code, void* context, const void* value1, const void* value2);
    static void EraseProgressThread(CDevice* device);

    // For tests and the speed probe: the stored media type and sizes as a refresh left them.
    void SetMediaForTest(std::uint8_t type, double mediaSize, double freeSize)
    {
        MediaType = type;
        MediaSize = mediaSize;
        FreeSize = freeSize;
    }

private:
    friend bool GetWriteSpeeds(CDevice& device);

    TLibErr Err();
    bool OpenOnDemand();
    void CopyFields(const CDevice& other);
    bool ProbeWriteModes(const char* op, bool& tao, bool& sao, bool& daoPq, bool& daoRaw);
    bool UnitReadyStep(const char* op, const char* readyText);
    bool BupStep(const char* op);
    void SpeedStep(const char* op, TSpeed& speed);
    void OpcStep(const char* op);
    void StopEraseTicker();
    static void HandleBurnCallback(const char* prefix, bool dvdVideo, std::uint8_t code, void* context,
                                   const void* value1, const void* value2);

public:
    std::array<std::uint8_t, 4> Address{}; // port, bus, target, LUN

private:
    TGrabber Grabber = 0;
    std::array<bool, 16> Capabilities{};
    std::string Vendor, Product, Revision; // at most 1023 characters each
    std::string DeviceLetter;              // at most 3 characters
    std::uint32_t CacheSize = 0;
    std::uint8_t MediaType = 0;
    double MediaSize = 0;
    double FreeSize = 0;
    std::string VolumeLabel;
    int Progress = 0;
    TEraseOptions EraseParams;
    std::atomic<std::uint32_t> EraseSeconds{0};
    std::atomic<std::uint8_t> State{0};
    std::uint32_t Status = 0;
    char ExceptionText[1024] = {};
    std::uint8_t SenseData[54] = {};
    std::uint8_t LastException = 0;
    mutable std::mutex ProgressLock; // each object has its own
    std::mutex GrabberLock;          // a cancel from another thread against the job's open and release
    TSpeeds Speeds;
    std::string BurnLabel;

    // The timed erase progress thread and how it is stopped between ticks.
    std::thread eraseTicker_;
    std::mutex tickerMutex_;
    std::condition_variable tickerWake_;
    bool tickerStop_ = false;
};

// The drives the last search found, in the order reported. A deque keeps references to its
// objects valid while the search appends.
extern std::deque<CDevice> Devices;
