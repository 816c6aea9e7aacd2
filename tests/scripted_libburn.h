#pragma once
// A scripted libburn below the burn library's libburn seam: drives as the test describes them,
// and libburn's rules as libburn 1.5.4 keeps them: an asynchronous scan that ends after a few polls
// and fills the pointers of its first call; a scan refused (-1) while any drive list is not freed
// (a drive grabbed, or released but not forgotten) or any job's thread is still registered; a
// grab of a device address that leaves only that address on the scan's whitelist until it is
// cleared (stdio: addresses touch neither the whitelist nor the scan, which never lists them);
// drive pointers that are slots, handed to the next grab or scan once their drive is released
// and forgotten; writes and erases on threads of their own that read the real burn source, whose
// thread clears the cancel as it starts (a cancel asked before then is lost); a write that sets
// the sector count back to zero after its last sector and stays busy while it closes (a stdio:
// file closes as "writing", a disc as "closing session"); an erase that never looks at a cancel,
// and none of a stdio: drive; burn_drive_wrote_well as the inverse of the cancel flag, which a
// failing or refused job sets too; a write thread that goes on about half a second after the
// drive turned idle, refusing scans and writes of its drive meanwhile, and marks the drive idle
// once more as it ends; a write_free that waits for nothing. The close and the linger can be held
// by the test (ScriptedGate) for as long as it needs. Installed for its lifetime.
#include "burn/libburn_api.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fltest {

using namespace burn; // libburn.h puts its C API into this namespace for C++

// A point a job's thread comes to (the close of a write, the linger after it). While the test
// holds it the thread waits there; the test can wait until a thread has got there, act, and let
// it go on. Not held, the thread takes its usual time there.
class ScriptedGate {
public:
    void Hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until a thread waits here (the gate must be held).
    void WaitReached()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }
    bool Reached()
    {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

    // The job's thread: waits while held, else for usual (at most until the library ends).
    void Pass(std::chrono::microseconds usual, const std::atomic<bool>& ending)
    {
        std::unique_lock lock(mutex_);
        if (held_) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_ || ending; });
            --waiting_;
            return;
        }
        if (usual.count() > 0)
            changed_.wait_for(lock, usual, [&] { return ending.load(); });
    }
    void Wake()
    {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
};

struct ScriptedDrive {
    std::string address = "/dev/sr0";
    std::string vendor = "VENDOR", product = "DVDRW", revision = "1.00";
    bool writer = true;
    int profile = 0x11; // the disc's (0: none)
    std::atomic<burn_disc_status> disc{BURN_DISC_BLANK};
    bool erasable = false;
    std::vector<int> profiles = {0x10, 0x11, 0x13, 0x14, 0x1a, 0x1b};
    std::vector<int> writeSpeeds; // KB/s
    int maxWriteSpeed = 22160;
    // Faults.
    bool grabFails = false;
    std::atomic<int> failAfterSectors{-1};  // a write fails once this many sectors are written
    std::atomic<bool> ignoresCancel{false}; // a write goes on after burn_drive_cancel, and stays busy
                                            // until this is cleared (or the test ends)
    std::atomic<int> sectorMicros{0};       // how long a sector takes
    int spawnMicros = 20000;                // how long a job's thread takes to start
    int lingerMicros = 500000;              // how long a write's thread goes on after the drive is idle
    int closeMicros = 0;                    // how long a write closes the session after its last sector
    bool endsBeforeReturn = false;          // a short job has ended before the call that started it returns
    std::atomic<int> hangAfterSectors{-1};  // a write stops answering there while `hang` is held
    ScriptedGate hang;
    ScriptedGate close;                     // held: a write's close waits after its last sector
    ScriptedGate linger;                    // held: a write's thread waits after the drive is idle

