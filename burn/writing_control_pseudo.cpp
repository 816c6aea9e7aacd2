// Pseudo-drives: the drive and its disc are a small model of our own (what libburn's stdio:
// drives cannot tell), the written bytes go through libburn into the backing file.
#include "burn/pseudo_drives.h"
#include "burn/writing_control.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

bool SameDescription(const TPseudoDriveInfo& a, const TPseudoDriveInfo& b)
{
    return a.section == b.section && a.name == b.name && a.writer == b.writer && a.mediaKind == b.mediaKind &&
           a.open == b.open && a.erasable == b.erasable && a.features == b.features && a.writeSpeeds == b.writeSpeeds &&
           a.maxWriteSpeed == b.maxWriteSpeed && a.backingFile == b.backingFile && a.throttleKBps == b.throttleKBps &&
           a.failAtPercent == b.failAtPercent && a.refuseStart == b.refuseStart;
}

class TPseudoDevice : public IDeviceX {
public:
    TPseudoDevice(TDVDEngineX* engine, int index, TPseudoDriveInfo info)
        : IDeviceX(engine, index), info_(std::move(info)), media_(info_.mediaKind), open_(info_.open),
          erasable_(info_.erasable)
    {
    }

    const TPseudoDriveInfo& Info() const { return info_; }
    std::string GetDeviceString() const override { return info_.name; }
    bool IsWriter() const override { return info_.writer; }
    void Refresh(bool) override {}
    IDiscInfoX GetDiscInfo() const override
    {
        IDiscInfoX d;
        if (trayOpen_)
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
        return !info_.refuseStart && !info_.backingFile.empty() && disc.mediaType != mtNOT_LOADED && disc.erasable;
    }

    // Quick: the first 64 KiB (where the file systems' descriptors are) become zeros; full: the
    // whole backing file. The file keeps its size, as a disc keeps its capacity.
    bool RunErase(bool quick, int speedKBps, const std::function<void(int)>& progress,
                  const std::atomic<bool>& stop) override
    {
        const int fd = ::open(info_.backingFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        struct stat st {};
        ::fstat(fd, &st);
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
    const TPseudoDriveInfo info_;
    int media_;
    bool open_;
    bool erasable_;
    bool trayOpen_ = false;
};

} // namespace

std::vector<std::shared_ptr<IDeviceX>> MakePseudoDevices(TDVDEngineX* engine, const std::string& descriptionFile,
                                                         const std::vector<std::shared_ptr<IDeviceX>>& previous)
{
    std::vector<std::shared_ptr<IDeviceX>> out;
    int index = 0;
    for (auto& info : ReadPseudoDrives(descriptionFile)) {
        const auto* old = size_t(index) < previous.size() ? dynamic_cast<const TPseudoDevice*>(previous[size_t(index)].get()) : nullptr;
        if (old && SameDescription(old->Info(), info))
            out.push_back(previous[size_t(index)]);
        else
            out.push_back(std::make_shared<TPseudoDevice>(engine, index, std::move(info)));
        ++index;
    }
    return out;
}
