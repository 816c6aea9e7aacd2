// The libburn side of the writing control: real drives, writing an image file to any libburn
// drive (a real one or a pseudo-drive's stdio: file), imaging a DVD-Video folder. libburn itself
// is reached through burn_drives.h.
#include "burn/writing_control.h"

#include "platform/process_runner.h"

#include "burn/burn_drives.h"

using namespace burn; // the C++ face of libburn.h

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// A real drive. It keeps only its address: libburn's drive objects do not survive a rescan, so
// each operation grabs the drive and releases it again.
class TLibburnDevice : public IDeviceX {
public:
    TLibburnDevice(TDVDEngineX* engine, int index, std::string address, std::string name, bool writer, bool busy)
        : IDeviceX(engine, index), address_(std::move(address)), name_(std::move(name)), writer_(writer),
          busyWithLastJob_(busy)
    {
    }
    // A drive still busy with a job that would not stop is named so: it cannot be used until the
    // job ends (the next listing looks again).
    std::string GetDeviceString() const override { return busyWithLastJob_ ? name_ + " (busy)" : name_; }
    bool IsWriter() const override { return writer_; }
    void Refresh(bool) override
    {
        if (Busy())
            return;
        disc_ = IDiscInfoX();
        speeds_.clear();
        features_.clear();
        maxSpeed_ = 0;
        problem_.clear();
        std::string why;
        const auto drive = TBurnDrive::Grab(address_, why);
        if (!drive) {
            problem_ = "Drive " + name_ + ": " + why + (why.empty() || why.back() != '.' ? "." : "");
            return;
        }
        const burn_disc_status status = drive->DiscStatus();
        disc_.mediaType = drive->MediaKind();
        const int profile = drive->Profile();
        disc_.open = status == BURN_DISC_BLANK || status == BURN_DISC_APPENDABLE;
        disc_.erasable = drive->Erasable() || IsOverwritable(profile);
        for (const int p : drive->Profiles())
            if (const int f = WriteFeatureOfProfile(p))
                features_.push_back(f);
        speeds_ = drive->WriteSpeeds();
        maxSpeed_ = drive->MaxWriteSpeed();
    }
    IDiscInfoX GetDiscInfo() const override { return disc_; }
    std::string Problem() const override { return problem_; }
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
        std::string why;
        const auto drive = TBurnDrive::Grab(address_, why);
        return drive && drive->Eject();
    }
    bool Load() override
    {
        if (Busy())
            return false;
        return LoadDrive(address_);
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
        std::string why;
        const auto drive = TBurnDrive::Grab(address_, why);
        if (!drive)
            return false;
        drive->SetWriteSpeed(speedKBps);
        if (IsOverwritable(drive->Profile())) {
            // Overwritable media cannot be blanked: clearing the first 64 KiB removes the file
            // system, which is what blanking means to a reader.
            progress(0);
            const bool ok = drive->ClearStart();
            progress(100);
            return ok;
        }
        const TDriveOutcome outcome = drive->Erase(
            quick,
            [&](TDrivePhase, int sector, int sectors) {
                if (sectors > 0)
                    progress(int(int64_t(sector) * 100 / sectors));
            },
            [&] { return stop.load(); }, why);
        return outcome == TDriveOutcome::Done;
    }

private:
    static bool IsOverwritable(int profile) { return profile == 0x12 || profile == 0x1a || profile == 0x43; }

    std::string address_;
    std::string name_;
    bool writer_;
    bool busyWithLastJob_;
    IDiscInfoX disc_;
    std::vector<int> speeds_;
    std::vector<int> features_;
    int maxSpeed_ = 0;
    std::string problem_; // why the last refresh could not grab the drive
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

std::vector<std::shared_ptr<IDeviceX>> ScanLibburnDevices(TDVDEngineX* engine)
{
    std::vector<std::shared_ptr<IDeviceX>> out;
    std::vector<TScannedDrive> drives;
    std::string why;
    if (!ScanDrives(drives, why)) {
        std::fprintf(stderr, "Disc drives: %s\n", why.c_str());
        return out;
    }
    for (const TScannedDrive& d : drives)
        out.push_back(std::make_shared<TLibburnDevice>(engine, int(out.size()), d.address,
                                                       d.vendor + " " + d.product + " " + d.revision, d.writer,
                                                       d.busy));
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
    const auto drive = TBurnDrive::Grab(target.address, error);
    if (!drive) {
        if (paced)
            paced->stop = true;
        FreeSource(file);
        return TBurnOutcome::Error;
    }
    drive->SetWriteSpeed(target.throttleKBps); // a stdio: drive keeps to it; 0 is max
    TLibburnTrackWrite how;
    how.multi = false; // closed: a DVD-Video disc takes no more sessions
    bool failed = false;
    report(wsWritingLeadIn, 0);
    const TDriveOutcome outcome = drive->Write(
        file, how,
        [&](TDrivePhase phase, int sector, int sectors) {
            const int percent = sectors > 0 ? int(int64_t(sector) * 100 / sectors) : 0;
            switch (phase) {
            case TDrivePhase::LeadIn: report(wsWritingLeadIn, percent); break;
            case TDrivePhase::Closing: report(wsClosingTrack, percent); break;
            case TDrivePhase::LeadOut: report(wsWritingLeadOut, percent); break;
            default: report(wsWriting, std::min(percent, 99)); break;
            }
        },
        [&] {
            // The source stalls once it failed or is stopped: end its reads too.
            failed = paced && paced->failed;
            if (failed || cancel) {
                if (paced)
                    paced->stop = true;
                return true;
            }
            return false;
        },
        error);
    FreeSource(file);
    if (failed) {
        error = "Injected failure at " + std::to_string(target.failAtPercent) + "%";
        return TBurnOutcome::Error;
    }
    switch (outcome) {
    case TDriveOutcome::Done: report(wsWriting, 100); return TBurnOutcome::Done;
    case TDriveOutcome::Cancelled: return TBurnOutcome::Cancelled;
    default: return TBurnOutcome::Error;
    }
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
        file = FileSource(imagePath);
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