    // What happened.
    std::atomic<bool> grabbed{false};
    std::atomic<bool> trayOpen{false};
    std::atomic<int> loads{0};        // grabs that loaded the tray
    std::atomic<int> ejects{0};
    std::atomic<int> jobs{0};
    std::atomic<int> status{BURN_DRIVE_IDLE};
    std::atomic<int> sector{0}, sectors{0};
    std::atomic<long long> sentBytes{0}; // libburn's count of the bytes sent, from the job thread's start
    std::atomic<bool> cancelled{false}; // libburn's cancel flag
    std::atomic<int> cancelCalls{0};    // burn_drive_cancel was called
    std::atomic<int> wroteWell{0};
    std::atomic<bool> observed{false}; // the status was asked since the job started
    std::atomic<int> statusAsks{0};    // burn_drive_get_status calls, all told
    std::atomic<bool> worker{false};   // a job's thread is registered
    // The bytes of the last write, as far as its thread has got.
    std::string Written() const
    {
        std::lock_guard lock(writtenMutex_);
        return written_;
    }

private:
    friend class ScriptedLibburn;
    mutable std::mutex writtenMutex_;
    std::string written_; // written by the job's thread
};

class ScriptedLibburn final : public TLibburnApi {
public:
    ScriptedLibburn() { SetLibburn(this); }
    ~ScriptedLibburn() override
    {
        ending_ = true;
        for (auto& d : drives_) {
            d->close.Wake();
            d->linger.Wake();
        }
        for (auto& j : jobs_)
            if (j->thread.joinable())
                j->thread.join();
        for (auto& j : jobs_)
            if (j->source)
                burn_source_free(j->source);
        for (const auto& [infos, n] : live_) // those of drives left to a job that would not stop
            delete[] infos;
        SetLibburn(nullptr);
    }

    ScriptedDrive& Add(const std::string& address)
    {
        drives_.push_back(std::make_unique<ScriptedDrive>());
        ScriptedDrive& d = *drives_.back();
        d.address = address;
        if (IsStdio(address)) { // as libburn has them: a file that always takes a write
            d.profile = 0xffff;
            d.profiles = {0xffff};
        }
        return d;
    }
    ScriptedDrive& Drive(size_t i) { return *drives_.at(i); }
    // The drive leaves the machine: later grabs and scans do not find it.
    void Remove(const std::string& address)
    {
        std::lock_guard lock(mutex_);
        gone_.push_back(address);
    }

    int scanPolls = 3;            // calls of a scan that answer 0 before it ends
    int scansStarted = 0;
    int scansRefused = 0;
    bool scanPointersMoved = false; // a later call of one scan passed other pointers
    int liveInfoArrays = 0;
    std::vector<int> grabLoads;    // the load argument of every grab
    int callsDuringScan = 0;       // grabs made while a scan was still to be asked again

    int initialize() override { return 1; }
    void quiet() override {}
    int msgs_obtain(int* code, char msg[], int*, char severity[]) override
    {
        std::lock_guard lock(mutex_);
        if (messages_.empty())
            return 0;
        const std::string& text = messages_.front();
        const bool ended = text.rfind("Write thread on drive", 0) == 0;
        *code = ended ? 0x00020178 : 0x00020100;
        std::snprintf(msg, BURN_MSGS_MESSAGE_LEN, "%s", text.c_str());
        std::strcpy(severity, ended ? "DEBUG" : "FAILURE");
        messages_.erase(messages_.begin());
        return 1;
    }

