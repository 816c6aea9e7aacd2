// Pseudo-drives: the drive and its disc are a small model of our own (what libburn's stdio:
// drives cannot tell), the written bytes go through libburn into the backing file.
#include "burn/pseudo_drives.h"
#include "burn/writing_control.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class TPseudoDevice : public IDeviceX {
public:
    TPseudoDevice(TDVDEngineX* engine, int index, std::string descriptionFile, TPseudoDriveInfo info)
        : IDeviceX(engine, index), descriptionFile_(std::move(descriptionFile)), info_(std::move(info)),
          media_(info_.mediaKind), open_(info_.open), erasable_(info_.erasable)
    {
    }

    const TPseudoDriveInfo& Info() const { return info_; }
    std::string GetDeviceString() const override { return info_.name; }
    bool IsWriter() const override { return info_.writer; }
    // Listed again at index from unchanged lines.
    void Relist(int index)
    {
        index_ = index;
        missing_ = false;
    }

    // Reads the drive's own lines again: changed lines are another disc in the drive (the tray
    // closed); unchanged ones keep the disc as it is. A drive whose lines are gone or unusable
    // holds no disc until they are usable again; Problem() says why.
    void Refresh(bool) override
    {
        if (Busy())
            return; // the erase thread reads the description
        problem_.clear();
        TPseudoDriveInfo now;
        missing_ = !ReadPseudoDrive(descriptionFile_, info_.section, now, problem_);
        if (missing_ || now == info_)
            return;
        info_ = now;
        media_ = info_.mediaKind;
        open_ = info_.open;
        erasable_ = info_.erasable;
        trayOpen_ = false;
    }
    IDiscInfoX GetDiscInfo() const override
    {
        IDiscInfoX d;
        if (trayOpen_ || missing_)
            return d;
        d.mediaType = media_;
        d.open = media_ != mtNOT_LOADED && open_;
        d.erasable = media_ != mtNOT_LOADED && erasable_;
        return d;
    }
    bool IsFeatureSupported(int feature) const override
    {
        return std::find(info_.features.begin(), info_.features.end(), feature) != info_.features.end();
    }
    std::string Problem() const override { return problem_; }
    int GetWriteSpeedCount() const override { return GetDiscInfo().mediaType == mtNOT_LOADED ? 0 : int(info_.writeSpeeds.size()); }
    int GetWriteSpeedValue(int index) const override
    {
        return index >= 0 && index < GetWriteSpeedCount() ? info_.writeSpeeds[size_t(index)] : 0;
    }
    int GetMaxWriteSpeed() const override { return info_.maxWriteSpeed; }
    bool Eject() override
    {
        if (Busy())
            return false;
        trayOpen_ = true;
        return true;
    }
    bool Load() override
    {
        trayOpen_ = false;
        return true;
    }

    bool PrepareWrite(TWriteTarget& target) override
    {
        const IDiscInfoX disc = GetDiscInfo();
        if (info_.refuseStart || info_.backingFile.empty() || disc.mediaType == mtNOT_LOADED || !disc.open)
            return false;
        if (const std::string problem = BackingFileProblem(info_.backingFile); !problem.empty()) {
            problem_ = PseudoDriveLine(descriptionFile_, info_.section, problem);
            return false;
        }
        target.address = "stdio:" + info_.backingFile;
        target.throttleKBps = info_.throttleKBps;
        target.failAtPercent = info_.failAtPercent;
        target.mediaType = disc.mediaType;
        return true;
    }
    void WriteEnded(bool success) override
    {
        if (success && IsWriteOnceMedia(media_))
            open_ = false;
    }

protected:
    bool CanStartErase() override
    {
        const IDiscInfoX disc = GetDiscInfo();
        if (info_.refuseStart || info_.backingFile.empty() || disc.mediaType == mtNOT_LOADED || !disc.erasable)
            return false;
        if (const std::string problem = BackingFileProblem(info_.backingFile); !problem.empty()) {
            problem_ = PseudoDriveLine(descriptionFile_, info_.section, problem);
            std::fprintf(stderr, "%s\n", problem_.c_str()); // the erase window says only that it cannot erase
            return false;
        }
        return true;
    }

    // Quick: the first 64 KiB (where the file systems' descriptors are) become zeros; full: the
    // whole backing file. The file keeps its size, as a disc keeps its capacity.
    bool RunErase(bool quick, int speedKBps, const std::function<void(int)>& progress,
                  const std::atomic<bool>& stop) override
    {
        // Non-blocking, so that what has become a FIFO since the start check cannot hold the open.
        const int fd = ::open(info_.backingFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0)
            return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        const off_t total = quick ? std::max<off_t>(std::min<off_t>(st.st_size, 64 * 1024), 64 * 1024) : std::max<off_t>(st.st_size, 64 * 1024);
        static const char zeros[64 * 1024] = {};
        bool ok = true;
        off_t done = 0;
        const int throttle = info_.throttleKBps;
        const auto start = std::chrono::steady_clock::now();
        while (done < total) {
            if (stop) {
                ok = false;
                break;
            }
            const size_t n = size_t(std::min<off_t>(sizeof zeros, total - done));
            if (::pwrite(fd, zeros, n, done) != ssize_t(n)) {
                ok = false;
                break;
            }
            done += off_t(n);
            const int percent = int(done * 100 / total);
            if (info_.failAtPercent > 0 && percent >= info_.failAtPercent) {
                ok = false;
                break;
            }
            progress(percent);
            if (throttle > 0) {
                const auto due = start + std::chrono::microseconds(done * 1000 / throttle);
                std::this_thread::sleep_until(due);
            }
        }
        ::fsync(fd);
        ::close(fd);
        return ok;
    }
    void EraseEnded(bool success) override
    {
        if (success)
            open_ = true; // blank again
    }

private:
    const std::string descriptionFile_;
    TPseudoDriveInfo info_; // changed only while no erase runs
    int media_;
    bool open_;
    bool erasable_;
    bool trayOpen_ = false;
    bool missing_ = false; // its lines were gone or unusable at the last refresh
    std::string problem_;
};

} // namespace

std::vector<std::shared_ptr<IDeviceX>> MakePseudoDevices(TDVDEngineX* engine, const std::string& descriptionFile,
                                                         const std::vector<std::shared_ptr<IDeviceX>>& previous,
                                                         std::vector<std::string>* problems)
{
    std::vector<std::shared_ptr<IDeviceX>> out;
    for (auto& info : ReadPseudoDrives(descriptionFile, problems)) {
        const int index = int(out.size());
        // The same drive is the same section with the same lines, wherever it now stands.
        std::shared_ptr<IDeviceX> kept;
        for (const auto& p : previous) {
            const auto* old = dynamic_cast<const TPseudoDevice*>(p.get());
            if (old && old->Info() == info) {
                kept = p;
                break;
            }
        }
        if (kept) {
            static_cast<TPseudoDevice*>(kept.get())->Relist(index);
            out.push_back(kept);
        } else {
            out.push_back(std::make_shared<TPseudoDevice>(engine, index, descriptionFile, std::move(info)));
        }
    }
    return out;
}
