// The burn library's drives over libburn (through the libburn seam, libburn_api.h).
#include "burn/burn_drives.h"

#include "burn/writing_control.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

using namespace burn; // libburn.h puts its C API into this namespace for C++

namespace {

using Clock = std::chrono::steady_clock;

// Scans, grabs and releases change libburn's one drive list: one at a time.
std::mutex& LibburnMutex()
{
    static std::mutex mutex;
    return mutex;
}

unsigned g_startedGeneration = ~0u; // the libburn started last (LibburnGeneration)

// libburn may install signal handlers of its own; the program keeps its own instead.
class TKeepSignalHandlers {
public:
    TKeepSignalHandlers()
    {
        for (int s = 1; s < NSIG; ++s)
            saved_[size_t(s)] = ::sigaction(s, nullptr, &actions_[size_t(s)]) == 0;
    }
    ~TKeepSignalHandlers()
    {
        for (int s = 1; s < NSIG; ++s)
            if (saved_[size_t(s)] && s != SIGKILL && s != SIGSTOP)
                ::sigaction(s, &actions_[size_t(s)], nullptr);
    }

private:
    std::array<struct sigaction, NSIG> actions_{};
    std::array<bool, NSIG> saved_{};
};

struct TProfileRow {
    int profile;
    int mediaKind;
    int writeFeature;
};

// Disc profiles (MMC) to media kinds and to the write feature of a drive that knows them.
constexpr TProfileRow kProfiles[] = {
    {0x08, mtCDROM, 0},
    {0x09, mtCDR, 0},
    {0x0a, mtCDRW, 0},
    {0x10, mtDVDROM, 0},
    {0x11, mtDVDR, dfWriteDVDR},
    {0x12, mtDVDRAM, dfWriteDVDRam},
    {0x13, mtDVDRW, dfWriteDVDRW},
    {0x14, mtDVDRW, dfWriteDVDRW},
    {0x15, mtDVDR_DUAL, 0},
    {0x16, mtDVDR_DUAL, 0},
    {0x1a, mtDVDPRW, dfWriteDVDPRW},
    {0x1b, mtDVDPR, dfWriteDVDPR},
    {0x2b, mtDVDPR_DUAL, 0},
    {0x40, mtBDROM, 0},
    {0x41, mtBDR, dfWriteBDR},
    {0x42, mtBDR, 0},
    {0x43, mtBDRE, dfWriteBDRE},
    {0x50, mtHDDVDROM, 0},
    {0x51, mtHDDVDR, 0},
    {0x52, mtHDDVDRAM, 0},
    {0xffff, mtDVDPRW, 0}, // a stdio: file takes data like an overwritable disc
};

const TProfileRow* RowOf(int profile)
{
    for (const TProfileRow& r : kProfiles)
        if (r.profile == profile)
            return &r;
    return nullptr;
}

// Where libburn's scan puts its result: it keeps the pointers of the first call of a scan and
// fills them when its thread ends, which may be after a caller gave up waiting.
struct TScanSlot {
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
};
TScanSlot g_scan;
bool g_scanPending = false;  // a scan outlasted its caller's wait and runs on
unsigned g_scanGeneration = 0; // the libburn that runs it

// A drive whose job did not end within the grace after a stop. libburn refuses every scan while
// it knows a drive, so it is released and forgotten as soon as its job has ended.
struct TAbandonedDrive {
    std::string address;
    burn_drive* drive = nullptr;
    burn_drive_info* info = nullptr;
    void* job = nullptr;     // a write's, freed with the drive
    bool cancel = false;     // libburn was asked to cancel the job: it is asked again
    unsigned generation = 0; // the libburn it belongs to
};
// Never destroyed: libburn's thread may still read a job as the program ends.
std::vector<TAbandonedDrive>& g_abandoned = *new std::vector<TAbandonedDrive>;

// The drives of the last scan that ended, for the scans libburn refuses while a drive left to its
// job is busy or its job's thread is still ending.
std::vector<TScannedDrive> g_lastScan;
unsigned g_lastScanGeneration = ~0u;
// Drives grabbed by a TBurnDrive now (not those left to their jobs): while any is, libburn's
// refusal to scan is theirs.
int g_held = 0;

// Under LibburnMutex. Lets go of the abandoned drives that are idle now; true when none is left.
bool ReleaseIdleAbandoned()
{
    // Those of a libburn that is no longer installed (a test's) are gone with it.
    std::erase_if(g_abandoned, [](const TAbandonedDrive& a) { return a.generation != LibburnGeneration(); });
    for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
        if (Libburn().drive_get_status(it->drive, nullptr) != BURN_DRIVE_IDLE) {
            if (it->cancel)
                Libburn().drive_cancel(it->drive);
            ++it;
            continue;
        }
        // libburn's job thread may linger a moment yet: it keeps what it needs of the job itself.
        if (it->job)
            Libburn().write_free(it->job);
        Libburn().drive_release(it->drive, 0);
        if (it->info)
            Libburn().drive_info_free(it->info);
        it = g_abandoned.erase(it);
    }
    return g_abandoned.empty();
}