    int drive_scan(burn_drive_info** infos, unsigned int* count) override
    {
        std::lock_guard lock(mutex_);
        if (!scanInfos_ && (!live_.empty() || workers_ > 0)) {
            ++scansRefused;
            messages_.push_back("A drive operation is still going on (want to scan)");
            *infos = nullptr;
            *count = 0;
            return -1;
        }
        if (!scanInfos_) {
            ++scansStarted;
            scanInfos_ = infos;
            scanCount_ = count;
            polls_ = 0;
        } else if (infos != scanInfos_ || count != scanCount_) {
            scanPointersMoved = true;
        }
        if (polls_++ < scanPolls)
            return 0;
        std::vector<ScriptedDrive*> found;
        for (auto& d : drives_)
            if (!Gone(d->address) && !IsStdio(d->address) &&
                (whitelist_.empty() ||
                 std::find(whitelist_.begin(), whitelist_.end(), d->address) != whitelist_.end()))
                found.push_back(d.get());
        *scanInfos_ = NewInfos(found);
        *scanCount_ = unsigned(found.size());
        scanInfos_ = nullptr;
        scanCount_ = nullptr;
        return 1;
    }
    void drive_info_free(burn_drive_info* infos) override
    {
        std::lock_guard lock(mutex_);
        if (!infos)
            return;
        const auto it = std::find_if(live_.begin(), live_.end(), [&](const auto& l) { return l.first == infos; });
        if (it == live_.end()) {
            std::fprintf(stderr, "scripted libburn: a drive list freed twice or never made\n");
            std::abort();
        }
        // The drives of the list are forgotten: their slots go to the next grab or scan, unless
        // a drive is still grabbed (its slot goes once it is released).
        for (size_t i = 0; i < it->second; ++i) {
            Slot& slot = SlotOf(infos[i].drive);
            slot.listed = false;
            if (!slot.drive->grabbed)
                slot.drive = nullptr;
        }
        --liveInfoArrays;
        live_.erase(it);
        delete[] infos;
    }
    int drive_get_adr(burn_drive_info* info, char adr[]) override
    {
        std::snprintf(adr, BURN_DRIVE_ADR_LEN, "%s", Of(info->drive).address.c_str());
        return 1;
    }
    int drive_scan_and_grab(burn_drive_info** infos, char* adr, int load) override
    {
        std::lock_guard lock(mutex_);
        grabLoads.push_back(load);
        *infos = nullptr;
        // libburn's own scan thread does not survive a grab while it runs.
        if (scanInfos_) {
            ++callsDuringScan;
            messages_.push_back("A drive operation is still going on (want to grab)");
            return -1;
        }
        if (!IsStdio(adr))
            whitelist_.assign(1, adr);
        for (auto& d : drives_) {
            if (d->address != adr)
                continue;
            if (Gone(d->address) || d->grabFails || d->grabbed) {
                messages_.push_back("Cannot open busy or missing drive " + d->address);
                return 0;
            }
            d->grabbed = true;
            if (load && d->trayOpen) {
                d->trayOpen = false;
                ++d->loads;
            }
            *infos = NewInfos({d.get()});
            return 1;
        }
        messages_.push_back(std::string("No such drive ") + adr);
        return 0;
    }
    void drive_clear_whitelist() override
    {
        std::lock_guard lock(mutex_);
        whitelist_.clear();
    }
    void drive_release(burn_drive* drive, int eject) override
    {
        std::lock_guard lock(mutex_);
        Slot& slot = SlotOf(drive);
        ScriptedDrive& d = *slot.drive;
        d.grabbed = false;
        if (eject) {
            d.trayOpen = true;
            ++d.ejects;
        }
        if (!slot.listed)
            slot.drive = nullptr;
    }

