#pragma once
// Disc drives as the burn library uses them, for the writing control and the drive library alike:
// starting the library, the drive scan, grabbing and releasing (all under one lock), the media
// kind of a disc, a write of one track, an erase, eject and load. Writes and erases are polled
// until the drive is idle; a stop request cancels a write (libburn's erase takes no cancel), and a
// drive that does not become idle within a few seconds of the stop is left to its job, so no
// caller ever waits on a drive for good. A stop that comes once every sector has gone to the drive
// cancels nothing: the close is waited for, within a bound far above a real close. A drive left
// to its job is released once the job has ended (the next scan or grab looks); libburn refuses
// every scan while it still knows a drive, and for a moment after, so a scan meanwhile gives the
// drives of the last scan, the busy one marked.
#include "burn/libburn_api.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Starts the library once (false and a reason when it cannot), keeping the program's signal
// handlers as they were.
bool StartLibburn(std::string& why);

// The media kind (eMediaTypeX) of a disc profile: mtNOT_LOADED for profile 0, -1 for a profile
// we have no name for.
int MediaKindOfProfile(int profile);
// The write feature (eFeatureX) a drive that knows the profile has; 0 for none.
int WriteFeatureOfProfile(int profile);

struct TScannedDrive {
    std::string address;
    std::string vendor, product, revision;
    bool writer = false;
    bool busy = false; // left to a job that has not ended yet: it cannot be used now
};

// How long ScanDrives waits by default.
inline constexpr int kScanLimitMs = 5000;

// The drives the library finds, every one of them (a grab of one drive narrows libburn's scan to
// it; the scan widens it again). The scan runs on a thread of libburn's own: this asks until that
// scan has ended, at most limitMs. While a drive left to a job that would not stop is still busy,
// or its job's thread is still ending, libburn cannot scan: the drives of the last scan are given
// at once instead, that drive marked busy. False with a reason when the scan failed or did not end
// in time; a later call then takes up the same scan. Any thread; scans, grabs and releases take
// turns.
bool ScanDrives(std::vector<TScannedDrive>& drives, std::string& why, int limitMs = kScanLimitMs);

// The last message the library left (empty when none).
std::string LastLibburnMessage();

enum class TDriveOutcome { Done, Cancelled, Error };
enum class TDrivePhase { LeadIn, Writing, Closing, LeadOut, Erasing };

// How long a drive is given to become idle after a stop before it is left to its job.
inline constexpr int kDriveStopGraceMs = 4000;
// How long a drive that has every sector is given to close the disc after a stop. A DVD's close
// takes tens of seconds at most; a stop then cannot save the disc, so the close is waited for.
inline constexpr int kDriveCloseLimitMs = 15 * 60 * 1000;

// A drive grabbed for use; released when destroyed.
class TBurnDrive {
public:
    using Progress = std::function<void(TDrivePhase phase, int sector, int sectors)>;
    using Stop = std::function<bool()>;

    // Grabs the drive at address (a device file or "stdio:/path") without loading its tray. Null,
    // with a reason, when it cannot be grabbed.
    static std::unique_ptr<TBurnDrive> Grab(const std::string& address, std::string& why);
    ~TBurnDrive();
    TBurnDrive(const TBurnDrive&) = delete;
    TBurnDrive& operator=(const TBurnDrive&) = delete;

    const std::string& Address() const { return address_; }
    // What the scan said about the drive; null after an eject whose grab again failed.
    const burnapi::burn_drive_info* Info() const { return info_; }
    bool Grabbed() const { return drive_ != nullptr; }

    burnapi::burn_disc_status DiscStatus();
    int Profile();          // 0 when there is none
    int MediaKind();        // mtNOT_LOADED when the drive holds no readable disc
    bool Erasable();
    std::vector<int> Profiles();    // every profile the drive knows
    std::vector<int> WriteSpeeds(); // KB/s of the disc, each once, in the drive's order
    int MaxWriteSpeed();
    int ReadSpeed();
    void SetWriteSpeed(int kbps); // 0: the fastest
    bool NextWritable(int& nwa);
    off_t AvailableSpace();
    bool Toc(std::vector<int>& starts, int& sessions);
    bool ReadData(off_t address, char* data, off_t size);

    // Writes one track from source (the caller keeps and frees its own reference). progress gets
    // the sectors as the drive reports them, then Closing with every sector once the drive has
    // them all; stop is asked all the while. The outcome is what the drive did: Done when the disc
    // got written (also when the stop came after the last sector had gone to the drive: no cancel
    // is asked then), Cancelled when the stop ended it early, Error when it failed, did not become
    // idle within kDriveStopGraceMs of the stop, or did not end its close within
    // kDriveCloseLimitMs.
    TDriveOutcome Write(burnapi::burn_source* source, const TLibburnTrackWrite& how, const Progress& progress,
                        const Stop& stop, std::string& error);
    // libburn's blanking takes no cancel: a stop only ends the wait, kDriveStopGraceMs after it,
    // with an Error while the drive goes on erasing. Without stop it waits for the end.
    TDriveOutcome Erase(bool fast, const Progress& progress, const Stop& stop, std::string& error);
    // Overwrites the first 64 KiB: the blanking of media that cannot be blanked.
    bool ClearStart();
    // Any thread: asks a running write to stop (an erase goes on to its end).
    void Cancel();
    // Opens the tray (the release does) and grabs the drive again without loading it.
    bool Eject();

private:
    TBurnDrive() = default;
    // What a write or an erase ends in before it starts (no drive, stopped already), or nothing.
    std::optional<TDriveOutcome> BeginJob(const Stop& stop, std::string& error);
    // trackBytes: the size of a write's track; bytesBefore: libburn's count of bytes sent as the
    // write started (that of the job before).
    TDriveOutcome Poll(const Progress& progress, const Stop& stop, TDrivePhase busyPhase, std::string& error,
                       off_t trackBytes = 0, off_t bytesBefore = 0);
    void Release(int eject);

    std::string address_;
    burnapi::burn_drive_info* info_ = nullptr;
    burnapi::burn_drive* drive_ = nullptr;
    std::atomic<bool> cancel_{false};
    bool abandoned_ = false;      // a job that would not stop still holds the drive
    bool cancelAsked_ = false;    // libburn was asked to cancel the job
    bool allSent_ = false;        // the drive has every sector of the write: a cancel saves nothing
    void* job_ = nullptr;         // the write libburn's thread may still read, while abandoned
};

// Grabs the drive at address loading its tray, and releases it.
bool LoadDrive(const std::string& address);

// Sources of a write, through the library.
burnapi::burn_source* FileSource(const std::string& path);
burnapi::burn_source* FdSource(int fd, off_t size);
void FreeSource(burnapi::burn_source* source);