bool IsAbandoned(const std::string& address)
{
    return std::any_of(g_abandoned.begin(), g_abandoned.end(),
                       [&](const TAbandonedDrive& a) { return a.address == address; });
}

// Under LibburnMutex. A scan left going by a libburn that is no longer installed (a test's) is
// gone with it.
void ForgetScanOfAnEarlierLibburn()
{
    if (g_scanPending && g_scanGeneration != LibburnGeneration()) {
        g_scanPending = false;
        g_scan = TScanSlot{};
    }
}

// Under LibburnMutex. Whether a scan that outlasted its caller still runs; one that has ended
// meanwhile is collected (its list freed), so writes need not wait for the next scan.
bool ScanStillRunning()
{
    ForgetScanOfAnEarlierLibburn();
    if (!g_scanPending)
        return false;
    if (Libburn().drive_scan(&g_scan.infos, &g_scan.count) == 0)
        return true;
    if (g_scan.infos)
        Libburn().drive_info_free(g_scan.infos);
    g_scan = TScanSlot{};
    g_scanPending = false;
    return false;
}

// libburn's scan must be asked again until it ends before any other drive call: waits for a scan
// left going by an earlier call, at most the scan limit. True once none is going on.
bool NoScanGoingOn()
{
    const auto until = Clock::now() + std::chrono::milliseconds(kScanLimitMs);
    while (ScanStillRunning()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

int MediaKindOfProfile(int profile)
{
    if (profile == 0)
        return mtNOT_LOADED;
    const TProfileRow* r = RowOf(profile);
    return r ? r->mediaKind : -1;
}

int WriteFeatureOfProfile(int profile)
{
    const TProfileRow* r = RowOf(profile);
    return r ? r->writeFeature : 0;
}

bool StartLibburn(std::string& why)
{
    std::lock_guard lock(LibburnMutex());
    if (g_startedGeneration == LibburnGeneration())
        return true;
    TKeepSignalHandlers keep;
    if (!Libburn().initialize()) {
        why = "libburn could not be started";
        return false;
    }
    // Messages are collected for the log rather than printed; no handler of libburn's.
    Libburn().quiet();
    g_startedGeneration = LibburnGeneration();
    return true;
}

namespace {

// A failure libburn gave no words for.
constexpr const char* kDriveFailed = "The drive reported a failure";

// libburn's message that a job's thread has ended: the last thing that thread says.
constexpr int kJobThreadEnded = 0x00020178;
std::atomic<unsigned> g_jobThreadsEnded{0};
// libburn's refusal of a write while a scan or another job of the drive is still going on: the
// one refusal that passes once that has ended. It starts no job thread and reads nothing.
constexpr const char* kWriteWhileBusy = "still going on (want to write)";
// libburn's refusal of a scan while a drive or a job's thread is still known.
constexpr const char* kScanWhileBusy = "still going on (want to scan)";
std::atomic<unsigned> g_writesRefusedWhileBusy{0};

} // namespace

std::string LastLibburnMessage()
{
    std::string text, debug;
    int code = 0, priority = 0;
    char msg[BURN_MSGS_MESSAGE_LEN] = {}, severity[80] = {};
    while (Libburn().msgs_obtain(&code, msg, &priority, severity) > 0) {
        if (code == kJobThreadEnded)
            ++g_jobThreadsEnded;
        if (std::strstr(msg, kWriteWhileBusy))
            ++g_writesRefusedWhileBusy;
        (std::strcmp(severity, "DEBUG") == 0 ? debug : text) = msg;
    }
    return text.empty() ? debug : text;
}

namespace {

// libburn's job thread still touches the drive for a moment after the drive turned idle (it marks
// it idle once more as it goes): a job started on the drive meanwhile would look ended at once.
// Waits, briefly, for the thread's last message; keeps the last message worth telling in error.
void WaitForJobThreadEnd(unsigned endedBefore, std::string& lastMessage)
{
    const auto until = Clock::now() + std::chrono::milliseconds(1000);
    while (g_jobThreadsEnded == endedBefore && Clock::now() < until) {
        const std::string msg = LastLibburnMessage();
        if (!msg.empty())
            lastMessage = msg;
        if (g_jobThreadsEnded == endedBefore)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

namespace {

// Under LibburnMutex. The drives of the last scan with those left to a busy job marked; false when
// there was no scan of this libburn yet.
bool LastScan(std::vector<TScannedDrive>& drives)
{
    if (g_lastScanGeneration != LibburnGeneration())
        return false;
    drives = g_lastScan;
    for (TScannedDrive& d : drives)
        d.busy = IsAbandoned(d.address);
    return true;
}

} // namespace

bool ScanDrives(std::vector<TScannedDrive>& drives, std::string& why, int limitMs)
{
    drives.clear();
    std::lock_guard lock(LibburnMutex());
    TKeepSignalHandlers keep;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    // libburn refuses to scan while it knows a drive: one left to a job that would not stop is let
    // go once idle. While it is busy the last scan stands, that drive marked busy: its job may
    // take minutes yet, and nobody waits for it.
    if (!ReleaseIdleAbandoned()) {
        if (LastScan(drives))
            return true;
        why = "the drive " + g_abandoned.front().address + " has not yet ended its last job";
        return false;
    }
    ForgetScanOfAnEarlierLibburn();
    // A grab of a device address leaves libburn's scan looking at that drive alone.
    if (!g_scanPending)
        Libburn().drive_clear_whitelist();
    int scanned = 0;
    while ((scanned = Libburn().drive_scan(&g_scan.infos, &g_scan.count)) == 0) {
        if (Clock::now() >= deadline) {
            g_scanPending = true;
            g_scanGeneration = LibburnGeneration();
            why = "the drive scan did not end within " + std::to_string(limitMs) + " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_scanPending = false;
    burn_drive_info* infos = g_scan.infos;
    const unsigned int count = g_scan.count;
    g_scan = TScanSlot{};
    if (scanned < 0) {
        const std::string msg = LastLibburnMessage();
        if (infos)
            Libburn().drive_info_free(infos);
        // Refused with no drive of ours grabbed: the thread of a job that has just ended is still
        // registered (for about half a second after its drive turned idle). The last scan stands.
        if (g_held == 0 && msg.find(kScanWhileBusy) != std::string::npos && LastScan(drives))
            return true;
        why = "the drive scan failed: " + msg;
        return false;
    }
    for (unsigned int i = 0; infos && i < count; ++i) {
        char adr[BURN_DRIVE_ADR_LEN] = {};
        if (Libburn().drive_get_adr(&infos[i], adr) <= 0)
            continue;
        TScannedDrive d;
        d.address = adr;
        d.vendor = infos[i].vendor;
        d.product = infos[i].product;
        d.revision = infos[i].revision;
        d.writer = infos[i].write_dvdr || infos[i].write_dvdram || infos[i].write_cdr || infos[i].write_cdrw;
        drives.push_back(std::move(d));
    }
    // Frees the list and lets the drives go: callers keep addresses and grab again.
    if (infos)
        Libburn().drive_info_free(infos);
    g_lastScan = drives;
    g_lastScanGeneration = LibburnGeneration();
    return true;
}

// ---- a grabbed drive -----------------------------------------------------------------------

std::unique_ptr<TBurnDrive> TBurnDrive::Grab(const std::string& address, std::string& why)
{
    std::unique_ptr<TBurnDrive> d(new TBurnDrive);
    d->address_ = address;
    std::lock_guard lock(LibburnMutex());
    TKeepSignalHandlers keep;
    ReleaseIdleAbandoned();
    if (!NoScanGoingOn()) {
        why = "Cannot open the drive " + address + ": a drive scan is still going on";
        return nullptr;
    }
    // libburn would hand out the file of a stdio: drive a second time: not while a job writes it.
    if (IsAbandoned(address)) {
        why = "The drive " + address + " is busy: it has not yet ended its last job";
        return nullptr;
    }
    std::string adr = address;
    // load 0: a tray the user opened stays open.
    if (Libburn().drive_scan_and_grab(&d->info_, adr.data(), 0) <= 0 || !d->info_ || !d->info_[0].drive) {
        if (d->info_)
            Libburn().drive_info_free(d->info_);
        d->info_ = nullptr;
        const std::string msg = LastLibburnMessage();
        why = "Cannot open the drive " + address + (msg.empty() ? "" : ": " + msg);
        return nullptr;
    }
    d->drive_ = d->info_[0].drive;
    ++g_held;
    return d;
}

TBurnDrive::~TBurnDrive()
{
    if (!abandoned_) {
        Release(0);
        return;
    }
    // Its job runs on: the drive is let go once it has ended.
    std::lock_guard lock(LibburnMutex());
    if (drive_)
        --g_held;
    g_abandoned.push_back({address_, drive_, info_, job_, cancelAsked_ && !allSent_, LibburnGeneration()});
    ReleaseIdleAbandoned();
}

void TBurnDrive::Release(int eject)
{
    std::lock_guard lock(LibburnMutex());
    if (drive_) {
        Libburn().drive_release(drive_, eject);
        --g_held;
    }
    if (info_)
        Libburn().drive_info_free(info_);
    drive_ = nullptr;
    info_ = nullptr;
}

burn_disc_status TBurnDrive::DiscStatus() { return drive_ ? Libburn().disc_get_status(drive_) : BURN_DISC_UNGRABBED; }

int TBurnDrive::Profile()
{
    int profile = 0;
    char name[80] = {};
    if (!drive_ || Libburn().disc_get_profile(drive_, &profile, name) <= 0)
        return 0;
    return profile;
}

int TBurnDrive::MediaKind()
{
    const burn_disc_status status = DiscStatus();
    if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY || status == BURN_DISC_UNGRABBED)
        return mtNOT_LOADED;
    return MediaKindOfProfile(Profile());
}

bool TBurnDrive::Erasable() { return drive_ && Libburn().disc_erasable(drive_) == 1; }

std::vector<int> TBurnDrive::Profiles()
{
    std::vector<int> out;
    int count = 0;
    int profiles[64] = {};
    char current[64] = {};
    if (drive_ && Libburn().drive_get_all_profiles(drive_, &count, profiles, current) > 0)
        out.assign(profiles, profiles + std::clamp(count, 0, 64));
    return out;
}

std::vector<int> TBurnDrive::WriteSpeeds()
{
    std::vector<int> out;
    burn_speed_descriptor* list = nullptr;
    if (drive_ && Libburn().drive_get_speedlist(drive_, &list) > 0) {
        for (auto* s = list; s; s = s->next)
            if (s->source == 2 && s->write_speed > 0 && std::find(out.begin(), out.end(), s->write_speed) == out.end())
                out.push_back(s->write_speed);
        Libburn().drive_free_speedlist(&list);
    }
    return out;
}

int TBurnDrive::MaxWriteSpeed() { return drive_ ? Libburn().drive_get_write_speed(drive_) : 0; }
int TBurnDrive::ReadSpeed() { return drive_ ? Libburn().drive_get_read_speed(drive_) : 0; }
void TBurnDrive::SetWriteSpeed(int kbps)
{
    if (drive_)
        Libburn().drive_set_speed(drive_, 0, kbps);
}

bool TBurnDrive::NextWritable(int& nwa)
{
    int lba = 0;
    nwa = 0;
    return drive_ && Libburn().disc_track_lba_nwa(drive_, &lba, &nwa) > 0;
}

off_t TBurnDrive::AvailableSpace() { return drive_ ? Libburn().disc_available_space(drive_) : 0; }

bool TBurnDrive::Toc(std::vector<int>& starts, int& sessions)
{
    return drive_ && Libburn().read_toc(drive_, starts, sessions);
}

bool TBurnDrive::ReadData(off_t address, char* data, off_t size)
{
    off_t count = 0;
    return drive_ && Libburn().read_data(drive_, address, data, size, &count, 1) > 0 && count == size;
}

void TBurnDrive::Cancel()
{
    // The write's poll asks libburn, and only while a cancel can still save the disc from being
    // written whole.
    cancel_ = true;
}

TDriveOutcome TBurnDrive::Poll(const Progress& progress, const Stop& stop, TDrivePhase busyPhase, std::string& error,
                               off_t trackBytes, off_t bytesBefore)
{
    const bool erase = busyPhase == TDrivePhase::Erasing;
    bool stopped = false;
    Clock::time_point stoppedAt, allSentAt;
    int total = 0;              // the write's sectors, as last reported
    bool bytesBelow = false;    // libburn's count of bytes sent was seen short of the track
    burn_progress p{};
    burn_drive_status status;
    while ((status = Libburn().drive_get_status(drive_, &p)) != BURN_DRIVE_IDLE) {
        // Whether the drive has every sector is kept once seen: libburn sets its sector count back
        // to zero after the last sector while it still closes (or syncs, or waits) and stays busy.
        // Its count of the bytes sent to the drive stays; it starts from zero only once the job's
        // thread runs, so the count of the job before does not count.
        if (!erase && !allSent_ && status != BURN_DRIVE_SPAWNING) {
            const bool closing = status == BURN_DRIVE_CLOSING_TRACK || status == BURN_DRIVE_CLOSING_SESSION ||
                                 status == BURN_DRIVE_WRITING_LEADOUT;
            const bool bytesSent = trackBytes > 0 && p.buffered_bytes >= trackBytes &&
                                   (bytesBelow || p.buffered_bytes != bytesBefore);
            if (closing || bytesSent || (p.sectors > 0 && p.sector >= p.sectors) || (p.sectors <= 0 && total > 0)) {
                allSent_ = true;
                allSentAt = Clock::now();
            }
            if (p.sectors > 0)
                total = p.sectors;
            if (p.buffered_bytes < trackBytes)
                bytesBelow = true;
        }
        // Cancel() does not end the wait for an erase: the erase goes on to its end regardless.
        if (!stopped && ((!erase && cancel_) || (stop && stop()))) {
            stopped = true;
            stoppedAt = Clock::now();
        }
        if (stopped) {
            // libburn's write thread clears the cancel as it starts, so one asked before then is
            // lost: it is asked on every poll until the drive is idle. Once the drive has every
            // sector a cancel saves nothing and would only make libburn call the written disc
            // failed. libburn's blanking looks at no cancel at all.
            if (!erase && !allSent_) {
                cancelAsked_ = true;
                Libburn().drive_cancel(drive_);
            }
            // A drive (or a stdio: file) that does not end its job is left to it; one that closes
            // the disc is given the time a close can take.
            const bool overdue = allSent_ ? Clock::now() - std::max(stoppedAt, allSentAt) >
                                                std::chrono::milliseconds(kDriveCloseLimitMs)
                                          : Clock::now() - stoppedAt > std::chrono::milliseconds(kDriveStopGraceMs);
            if (overdue) {
                abandoned_ = true;
                error = erase      ? "The drive goes on erasing: an erase cannot be stopped"
                        : allSent_ ? "The drive did not end closing the disc"
                                   : "The drive did not stop writing";
                return TDriveOutcome::Error;
            }
        }
        if (progress && status != BURN_DRIVE_SPAWNING && (!stopped || allSent_)) {
            TDrivePhase phase = busyPhase;
            if (status == BURN_DRIVE_WRITING_LEADIN || status == BURN_DRIVE_WRITING_PREGAP)
                phase = TDrivePhase::LeadIn;
            else if (status == BURN_DRIVE_WRITING_LEADOUT)
                phase = TDrivePhase::LeadOut;
            else if (allSent_ || status == BURN_DRIVE_CLOSING_TRACK || status == BURN_DRIVE_CLOSING_SESSION)
                phase = TDrivePhase::Closing;
            if (allSent_) {
                const int all = total > 0 ? total : int(trackBytes / 2048);
                progress(phase, all, all);
            } else {
                progress(phase, p.sector, p.sectors);
            }
        }
        const bool quick = status == BURN_DRIVE_SPAWNING || (stopped && !allSent_);
        std::this_thread::sleep_for(std::chrono::milliseconds(quick ? 5 : 50));
    }
    // What the drive did decides, not what was asked of it: a stop that came too late leaves a
    // written disc.
    if (Libburn().drive_wrote_well(drive_) == 1)
        return TDriveOutcome::Done;
    if (cancelAsked_)
        return TDriveOutcome::Cancelled;
    error = LastLibburnMessage();
    if (error.empty())
        error = kDriveFailed;
    return TDriveOutcome::Error;
}

std::optional<TDriveOutcome> TBurnDrive::BeginJob(const Stop& stop, std::string& error)
{
    if (!drive_) {
        error = "No drive";
        return TDriveOutcome::Error;
    }
    cancel_ = false;
    cancelAsked_ = false;
    allSent_ = false;
    if (stop && stop())
        return TDriveOutcome::Cancelled;
    return std::nullopt;
}

TDriveOutcome TBurnDrive::Write(burn_source* source, const TLibburnTrackWrite& how, const Progress& progress,
                                const Stop& stop, std::string& error)
{
    if (const auto refused = BeginJob(stop, error))
        return *refused;
    std::string reasons;
    void* job = nullptr;
    unsigned endedBefore = 0;
    off_t bytesBefore = 0;
    const off_t trackBytes = source && source->get_size ? source->get_size(source) : 0;
    // libburn's thread of a job that has just ended lingers a moment after the drive turned
    // idle, and libburn refuses a write meanwhile: a refused write is tried again for a while.
    const auto refusedUntil = Clock::now() + std::chrono::milliseconds(2000);
    while (true) {
        // libburn refuses a write while a scan or another job runs without saying so through
        // burn_drive_wrote_well: start only when neither can be.
        std::lock_guard lock(LibburnMutex());
        if (ScanStillRunning()) {
            error = "A drive scan is still going on";
            return TDriveOutcome::Error;
        }
        if (Libburn().drive_get_status(drive_, nullptr) != BURN_DRIVE_IDLE) {
            error = "The drive is busy";
            return TDriveOutcome::Error;
        }
        LastLibburnMessage(); // counts the ends of earlier jobs' threads
        endedBefore = g_jobThreadsEnded;
        burn_progress before{};
        Libburn().drive_get_status(drive_, &before);
        bytesBefore = before.buffered_bytes;
        const unsigned refusedBefore = g_writesRefusedWhileBusy;
        job = Libburn().write_track(drive_, source, how, reasons);
        if (!job) {
            error = "The disc cannot take this write: " + reasons;
            return TDriveOutcome::Error;
        }
        // libburn marks the drive busy before burn_disc_write returns: a drive still idle
        // refused the write. Not every refusal reaches burn_drive_wrote_well (one while an
        // earlier job of libburn's is still ending does not).
        if (Libburn().drive_get_status(drive_, nullptr) != BURN_DRIVE_IDLE)
            break;
        // Idle again already: either refused while busy, or a short write that has run to its end
        // (or failed its own checks) before we looked. Only the first may be tried again: the
        // others have read the source.
        const std::string msg = LastLibburnMessage();
        if (g_writesRefusedWhileBusy == refusedBefore)
            break;
        Libburn().write_free(job);
        if (Clock::now() >= refusedUntil || (stop && stop())) {
            error = "The drive refused the write" + (msg.empty() ? "" : ": " + msg);
            return TDriveOutcome::Error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    TDriveOutcome outcome = Poll(progress, stop, TDrivePhase::Writing, error, trackBytes, bytesBefore);
    if (abandoned_) {
        job_ = job; // libburn's thread may still read it: freed with the drive
        return outcome;
    }
    std::string lastMessage;
    WaitForJobThreadEnd(endedBefore, lastMessage);
    if (outcome == TDriveOutcome::Error && error == kDriveFailed && !lastMessage.empty())
        error = lastMessage;
    Libburn().write_free(job);
    return outcome;
}

TDriveOutcome TBurnDrive::Erase(bool fast, const Progress& progress, const Stop& stop, std::string& error)
{
    if (const auto refused = BeginJob(stop, error))
        return *refused;
    {
        std::lock_guard lock(LibburnMutex());
        if (ScanStillRunning() || Libburn().drive_get_status(drive_, nullptr) != BURN_DRIVE_IDLE) {
            error = "The drive is busy";
            return TDriveOutcome::Error;
        }
        Libburn().disc_erase(drive_, fast ? 1 : 0);
    }
    return Poll(progress, stop, TDrivePhase::Erasing, error);
}

bool TBurnDrive::ClearStart()
{
    static char zeros[64 * 1024] = {};
    return drive_ && Libburn().random_access_write(drive_, 0, zeros, sizeof zeros, 1) > 0;
}

bool TBurnDrive::Eject()
{
    if (!drive_)
        return false;
    Release(1);
    std::lock_guard lock(LibburnMutex());
    TKeepSignalHandlers keep;
    std::string adr = address_;
    if (NoScanGoingOn() && Libburn().drive_scan_and_grab(&info_, adr.data(), 0) > 0 && info_ && info_[0].drive) {
        drive_ = info_[0].drive;
        ++g_held;
    } else {
        if (info_)
            Libburn().drive_info_free(info_);
        info_ = nullptr;
    }
    return true;
}

bool LoadDrive(const std::string& address)
{
    std::lock_guard lock(LibburnMutex());
    TKeepSignalHandlers keep;
    burn_drive_info* info = nullptr;
    std::string adr = address;
    if (!NoScanGoingOn())
        return false;
    const bool ok = Libburn().drive_scan_and_grab(&info, adr.data(), 1) > 0 && info && info[0].drive;
    if (ok)
        Libburn().drive_release(info[0].drive, 0);
    if (info)
        Libburn().drive_info_free(info);
    return ok;
}

burn_source* FileSource(const std::string& path) { return Libburn().file_source_new(path.c_str()); }
burn_source* FdSource(int fd, off_t size) { return Libburn().fd_source_new(fd, size); }
void FreeSource(burn_source* source)
{
    if (source)
        Libburn().source_free(source);
}