    burn_disc_status disc_get_status(burn_drive* drive) override
    {
        ScriptedDrive& d = Of(drive);
        return d.trayOpen || d.profile == 0 ? BURN_DISC_EMPTY : d.disc.load();
    }
    int disc_get_profile(burn_drive* drive, int* profile, char name[80]) override
    {
        ScriptedDrive& d = Of(drive);
        *profile = d.trayOpen ? 0 : d.profile;
        name[0] = 0;
        return 1;
    }
    int disc_erasable(burn_drive* drive) override { return Of(drive).erasable ? 1 : 0; }
    int drive_get_all_profiles(burn_drive* drive, int* count, int profiles[64], char current[64]) override
    {
        ScriptedDrive& d = Of(drive);
        *count = int(d.profiles.size());
        for (size_t i = 0; i < d.profiles.size() && i < 64; ++i) {
            profiles[i] = d.profiles[i];
            current[i] = d.profiles[i] == d.profile;
        }
        return 1;
    }
    int drive_get_speedlist(burn_drive* drive, burn_speed_descriptor** list) override
    {
        ScriptedDrive& d = Of(drive);
        *list = nullptr;
        for (auto it = d.writeSpeeds.rbegin(); it != d.writeSpeeds.rend(); ++it) {
            auto* s = new burn_speed_descriptor{};
            s->source = 2;
            s->write_speed = *it;
            s->next = *list;
            if (*list)
                (*list)->prev = s;
            *list = s;
        }
        return *list ? 1 : 0;
    }
    int drive_free_speedlist(burn_speed_descriptor** list) override
    {
        while (*list) {
            burn_speed_descriptor* next = (*list)->next;
            delete *list;
            *list = next;
        }
        return 1;
    }
    int drive_get_write_speed(burn_drive* drive) override { return Of(drive).maxWriteSpeed; }
    int drive_get_read_speed(burn_drive* drive) override { return Of(drive).maxWriteSpeed; }
    void drive_set_speed(burn_drive* drive, int, int) override { Of(drive); }
    int disc_track_lba_nwa(burn_drive* drive, int* lba, int* nwa) override
    {
        Of(drive);
        *lba = *nwa = 0;
        return 1;
    }
    off_t disc_available_space(burn_drive* drive) override
    {
        Of(drive);
        return off_t(2295104) * 2048;
    }
    bool read_toc(burn_drive*, std::vector<int>&, int&) override { return false; }
    int read_data(burn_drive*, off_t, char[], off_t, off_t*, int) override { return 0; }

    burn_drive_status drive_get_status(burn_drive* drive, burn_progress* p) override
    {
        ScriptedDrive& d = Of(drive);
        d.observed = true;
        if (p) {
            *p = burn_progress{};
            p->sector = d.sector;
            p->sectors = d.sectors;
            p->buffered_bytes = d.sentBytes;
        }
        const auto status = burn_drive_status(d.status.load());
        ++d.statusAsks; // last: a test that sees it sees this answer given
        return status;
    }
    void drive_cancel(burn_drive* drive) override
    {
        ScriptedDrive& d = Of(drive);
        ++d.cancelCalls;
        d.cancelled = true;
    }
    int drive_wrote_well(burn_drive* drive) override
    {
        ScriptedDrive& d = Of(drive);
        return d.cancelled ? 0 : d.wroteWell.load();
    }
    void disc_erase(burn_drive* drive, int) override
    {
        ScriptedDrive& d = Of(drive);
        // libburn blanks no stdio: file.
        if (IsStdio(d.address)) {
            Refuse(d, "Drive and media state unsuitable for blanking");
            return;
        }
        StartJob(d, nullptr, BURN_DRIVE_ERASING, 200);
    }
    int random_access_write(burn_drive* drive, off_t, char*, off_t, int) override
    {
        Of(drive);
        return 1;
    }

    burn_source* file_source_new(const char* path) override { return burn_file_source_new(path, nullptr); }
    burn_source* fd_source_new(int fd, off_t size) override { return burn_fd_source_new(fd, -1, size); }
    void source_free(burn_source* source) override { burn_source_free(source); }

