// The libburn side of the writing control: starting libburn, real drives, writing an image file
// to any libburn drive (a real one or a pseudo-drive's stdio: file), imaging a DVD-Video folder.
#include "burn/writing_control.h"

#include "platform/process_runner.h"

#include <libburn/libburn.h>

using namespace burn; // the C++ face of libburn.h

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

bool g_libburnStarted = false;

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

std::string LastLibburnMessage()
{
    std::string text;
    int code = 0, priority = 0;
    char msg[BURN_MSGS_MESSAGE_LEN] = {}, severity[80] = {};
    while (burn_msgs_obtain(const_cast<char*>("ALL"), &code, msg, &priority, severity) > 0)
        text = msg;
    return text;
}

// Profile of the loaded disc to the media kind.
int MediaKindOfProfile(int profile)
{
    switch (profile) {
    case 0x08: return mtCDROM;
    case 0x09: return mtCDR;
    case 0x0a: return mtCDRW;
    case 0x10: return mtDVDROM;
    case 0x11: return mtDVDR;
    case 0x12: return mtDVDRAM;
    case 0x13:
    case 0x14: return mtDVDRW;
    case 0x15:
    case 0x16: return mtDVDR_DUAL;
    case 0x1a: return mtDVDPRW;
    case 0x1b: return mtDVDPR;
    case 0x2b: return mtDVDPR_DUAL;
    case 0x40: return mtBDROM;
    case 0x41:
    case 0x42: return mtBDR;
    case 0x43: return mtBDRE;
    case 0x50: return mtHDDVDROM;
    case 0x51: return mtHDDVDR;
    case 0x52: return mtHDDVDRAM;
    default: return profile == 0 ? mtNOT_LOADED : -1; // shown as "Unknown"
    }
}

// Writable profiles the drive knows to the features it reports.
int FeatureOfProfile(int profile)
{
    switch (profile) {
    case 0x11: return dfWriteDVDR;
    case 0x13:
    case 0x14: return dfWriteDVDRW;
    case 0x12: return dfWriteDVDRam;
    case 0x1a: return dfWriteDVDPRW;
    case 0x1b: return dfWriteDVDPR;
    case 0x41: return dfWriteBDR;
    case 0x43: return dfWriteBDRE;
    default: return 0;
    }
}

// A drive grabbed for one operation and released at the end of the scope.
class TGrab {
public:
    explicit TGrab(const std::string& address)
    {
        std::lock_guard<std::mutex> lock(LibburnMutex());
        TKeepSignalHandlers keep;
        std::string adr = address;
        if (burn_drive_scan_and_grab(&info_, adr.data(), 1) > 0 && info_)
            drive = info_[0].drive;
    }
    ~TGrab()
    {
        if (!info_)
            return;
        std::lock_guard<std::mutex> lock(LibburnMutex());
        if (drive)
            burn_drive_release(drive, ejectOnRelease ? 1 : 0);
        burn_drive_info_free(info_);
    }
    TGrab(const TGrab&) = delete;
    TGrab& operator=(const TGrab&) = delete;
    burn_drive* drive = nullptr;
    bool ejectOnRelease = false;

private:
    burn_drive_info* info_ = nullptr;
};