    void* write_track(burn_drive* drive, burn_source* source, const TLibburnTrackWrite& how,
                      std::string& reasons) override
    {
        ScriptedDrive& d = Of(drive);
        if (d.trayOpen || d.profile == 0 || (d.disc != BURN_DISC_BLANK && d.disc != BURN_DISC_APPENDABLE)) {
            reasons = "no writable disc";
            return nullptr;
        }
        ++source->refcount;
        const off_t size = source->get_size(source);
        return StartJob(d, source, BURN_DRIVE_WRITING, int(size / 2048), how.multi);
    }
    // As libburn's: frees what the caller made and waits for nothing; the job's thread keeps its
    // own hold of the source until it ends.
    void write_free(void* job) override
    {
        auto* j = static_cast<Job*>(job);
        std::lock_guard lock(mutex_);
        j->freed = true;
        if (j->ended && j->source) {
            burn_source_free(j->source);
            j->source = nullptr;
        }
    }

private:
    struct Job {
        std::thread thread;
        burn_source* source = nullptr;
        bool freed = false; // under mutex_
        bool ended = true;  // under mutex_: no thread, or it has ended
    };
    // What a burn_drive pointer stands for: a slot of libburn's drive array.
    struct Slot {
        ScriptedDrive* drive = nullptr; // none: free for the next grab or scan
        bool listed = false;            // a drive list that is not freed holds it
    };

    Slot& SlotOf(burn_drive* drive)
    {
        auto* slot = reinterpret_cast<Slot*>(drive);
        if (slot < slots_.data() || slot >= slots_.data() + slots_.size() || !slot->drive) {
            std::fprintf(stderr, "scripted libburn: a drive that was released and forgotten was used\n");
            std::abort();
        }
        return *slot;
    }
    ScriptedDrive& Of(burn_drive* drive) { return *SlotOf(drive).drive; }
    static bool IsStdio(const std::string& address) { return address.rfind("stdio:", 0) == 0; }
    bool Gone(const std::string& address) const
    {
        return std::find(gone_.begin(), gone_.end(), address) != gone_.end();
    }
    // Under mutex_.
    burn_drive_info* NewInfos(const std::vector<ScriptedDrive*>& found)
    {
        auto* infos = new burn_drive_info[found.size() + 1]{};
        ++liveInfoArrays;
        live_.emplace_back(infos, found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            std::snprintf(infos[i].vendor, sizeof infos[i].vendor, "%s", found[i]->vendor.c_str());
            std::snprintf(infos[i].product, sizeof infos[i].product, "%s", found[i]->product.c_str());
            std::snprintf(infos[i].revision, sizeof infos[i].revision, "%s", found[i]->revision.c_str());
            infos[i].read_dvdrom = 1;
            infos[i].write_dvdr = found[i]->writer;
            infos[i].tao_block_types = infos[i].sao_block_types = found[i]->writer ? BURN_BLOCK_MODE1 : 0;
            // The first free slot, as libburn hands out the places of forgotten drives again.
            const auto free =
                std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.drive; });
            if (free == slots_.end()) {
                std::fprintf(stderr, "scripted libburn: no free drive slot\n");
                std::abort();
            }
            free->drive = found[i];
            free->listed = true;
            infos[i].drive = reinterpret_cast<burn_drive*>(&*free);
        }
        return infos;
    }

    // A job libburn does not start: the drive stays idle, with the cancel flag set and a message.
    Job* Refuse(ScriptedDrive& d, const std::string& message)
    {
        std::lock_guard lock(mutex_);
        d.cancelled = true;
        messages_.push_back(message);
        jobs_.push_back(std::make_unique<Job>());
        return jobs_.back().get();
    }

    // A write (with a source) or an erase of `total` sectors on a thread of its own.
    Job* StartJob(ScriptedDrive& d, burn_source* source, burn_drive_status busy, int total, bool multi = false)
    {
        // libburn starts no job on a drive whose last job's thread is still registered.
        if (d.worker) {
            if (source)
                burn_source_free(source);
            return Refuse(d, source ? "A drive operation is still going on (want to write)"
                                    : "A drive operation is still going on (want to blank)");
        }
        auto job = std::make_unique<Job>();
        job->source = source;
        job->ended = false;
        Job* j = job.get();
        d.wroteWell = 0;
        d.sector = 0;
        d.sectors = total;
        {
            std::lock_guard lock(d.writtenMutex_);
            d.written_.clear();
        }
        d.status = BURN_DRIVE_SPAWNING;
        d.observed = false;
        {
            std::lock_guard lock(mutex_);
            d.worker = true;
            ++workers_;
        }
        ++d.jobs; // last: a test that sees it sees the rest reset
        job->thread = std::thread([this, &d, j, source, busy, total, multi] {
            // As with libburn, a job is seen busy at least once.
            while (!d.observed && !ending_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::microseconds(d.spawnMicros));
            // libburn's job thread starts with a clear cancel flag and no bytes sent; until then
            // the count of the job before stands.
            d.cancelled = false;
            d.sentBytes = 0;
            d.status = busy;
            const bool erase = !source; // libburn's blanking never looks at the cancel
            bool ok = true;
            unsigned char buf[2048];
            for (int s = 0; s < total && ok; ++s) {
                if (!erase && d.cancelled && !d.ignoresCancel) {
                    ok = false;
                    break;
                }
                if (ending_)
                    break;
                if (d.failAfterSectors >= 0 && s >= d.failAfterSectors) {
                    ok = false;
                    break;
                }
                if (!erase && s == d.hangAfterSectors)
                    d.hang.Pass(std::chrono::microseconds(0), ending_);
                if (source) {
                    const int n = source->read ? source->read(source, buf, 2048) : source->read_xt(source, buf, 2048);
                    if (n <= 0) {
                        ok = false;
                        break;
                    }
                    std::lock_guard lock(d.writtenMutex_);
                    d.written_.append(reinterpret_cast<char*>(buf), size_t(n));
                    d.sentBytes += n;
                }
                d.sector = s + 1;
                if (d.sectorMicros > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(d.sectorMicros));
            }
            if (ok && !erase && !ending_) {
                // As libburn does once the track is written: the count goes back to zero while
                // the drive, still busy, closes (a stdio: file is closed as "writing").
                d.sector = 0;
                d.sectors = 0;
                if (!IsStdio(d.address))
                    d.status = BURN_DRIVE_CLOSING_SESSION;
                d.close.Pass(std::chrono::microseconds(d.closeMicros), ending_);
            }
            // A drive that ignores the cancel stays busy until told otherwise.
            while (!erase && d.cancelled && d.ignoresCancel && !ending_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!erase && d.cancelled)
                ok = false;
            if (ok && !ending_) {
                if (source && !IsStdio(d.address))
                    d.disc = multi ? BURN_DISC_APPENDABLE : BURN_DISC_FULL;
                else
                    d.disc = BURN_DISC_BLANK;
            }
            d.wroteWell = ok && !ending_ ? 1 : 0;
            if (!d.wroteWell)
                d.cancelled = true; // libburn ends a failed job through its cancel flag
            d.status = BURN_DRIVE_IDLE;
            if (!erase) {
                // libburn's write thread goes on a while: it then says that it ends, and marks
                // the drive idle once more as it goes, whatever was started on it meanwhile.
                d.linger.Pass(std::chrono::microseconds(d.lingerMicros), ending_);
                {
                    std::lock_guard lock(mutex_);
                    messages_.push_back("Write thread on drive 0 ended");
                }
                d.status = BURN_DRIVE_IDLE;
            }
            std::lock_guard lock(mutex_);
            d.worker = false;
            --workers_;
            j->ended = true;
            if (j->freed && j->source) {
                burn_source_free(j->source);
                j->source = nullptr;
            }
        });
        if (d.endsBeforeReturn) {
            d.observed = true;
            job->thread.join();
        }
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        return j;
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<ScriptedDrive>> drives_;
    std::vector<std::string> gone_;
    std::vector<std::string> whitelist_;
    std::vector<std::string> messages_;
    burn_drive_info** scanInfos_ = nullptr;
    unsigned int* scanCount_ = nullptr;
    int polls_ = 0;
    std::atomic<bool> ending_{false};
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<std::pair<burn_drive_info*, size_t>> live_; // drive lists not freed, and their sizes
    std::array<Slot, 64> slots_{};
    int workers_ = 0; // under mutex_: job threads still registered
};

} // namespace fltest