void WaitIdle(burn_drive* drive)
{
    while (burn_drive_get_status(drive, nullptr) != BURN_DRIVE_IDLE)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A real drive. It keeps only its address: libburn's drive objects do not survive a rescan, so
// each operation grabs the drive and releases it again.
class TLibburnDevice : public IDeviceX {
public:
    TLibburnDevice(TDVDEngineX* engine, int index, std::string address, std::string name, bool writer)
        : IDeviceX(engine, index), address_(std::move(address)), name_(std::move(name)), writer_(writer)
    {
    }
    std::string GetDeviceString() const override { return name_; }
    bool IsWriter() const override { return writer_; }
    void Refresh(bool) override
    {
        if (Busy())
            return;
        disc_ = IDiscInfoX();
        speeds_.clear();
        features_.clear();
        maxSpeed_ = 0;
        TGrab grab(address_);
        if (!grab.drive)
            return;
        int profile = 0;
        char profileName[80] = {};
        const burn_disc_status status = burn_disc_get_status(grab.drive);
        if (status != BURN_DISC_EMPTY && status != BURN_DISC_UNREADY && burn_disc_get_profile(grab.drive, &profile, profileName) > 0)
            disc_.mediaType = MediaKindOfProfile(profile);
        disc_.open = status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE;
        disc_.erasable = burn_disc_erasable(grab.drive) == 1 || profile == 0x12 || profile == 0x1a || profile == 0x43;
        int count = 0;
        int profiles[64] = {};
        char current[64] = {};
        if (burn_drive_get_all_profiles(grab.drive, &count, profiles, current) > 0)
            for (int i = 0; i < count && i < 64; ++i)
                if (const int f = FeatureOfProfile(profiles[i]))
                    features_.push_back(f);
        burn_speed_descriptor* list = nullptr;
        if (burn_drive_get_speedlist(grab.drive, &list) > 0) {
            for (auto* s = list; s; s = s->next)
                if (s->source == 2 && s->write_speed > 0 &&
                    std::find(speeds_.begin(), speeds_.end(), s->write_speed) == speeds_.end())
                    speeds_.push_back(s->write_speed);
            burn_drive_free_speedlist(&list);
        }
        maxSpeed_ = burn_drive_get_write_speed(grab.drive);
    }
    IDiscInfoX GetDiscInfo() const override { return disc_; }
    bool IsFeatureSupported(int feature) const override
    {
        return std::find(features_.begin(), features_.end(), feature) != features_.end();
    }
    int GetWriteSpeedCount() const override { return int(speeds_.size()); }
    int GetWriteSpeedValue(int index) const override
    {
        return index >= 0 && index < int(speeds_.size()) ? speeds_[size_t(index)] : 0;
    }
    int GetMaxWriteSpeed() const override { return maxSpeed_; }
    bool Eject() override
    {
        if (Busy())
            return false;
        TGrab grab(address_);
        grab.ejectOnRelease = true;
        return grab.drive != nullptr;
    }
    bool Load() override
    {
        TGrab grab(address_); // grabbing loads the tray
        return grab.drive != nullptr;
    }
    bool PrepareWrite(TWriteTarget& target) override
    {
        target.address = address_;
        target.mediaType = disc_.mediaType;
        return true;
    }

protected:
    bool CanStartErase() override { return true; }
    bool RunErase(bool quick, int speedKBps, const std::function<void(int)>& progress,
                  const std::atomic<bool>& stop) override
    {
        TGrab grab(address_);
        if (!grab.drive)
            return false;
        int profile = 0;
        char name[80] = {};
        burn_disc_get_profile(grab.drive, &profile, name);
        burn_drive_set_speed(grab.drive, 0, speedKBps);
        if (profile == 0x12 || profile == 0x1a || profile == 0x43) {
            // Overwritable media cannot be blanked: clearing the first 64 KiB removes the file
            // system, which is what blanking means to a reader.
            static char zeros[64 * 1024] = {};
            progress(0);
            const bool ok = burn_random_access_write(grab.drive, 0, zeros, sizeof zeros, 1) > 0;
            progress(100);
            return ok;
        }
        burn_disc_erase(grab.drive, quick ? 1 : 0);
        burn_progress p {};
        while (burn_drive_get_status(grab.drive, &p) != BURN_DRIVE_IDLE) {
            if (p.sectors > 0)
                progress(int(int64_t(p.sector) * 100 / p.sectors));
            if (stop)
                burn_drive_cancel(grab.drive);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return burn_drive_wrote_well(grab.drive) == 1;
    }

private:
    std::string address_;
    std::string name_;
    bool writer_;
    IDiscInfoX disc_;
    std::vector<int> speeds_;
    std::vector<int> features_;
    int maxSpeed_ = 0;
};

// The image as a drive reads it, from a file or from genisoimage's pipe, as fast as it comes or
// at most throttleKBps, failing at failAtPercent: the source then stalls until the write is
// stopped. A pipe's end of data before its size counts only once its feeder has ended: before
// that it is the moment before the feeder opened its end.
struct TPacedImage {
    int fd = -1;
    off_t size = 0;
    off_t done = 0;
    int throttleKBps = 0;
    int failAtPercent = 0;
    const std::atomic<bool>* feederDone = nullptr;
    std::chrono::steady_clock::time_point start;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
};

int PacedRead(burn_source* source, unsigned char* buffer, int size)
{
    auto* p = static_cast<TPacedImage*>(source->data);
    if (p->failAtPercent > 0 && p->size > 0 && p->done * 100 / p->size >= p->failAtPercent)
        p->failed = true;
    if (p->failed) {
        while (!p->stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return -1;
    }
    if (p->throttleKBps > 0) {
        const auto due = p->start + std::chrono::microseconds((p->done + size) * 1000 / p->throttleKBps);
        while (std::chrono::steady_clock::now() < due && !p->stop)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - std::chrono::steady_clock::now(),
                                                                                       std::chrono::milliseconds(10)));
    }
    int got = 0;
    while (got < size && !p->stop) {
        const ssize_t n = ::read(p->fd, buffer + got, size_t(size - got));
        if (n > 0) {
            got += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && p->feederDone && !*p->feederDone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        break;
    }
    if (p->stop)
        return -1;
    p->done += got;
    return got;
}

off_t PacedSize(burn_source* source) { return static_cast<TPacedImage*>(source->data)->size; }
int PacedSetSize(burn_source*, off_t) { return 0; }
void PacedFree(burn_source* source)
{
    auto* p = static_cast<TPacedImage*>(source->data);
    if (p->fd >= 0)
        ::close(p->fd);
    delete p;
}

} // namespace

std::mutex& LibburnMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool StartLibburn(std::string& why)
{
    std::lock_guard<std::mutex> lock(LibburnMutex());
    if (g_libburnStarted)
        return true;
    TKeepSignalHandlers keep;
    if (!burn_initialize()) {
        why = "libburn could not be started";
        return false;
    }
    // Messages are collected for the log rather than printed.
    burn_msgs_set_severities(const_cast<char*>("ALL"), const_cast<char*>("NEVER"), const_cast<char*>("libburn: "));
    // No handler of libburn's: the program's own signal handling stays in charge.
    burn_set_signal_handling(nullptr, nullptr, 1 | 0x100);
    g_libburnStarted = true;
    return true;
}

std::vector<std::shared_ptr<IDeviceX>> ScanLibburnDevices(TDVDEngineX* engine)
{
    std::vector<std::shared_ptr<IDeviceX>> out;
    std::lock_guard<std::mutex> lock(LibburnMutex());
    TKeepSignalHandlers keep;
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    // The scan runs on a thread of libburn's, which writes its result through these two
    // pointers when it ends: ask until it has, or it writes into this function's stack after
    // the function has returned.
    int scanned = 0;
    while ((scanned = burn_drive_scan(&infos, &count)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (scanned < 0 || !infos)
        return out;
    for (unsigned int i = 0; i < count; ++i) {
        char adr[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_get_adr(&infos[i], adr) <= 0)
            continue;
        const std::string name = std::string(infos[i].vendor) + " " + infos[i].product + " " + infos[i].revision;
        const bool writer = infos[i].write_dvdr || infos[i].write_dvdram || infos[i].write_cdr || infos[i].write_cdrw;
        out.push_back(std::make_shared<TLibburnDevice>(engine, int(out.size()), adr, name, writer));
    }
    burn_drive_info_free(infos); // releases every drive: the devices keep addresses only
    return out;
}

namespace {

burn_source* PacedSource(int fd, off_t size, const TWriteTarget& target, const std::atomic<bool>* feederDone,
                         TPacedImage*& paced)
{
    auto* source = static_cast<burn_source*>(calloc(1, sizeof(burn_source)));
    if (!source) {
        ::close(fd);
        return nullptr;
    }
    paced = new TPacedImage;
    paced->fd = fd;
    paced->size = size;
    paced->throttleKBps = target.throttleKBps;
    paced->failAtPercent = target.failAtPercent;
    paced->feederDone = feederDone;
    paced->start = std::chrono::steady_clock::now();
    source->refcount = 1;
    source->read = PacedRead;
    source->get_size = PacedSize;
    source->set_size = PacedSetSize;
    source->free_data = PacedFree;
    source->data = paced;
    return source;
}

// Writes one track from file (which it frees) to the drive at target.address.
TBurnOutcome BurnSource(const TWriteTarget& target, burn_source* file, TPacedImage* paced,
                        const std::function<void(int status, int percent)>& report, const std::atomic<bool>& cancel,
                        std::string& error)
{
    TGrab grab(target.address);
    if (!grab.drive) {
        error = "Cannot open the drive " + target.address + ": " + LastLibburnMessage();
        if (paced)
            paced->stop = true;
        burn_source_free(file);
        return TBurnOutcome::Error;
    }
    burn_drive* drive = grab.drive;
    burn_disc* disc = burn_disc_create();
    burn_session* session = burn_session_create();
    burn_track* track = burn_track_create();
    burn_disc_add_session(disc, session, BURN_POS_END);
    burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
    burn_track_set_source(track, file);
    burn_session_add_track(session, track, BURN_POS_END);

    burn_write_opts* opts = burn_write_opts_new(drive);
    burn_write_opts_set_perform_opc(opts, 0);
    burn_write_opts_set_multi(opts, 0); // closed: a DVD-Video disc takes no more sessions
    burn_write_opts_set_underrun_proof(opts, 1);
    burn_drive_set_speed(drive, 0, target.throttleKBps); // a stdio: drive keeps to it; 0 is max
    char reasons[BURN_REASONS_LEN] = {};
    TBurnOutcome outcome = TBurnOutcome::Error;
    if (burn_write_opts_auto_write_type(opts, disc, reasons, 0) == BURN_WRITE_NONE) {
        error = std::string("The disc cannot take this write: ") + reasons;
    } else {
        report(wsWritingLeadIn, 0);
        burn_disc_write(opts, disc);
        bool failed = false, cancelled = false;
        burn_progress p {};
        burn_drive_status status;
        while ((status = burn_drive_get_status(drive, &p)) == BURN_DRIVE_SPAWNING)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (status != BURN_DRIVE_IDLE) {
            const int percent = p.sectors > 0 ? int(int64_t(p.sector) * 100 / p.sectors) : 0;
            if (!cancelled && !failed) {
                if (paced && paced->failed) {
                    failed = true;
                    burn_drive_cancel(drive);
                    paced->stop = true;
                } else if (cancel) {
                    cancelled = true;
                    burn_drive_cancel(drive);
                    if (paced)
                        paced->stop = true;
                } else if (status == BURN_DRIVE_WRITING) {
                    report(wsWriting, std::min(percent, 99));
                } else if (status == BURN_DRIVE_WRITING_LEADIN || status == BURN_DRIVE_WRITING_PREGAP) {
                    report(wsWritingLeadIn, percent);
                } else if (status == BURN_DRIVE_CLOSING_TRACK || status == BURN_DRIVE_CLOSING_SESSION) {
                    report(wsClosingTrack, percent);
                } else if (status == BURN_DRIVE_WRITING_LEADOUT) {
                    report(wsWritingLeadOut, percent);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            status = burn_drive_get_status(drive, &p);
        }
        WaitIdle(drive);
        const bool well = burn_drive_wrote_well(drive) == 1;
        if (cancelled)
            outcome = TBurnOutcome::Cancelled;
        else if (failed) {
            error = "Injected failure at " + std::to_string(target.failAtPercent) + "%";
        } else if (well) {
            report(wsWriting, 100);
            outcome = TBurnOutcome::Done;
        } else {
            error = LastLibburnMessage();
        }
    }
    burn_write_opts_free(opts);
    burn_track_free(track);
    burn_session_free(session);
    burn_disc_free(disc);
    burn_source_free(file);
    return outcome;
}

} // namespace

TBurnOutcome BurnImageFile(const TWriteTarget& target, const std::string& imagePath,
                           const std::function<void(int status, int percent)>& report, const std::atomic<bool>& cancel,
                           std::string& error)
{
    burn_source* file = nullptr;
    TPacedImage* paced = nullptr;
    if (target.throttleKBps > 0 || target.failAtPercent > 0) {
        const int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0)
            file = PacedSource(fd, st.st_size, target, nullptr, paced);
        else if (fd >= 0)
            ::close(fd);
    } else {
        // No fifo in between: a local file keeps ahead of any drive, and libburn's fifo, which
        // polls in 2 KiB chunks, made writes several times slower.
        file = burn_file_source_new(imagePath.c_str(), nullptr);
    }
    if (!file) {
        error = "Cannot read " + imagePath;
        return TBurnOutcome::Error;
    }
    return BurnSource(target, file, paced, report, cancel, error);
}

TBurnOutcome BurnDvdVideoFolder(const TWriteTarget& target, const std::string& dvdRoot,
                                const std::function<void(int status, int percent)>& report,
                                const std::atomic<bool>& cancel, std::string& error)
{
    // "./" keeps a path that starts with '-' from reading as an option.
    auto safe = [](const std::string& p) { return !p.empty() && p[0] == '-' ? "./" + p : p; };
    const std::vector<std::string> args = {ToolFolder() + "/genisoimage", "-quiet", "-dvd-video", "-udf"};

    // The image's size first (genisoimage only lays it out), then the image itself straight
    // through a pipe into the write: no copy of it on disk.
    std::vector<std::string> sizeArgs = args;
    sizeArgs.insert(sizeArgs.end(), {"-print-size", safe(dvdRoot)});
    TToolRun sizeRun(sizeArgs);
    if (!sizeRun.Run()) {
        error = "genisoimage: " + sizeRun.ErrorText();
        return cancel ? TBurnOutcome::Cancelled : TBurnOutcome::Error;
    }
    const long long sectors = std::atoll(sizeRun.Output().c_str());
    if (sectors <= 0) {
        error = "genisoimage gave no image size: " + sizeRun.Output() + sizeRun.ErrorText();
        return TBurnOutcome::Error;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "frameloom-pipe-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        error = "Cannot make a temporary folder";
        return TBurnOutcome::Error;
    }
    const std::string pipePath = folder + "/image";
    TBurnOutcome outcome = TBurnOutcome::Error;
    int fd = -1;
    if (::mkfifo(pipePath.c_str(), 0600) == 0)
        fd = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // no writer yet: do not wait
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20); // fewer hand-overs between the tool and the write
        std::vector<std::string> imageArgs = args;
        imageArgs.insert(imageArgs.end(), {"-o", pipePath, safe(dvdRoot)});
        TToolRun run(imageArgs);
        std::atomic<bool> toolDone{false};
        bool toolOk = false;
        std::thread tool([&] {
            toolOk = run.Run();
            toolDone = true;
        });
        TPacedImage* paced = nullptr;
        burn_source* source = PacedSource(fd, off_t(sectors) * 2048, target, &toolDone, paced);
        if (source)
            outcome = BurnSource(target, source, paced, report, cancel, error); // closes the pipe's end
        else
            error = "Out of memory";
        if (outcome != TBurnOutcome::Done)
            run.Cancel(); // it may wait for a reader that is gone
        tool.join();
        if (outcome == TBurnOutcome::Done && !toolOk) {
            outcome = TBurnOutcome::Error;
            error = "genisoimage: " + run.ErrorText();
        }
    } else {
        error = std::string("Cannot make a pipe: ") + std::strerror(errno);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return outcome;
}
