// The drive library over libburn: real drives from libburn's scan, and the pseudo-drives of the
// description file as libburn stdio: drives on their backing files. One libburn grab per drive,
// shared by every grabber handle that refers to it. What a stdio: drive cannot tell (media kind,
// speeds, an erasable disc) comes from the description.
#include "burn/burn_drives.h"
using namespace burn; // libburn.h puts its C API into this namespace for C++

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "burn/drive_library.h"
#include "burn/pseudo_drives.h"
#include "platform/process_runner.h"

namespace {

// Pseudo-drive media kinds (as the description file numbers them) to our media types.
std::uint8_t MediaTypeOfKind(int kind)
{
    // Kinds not listed, such as 11 to 13, give type 0. Kinds 7, 8 and 14 share type 15, so
    // CapacityBlocks must look back at the kind itself to tell the BD-R from the double-layer
    // discs.
    switch (kind) {
    case 0: return 14;  // no disc
    case 1: return 4;   // DVD-ROM
    case 2: return 6;   // DVD-RAM
    case 3: return 5;   // DVD-R
    case 4: return 8;   // DVD-RW
    case 5: return 9;   // DVD+RW
    case 6: return 13;  // DVD+R
    case 7: case 8: case 14: return 15; // DVD-R DL, DVD+R DL, BD-R: further writable kinds
    case 9: return 3;   // CD-RW
    case 10: return 2;  // CD-R
    case 15: return 16; // BD-RE
    case 255: return 1; // CD-ROM
    default: return 0;
    }
}

// A type counts as DVD or BD from 4 upward, except 10, 11, 12 and 14. Type 14 is the empty tray,
// so no disc is never DVD, and types 0 to 3 (unknown and the CDs) are false. For example, DVD+R
// (13) is true and CD-R (2) is false.
bool IsDvdOrBd(std::uint8_t type) { return type >= 4 && type != 10 && type != 11 && type != 12 && type != 14; }

// A null buffer or a zero size writes nothing. snprintf with "%s" truncates to size minus one and
// always terminates, so "no drive" in a 4-byte buffer becomes "no ".
void SetText(char* buf, std::uint32_t size, const std::string& text)
{
    if (buf && size > 0)
        std::snprintf(buf, size, "%s", text.c_str());
}

// Fills the caller's error text, zeroes the optional status and returns the failure code, 1 unless
// given, so callers can end with return Fail(...).
std::uint8_t Fail(const TLibErr& e, const std::string& text, std::uint8_t code = 1)
{
    SetText(e.Text, e.TextSize, text);
    if (e.Status)
        *e.Status = 0;
    return code;
}

// Opens a pseudo-drive's backing file; -1 unless it is a regular file. Opening never waits (a
// FIFO without a peer would block for good).
int OpenBackingFile(const std::string& path, int access)
{
    // With O_NONBLOCK, open returns at once even on a FIFO. fstat then turns away anything that is
    // not a regular file and closes its descriptor. A failed open passes -1 straight through.
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A path that a tool cannot take for an option.
std::string PlainPath(const std::string& path)
{
    // "-x" becomes "./-x", which names the same file relative to the working directory. Every
    // other path is returned unchanged.
    if (!path.empty() && path[0] == '-')
        return "./" + path;
    return path;
}

// One entry per drive address the library knows. drives_ owns it, while byAddress_ and every Grab
// only point to it, so it must outlive its grabs.
struct Drive {
    std::string adr;           // libburn address ("stdio:/..." for pseudo-drives)
    bool pseudo = false;
    // The pseudo-drive's description section. FindDevices compares it for equality to recognise
    // the same drive from one scan to the next.
    TPseudoDriveInfo desc;
    // Created by the first grab and reset when the last grabber releases, so queries check it
    // before use.
    std::unique_ptr<TBurnDrive> burn; // while grabbed
    // The number of live Grab objects on this drive. FindDevices keeps any drive with a nonzero
    // count so that their pointers stay valid.
    int grabs = 0;
    // What the pseudo-disc is now: open or closed, loaded or ejected.
    bool open = true;
    bool loaded = true;
    // The last write speed SetSpeeds chose. Zero means none was set, and GetSpeeds then reports
    // the maximum.
    std::uint32_t writeSpeed = 0;
};

// One per grabber handle. The handle value is this object's address, and grabs_ owns the object.
struct Grab {
    Drive* drive = nullptr;
    TProgressCallback callback = nullptr;
    void* context = nullptr;
    // Set by Cancel, possibly from another thread. Writes and erases clear it, so it is consumed
    // only once.
    std::atomic<bool> cancel{false};
    // Filled only by SetCDTextItem. Every later write on this handle carries these texts until
    // they are replaced.
    std::string cdText1, cdText2; // CD-Text of the next write on CD media
};

// Sends a file into a socket no faster than a given rate; libburn reads the other end.
class Feeder {
public:
    // If fopen fails, no socket pair is made. In every failure case no thread starts, and the
    // destructor closes whatever was opened.
    bool Start(const char* path, int kbps)
    {
        file_ = std::fopen(path, "rb");
        if (!file_ || socketpair(AF_UNIX, SOCK_STREAM, 0, sv_) != 0)
            return false;
        std::error_code ec;
        // With an error code given, file_size yields uintmax_t(-1), so Size() becomes -1 when the
        // size cannot be read.
        size_ = off_t(std::filesystem::file_size(path, ec));
        thread_ = std::thread([this, kbps] { Run(kbps); });
        return true;
    }
    // The destructor never closes this end. The burn source made from it does.
    int ReadEnd() const { return sv_[0]; } // owned by the burn source from then on
    off_t Size() const { return size_; }
    // stop_ ends the send, retry and pacing loops within one sleep. The write end and the file are
    // closed only after the join, so the thread never uses a closed descriptor.
    ~Feeder()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (sv_[1] >= 0)
            close(sv_[1]);
        if (file_)
            std::fclose(file_);
    }

private:
    // Reads 32 KiB blocks and sends each one in pieces, retrying every 5 ms while the socket
    // buffer is full. It then sleeps until the time the rate allows for everything sent so far.
    void Run(int kbps)
    {
        const auto start = std::chrono::steady_clock::now();
        std::vector<char> buf(32 * 1024);
        std::uint64_t sent = 0;
        while (!stop_) {
            const size_t n = std::fread(buf.data(), 1, buf.size(), file_);
            if (n == 0)
                break;
            for (size_t off = 0; off < n && !stop_;) {
                // MSG_NOSIGNAL turns a vanished reader into an EPIPE error instead of a SIGPIPE
                // for the process. MSG_DONTWAIT keeps send from blocking, so stop_ is seen.
                const ssize_t w = send(sv_[1], buf.data() + off, n - off, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) {
                    off += size_t(w);
                } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                } else {
                    // Any other error, such as EPIPE, ends the thread without the shutdown below.
                    return; // the reader has gone
                }
            }
            sent += n;
            // The due time is the start plus sent/(kbps*1024) seconds. At 1024 KBps, 32768 bytes
            // are due 31250 µs after the start. Pacing against the start makes up for any
            // oversleep in earlier blocks. A kbps of 0 is never passed here.
            const auto due = start + std::chrono::microseconds(sent * 1000000 / (std::uint64_t(kbps) * 1024));
            while (!stop_ && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reached at end of file or on stop. It gives the reader end-of-stream while the
        // descriptor stays open until the destructor.
        shutdown(sv_[1], SHUT_WR);
    }

    std::FILE* file_ = nullptr;
    int sv_[2] = {-1, -1};
    off_t size_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A built DVD-Video image: the temporary folder holding it, the image path inside that folder, and
// the image size in bytes. The tree handle given out is this object's address.
struct Tree {
    std::string folder;
    std::string iso;
    std::uint64_t size = 0;
};

// Most calls take mutex_ only to look up their grabber and then work on the drive unlocked. A
// drive pointer stays valid because FindDevices never drops a grabbed drive.
class TLibburnLibrary final : public TDriveLibrary {
public:
    // A failed start is only remembered. The reason text is dropped, FindDevices then scans no
    // real drives, and a first grab fails with "libburn could not be started".
    TLibburnLibrary()
    {
        std::string why;
        initialized_ = StartLibburn(why);
    }

    // Rebuilds the drive list under the lock, then reports each drive outside it with its list
    // index as the target byte. byAddress_ maps that index back, so later calls can address the
    // drive by target alone.
    void FindDevices(int, bool, TFindCallback callback, void* context) override
    {
        std::vector<Drive*> found;
        {
            std::lock_guard lock(mutex_);
            // Drives still grabbed by an object stay; all others are forgotten, except the
            // pseudo-drives, which keep their disc (a closed DVD-R stays closed) while their
            // lines stay as they were.
            byAddress_.clear();
            std::vector<std::unique_ptr<Drive>> kept, grabbed;
            for (auto& d : drives_)
                if (d->grabs != 0)
                    grabbed.push_back(std::move(d));
                else if (d->pseudo)
                    kept.push_back(std::move(d));
            // Real drives that are not grabbed, and the moved-from null slots, are destroyed here.
            // Kept pseudo-drives that match no line are destroyed when kept goes out of scope.
            drives_ = std::move(grabbed);
            if (initialized_) {
                std::vector<TScannedDrive> scanned;
                std::string why;
                // A failed scan is only logged. The pseudo-drives are still read and listed.
                if (!ScanDrives(scanned, why))
                    std::fprintf(stderr, "disc drives: %s\n", why.c_str());
                for (const TScannedDrive& s : scanned) {
                    auto d = std::make_unique<Drive>();
                    d->adr = s.address;
                    found.push_back(d.get());
                    drives_.push_back(std::move(d));
                }
            }
            std::vector<TPseudoDriveInfo> pseudo;
            try {
                // A description that cannot be read is logged and gives no pseudo-drives. Grabbed
                // pseudo-drives then stay in drives_ but are not listed.
                pseudo = ReadPseudoDrivesFromEnv();
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "pseudo-drives: %s\n", ex.what());
            }
            for (const TPseudoDriveInfo& p : pseudo) {
                // The same drive is the same section with the same lines. One still grabbed (a
                // job runs on it) is listed as it is.
                Drive* same = nullptr;
                // A grabbed pseudo-drive with an equal description is reused with its current
                // disc. The check against found stops two identical sections from mapping onto one
                // drive. When several match, the last one wins.
                for (auto& d : drives_)
                    if (d->pseudo && d->desc == p && std::find(found.begin(), found.end(), d.get()) == found.end())
                        same = d.get();
                if (!same) {
                    // Otherwise an ungrabbed pseudo-drive from before is revived, keeping its open
                    // or closed state. Its slot in kept is left null, and the d && test skips null
                    // slots, so no drive is revived twice.
                    const auto it = std::find_if(kept.begin(), kept.end(),
                                                 [&p](const std::unique_ptr<Drive>& d) { return d && d->desc == p; });
                    if (it != kept.end()) {
                        same = it->get();
                        same->loaded = p.mediaKind != 0; // the search closes an ejected tray
                        drives_.push_back(std::move(*it));
                    }
                }
                if (same) {
                    found.push_back(same);
                    continue;
                }
                // A new pseudo-drive takes its address from "stdio:" plus the backing file. It
                // takes its open state from the description and is loaded unless the kind is 0 (no
                // disc).
                auto d = std::make_unique<Drive>();
                d->adr = "stdio:" + p.backingFile;
                d->pseudo = true;
                d->desc = p;
                d->open = p.open;
                d->loaded = p.mediaKind != 0;
                found.push_back(d.get());
                drives_.push_back(std::move(d));
            }
        }
        // Only the first 256 drives are reported, since the target is one byte. The drive at index
        // 3 gets port 0, bus 0, target 3 and LUN 0.
        for (size_t i = 0; i < found.size() && i < 256; ++i) {
            TProbeRecord probe;
            probe.Bytes[1] = 0;                       // port
            probe.Bytes[2] = 0;                       // bus
            probe.Bytes[3] = std::uint8_t(i);         // target
            probe.Bytes[4] = 0;                       // LUN
            {
                std::lock_guard lock(mutex_);
                // Each target is published just before its callback, so the callback can grab that
                // drive at once.
                byAddress_[i] = found[i];
            }
            callback(kFindReasonDeviceFound, nullptr, &probe, context);
        }
    }

    // Only the target byte picks the drive. The first grab opens libburn's drive, and later grabs
    // just share it and raise the count. On any failure nothing is counted or stored. The handle
    // returned is the Grab's address.
    std::uint8_t GrabberCreate(TGrabber* grabber, const TLibErr& e, TProgressCallback callback, void* context,
                               std::uint8_t, std::uint8_t, std::uint8_t target, std::uint8_t, bool) override
    {
        std::lock_guard lock(mutex_);
        auto it = byAddress_.find(target);
        if (it == byAddress_.end())
            return Fail(e, "no drive at this address");
        Drive* d = it->second;
        if (d->grabs == 0) {
            if (!initialized_)
                return Fail(e, "libburn could not be started");
            // An empty backing file would leave the address as a bare "stdio:".
            if (d->pseudo && d->desc.backingFile.empty())
                return Fail(e, "the pseudo-drive has no backing file");
            std::string why;
            d->burn = TBurnDrive::Grab(d->adr, why);
            if (!d->burn)
                return Fail(e, why);
        }
        ++d->grabs;
        auto g = std::make_unique<Grab>();
        g->drive = d;
        g->callback = callback;
        g->context = context;
        *grabber = reinterpret_cast<TGrabber>(g.get());
        grabs_[*grabber] = std::move(g);
        return 0;
    }

    // The caller's handle is zeroed even when unknown. A second release through the same variable
    // then looks up 0, which is never a key, and returns. The last release drops libburn's drive,
    // but the Drive stays listed.
    void GrabberRelease(TGrabber* grabber) override
    {
        std::lock_guard lock(mutex_);
        auto it = grabs_.find(*grabber);
        *grabber = 0;
        if (it == grabs_.end())
            return;
        Drive* d = it->second->drive;
        grabs_.erase(it);
        if (--d->grabs == 0)
            d->burn.reset();
    }

    // Needs no grab. The name buffer is taken to hold 1024 bytes and receives the libburn address,
    // such as "stdio:" plus the backing file.
    std::uint8_t GetDeviceNameByDeviceAddress(std::uint8_t, std::uint8_t, std::uint8_t target, std::uint8_t,
                                              char* name) override
    {
        std::lock_guard lock(mutex_);
        auto it = byAddress_.find(target);
        if (it == byAddress_.end())
            return 1;
        SetText(name, 1024, it->second->adr);
        return 0;
    }

    // A pseudo-drive reports a fixed vendor and revision, and its product is the description's
    // name. The cache size is libburn's buffer_size multiplied by 1024 for both kinds of drive.
    std::uint8_t GetDeviceInformation(TGrabber g, char* vendor, char* product, char* revision,
                                      std::uint32_t* cacheSize) override
    {
        Drive* d = DriveOf(g);
        if (!d || !d->burn || !d->burn->Info())
            return 1;
        if (d->pseudo) {
            SetText(vendor, 1024, "Frameloom");
            SetText(product, 1024, d->desc.name);
            SetText(revision, 1024, "1.0");
        } else {
            SetText(vendor, 1024, d->burn->Info()->vendor);
            SetText(product, 1024, d->burn->Info()->product);
            SetText(revision, 1024, d->burn->Info()->revision);
        }
        if (cacheSize)
            *cacheSize = std::uint32_t(d->burn->Info()->buffer_size) * 1024;
        return 0;
    }

    // First query: reads CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM; test write; C2; -, CD-R and CD-RW writes.
    std::uint8_t GetCapabilities1(TGrabber g, bool flags[10]) override
    {
        // Pseudo-drives claim only DVD-ROM and DVD-R reads. Flag 7 is never set for any drive.
        Drive* d = DriveOf(g);
        if (!d || !d->burn || !d->burn->Info())
            return 1;
        const burn_drive_info& i = *d->burn->Info();
        std::fill(flags, flags + 10, false);
        if (d->pseudo) {
            flags[2] = flags[3] = true;
            return 0;
        }
        flags[0] = i.read_cdr;
        flags[1] = i.read_cdrw;
        flags[2] = i.read_dvdrom;
        flags[3] = i.read_dvdr;
        flags[4] = i.read_dvdram;
        flags[5] = i.write_simulate;
        flags[6] = i.c2_errors;
        flags[8] = i.write_cdr;
        flags[9] = i.write_cdrw;
        return 0;
    }

    // Second query: -, -, -, DVD-R, DVD-RAM and DVD+ or BD writes.
    std::uint8_t GetCapabilities2(TGrabber g, bool flags[6]) override
    {
        // Flags 0 to 2 always stay false. A pseudo-drive that is not a writer reports no write
        // flags at all.
        Drive* d = DriveOf(g);
        if (!d || !d->burn || !d->burn->Info())
            return 1;
        std::fill(flags, flags + 6, false);
        if (d->pseudo) {
            if (!d->desc.writer)
                return 0;
            const auto& f = d->desc.features;
            auto has = [&](int n) { return std::find(f.begin(), f.end(), n) != f.end(); };
            // The feature numbers are matched exactly as listed in the description. Any one of 23,
            // 24, 26 or 27 sets flag 5.
            flags[3] = has(18) || has(19);
            flags[4] = has(22);
            flags[5] = has(23) || has(24) || has(26) || has(27);
            if (!flags[3] && !flags[4] && !flags[5])
                flags[3] = true; // a writer that names no feature still writes
            return 0;
        }
        flags[3] = d->burn->Info()->write_dvdr;
        flags[4] = d->burn->Info()->write_dvdram;
        // libburn tells DVD+ and BD writing only through the profile list.
        for (const int p : d->burn->Profiles())
            if (p == 0x1a || p == 0x1b || p == 0x41 || p == 0x43)
                flags[5] = true;
        return 0;
    }

    // Returns 0 for an unknown handle or an ungrabbed drive. An ejected pseudo-drive or an empty
    // real drive gives 14. A real disc goes through MediaKindOfProfile into the same kind table,
    // except that profile 0 gives 0.
    std::uint8_t GetInsertedDiscType(TGrabber g) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return 0;
        if (d->pseudo)
            return d->loaded ? MediaTypeOfKind(d->desc.mediaKind) : 14;
        if (d->burn->DiscStatus() == BURN_DISC_EMPTY)
            return 14;
        const int profile = d->burn->Profile();
        return profile == 0 ? 0 : MediaTypeOfKind(MediaKindOfProfile(profile));
    }

    // A pseudo-drive is ready while loaded. A real drive is ready unless libburn sees an empty
    // tray.
    std::uint8_t TestUnitReady(TGrabber g, const TLibErr& e) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        if (d->pseudo ? !d->loaded : d->burn->DiscStatus() == BURN_DISC_EMPTY)
            return Fail(e, "medium not present");
        return 0;
    }

    // For a pseudo-disc, closed gives 2 and open gives 0 (blank), or 1 when a write-once disc's
    // backing file holds at least one block. An open DVD-RW with data therefore still reads as
    // blank.
    std::uint8_t GetDiscInformation(TGrabber g, const TLibErr& e, TDiscInformation* info) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        if (d->pseudo) {
            if (!d->loaded)
                return Fail(e, "medium not present");
            info->DiscStatus = d->open ? (BackingBlocks(*d) > 0 && !IsRewritable(*d) ? 1 : 0) : 2;
            return 0;
        }
        switch (d->burn->DiscStatus()) {
        case BURN_DISC_BLANK: info->DiscStatus = 0; return 0;
        case BURN_DISC_APPENDABLE: info->DiscStatus = 1; return 0;
        case BURN_DISC_FULL: info->DiscStatus = 2; return 0;
        default: return Fail(e, "no readable disc");
        }
    }

    // The TOC setting is accepted and ignored.
    void SetTocSetting(int) override {}

    std::uint8_t GetTOCInformation(TGrabber g, const TLibErr& e, TTocInformation* toc) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        *toc = TTocInformation{};
        if (d->pseudo) {
            if (!d->loaded)
                return Fail(e, "medium not present");
            // A 1 MiB backing file is 512 blocks, giving entries {0, 512}. NumberOfTracks counts
            // the lead-out entry as well.
            const std::int32_t blocks = BackingBlocks(*d);
            if (blocks <= 0 || (d->open && IsRewritable(*d)))
                return Fail(e, "no table of contents on a blank disc");
            // One track and the lead-out that follows it.
            toc->IsValid = true;
            toc->IsDVD = IsDvdOrBd(MediaTypeOfKind(d->desc.mediaKind));
            toc->NumberOfSessions = 1;
            toc->NumberOfTracks = 2;
            toc->Entries = {TTocEntry{0}, TTocEntry{blocks}};
            return 0;
        }
        std::vector<int> starts;
        int nsessions = 0;
        if (!d->burn->Toc(starts, nsessions))
            return Fail(e, "no table of contents");
        toc->IsValid = true;
        toc->NumberOfSessions = std::uint32_t(nsessions);
        for (const int start : starts)
            toc->Entries.push_back(TTocEntry{start});
        // The track count is the number of start entries libburn returned.
        toc->NumberOfTracks = std::uint32_t(toc->Entries.size());
        toc->IsDVD = d->burn->Profile() >= 0x10;
        return 0;
    }

    std::uint8_t GetTrackInformation(TGrabber g, const TLibErr& e, std::uint8_t track, TTrackInformation* info) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        *info = TTrackInformation{};
        // The track number is only echoed back. Every answer describes the disc as a whole.
        info->TrackNumber = track;
        if (d->pseudo) {
            if (!d->loaded)
                return Fail(e, "medium not present");
            const std::int32_t blocks = BackingBlocks(*d);
            // For an open DVD-R with 1000 blocks written: not blank, the next writable address is
            // 1000, and free space is 2295104 - 1000 = 2294104 blocks. A closed disc has no valid
            // address and no free space.
            const bool blank = d->open && (blocks == 0 || IsRewritable(*d));
            info->Blank = blank ? 1 : 0;
            info->NextWritableAddressValid = d->open ? 1 : 0;
            info->NextWritableAddress = d->open && !blank ? std::uint32_t(blocks) : 0;
            const std::int64_t capacity = CapacityBlocks(*d);
            info->FreeBlocks = d->open ? std::uint32_t(std::max<std::int64_t>(0, capacity - info->NextWritableAddress)) : 0;
            return 0;
        }
        int nwa = 0;
        const bool r = d->burn->NextWritable(nwa);
        info->Blank = d->burn->DiscStatus() == BURN_DISC_BLANK ? 1 : 0;
        info->NextWritableAddressValid = r ? 1 : 0;
        info->NextWritableAddress = r ? std::uint32_t(nwa) : 0;
        const off_t space = d->burn->AvailableSpace();
        // Available bytes are turned into 2048-byte blocks, with a negative value clipped to 0.
        info->FreeBlocks = std::uint32_t(std::max<off_t>(0, space) / 2048);
        return 0;
    }

    std::uint8_t Eject(TGrabber g, const TLibErr& e) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        if (d->pseudo) {
            // FindDevices sets loaded again from the description's kind.
            d->loaded = false; // the tray stays empty until the next scan loads it again
            return 0;
        }
        // libburn ejects on release; the drive is grabbed again so the handles stay usable.
        std::lock_guard lock(mutex_);
        // The libburn eject runs while mutex_ is held, so no grab can be created or released
        // during it.
        d->burn->Eject();
        return 0;
    }

    void Cancel(TGrabber g) override
    {
        // Holding mutex_ keeps the grab and its drive from being released while the cancel is
        // passed on. The flag stays set until the next write or erase consumes it.
        std::lock_guard lock(mutex_);
        auto it = grabs_.find(g);
        if (it == grabs_.end())
            return;
        it->second->cancel = true;
        if (it->second->drive->burn)
            it->second->drive->burn->Cancel();
    }

    std::string ReadVolumeLabel(TGrabber g) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return "";
        char pvd[2048] = {};
        if (d->pseudo) {
            const int fd = OpenBackingFile(d->desc.backingFile, O_RDONLY);
            // Sector 16 (byte 32768) holds the ISO 9660 primary volume descriptor. A backing file
            // shorter than 34816 bytes gives no label.
            const bool read = fd >= 0 && ::pread(fd, pvd, sizeof pvd, 16 * 2048) == ssize_t(sizeof pvd);
            if (fd >= 0)
                ::close(fd);
            if (!read)
                return "";
        } else {
            if (!d->burn->ReadData(16 * 2048, pvd, sizeof pvd))
                return "";
        }
        // The descriptor must have type 1 followed by "CD001". The volume identifier is the 32
        // bytes at offset 40, padded with spaces.
        if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
            return "";
        std::string label(pvd + 40, 32);
        // An all-space identifier gives npos here, and npos + 1 wraps to 0, so the label becomes
        // empty.
        label.erase(label.find_last_not_of(' ') + 1);
        return label;
    }

    std::uint8_t GetSpeeds(TGrabber g, const TLibErr& e, std::uint32_t* currentRead, std::uint32_t* maxRead,
                           std::uint32_t* currentWrite, std::uint32_t* maxWrite) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        if (d->pseudo) {
            const auto& s = d->desc.writeSpeeds;
            // A negative maximum is clipped to 0. With a maximum of 0, the largest listed speed is
            // used instead: speeds {2770, 5540} give 5540. Read speeds are reported equal to this
            // maximum.
            std::uint32_t max = std::uint32_t(std::max(0, d->desc.maxWriteSpeed));
            if (max == 0 && !s.empty())
                max = std::uint32_t(*std::max_element(s.begin(), s.end()));
            *currentRead = *maxRead = max;
            *currentWrite = d->writeSpeed ? d->writeSpeed : max;
            *maxWrite = max;
            return 0;
        }
        *currentRead = *maxRead = std::uint32_t(d->burn->ReadSpeed());
        *maxWrite = std::uint32_t(d->burn->MaxWriteSpeed());
        *currentWrite = d->writeSpeed ? d->writeSpeed : *maxWrite;
        return 0;
    }

    std::uint8_t SetSpeeds(TGrabber g, const TLibErr& e, std::uint32_t, std::uint32_t writeKBps) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        if (d->pseudo) {
            // The drive takes the fastest listed speed not above the request (else its slowest).
            std::vector<int> s = d->desc.writeSpeeds;
            std::sort(s.begin(), s.end());
            // Listed speeds {11080, 2770, 5540} and a request of 6000 give 5540, while a request
            // of 1000 gives the slowest, 2770. With no list and a maximum of 8000, a request of
            // 10000 gives 8000. With neither, the request is kept. The read speed is ignored.
            std::uint32_t took = writeKBps;
            if (!s.empty()) {
                took = std::uint32_t(s.front());
                for (int v : s)
                    if (std::uint32_t(v) <= writeKBps)
                        took = std::uint32_t(v);
            } else if (d->desc.maxWriteSpeed > 0) {
                took = std::min(took, std::uint32_t(d->desc.maxWriteSpeed));
            }
            d->writeSpeed = took;
            return 0;
        }
        d->burn->SetWriteSpeed(int(writeKBps));
        d->writeSpeed = writeKBps; // libburn does not read back what the drive took
        return 0;
    }

    std::uint8_t Blank(TGrabber g, const TLibErr& e, std::uint8_t blankMode) override
    {
        Grab* gr = GrabOf(g);
        if (!gr || !Grabbed(*gr->drive))
            return Fail(e, "no drive");
        Drive* d = gr->drive;
        if (d->pseudo) {
            if (!d->loaded)
                return Fail(e, "medium not present");
            if (!d->desc.erasable || d->desc.refuseStart)
                return Fail(e, "the disc cannot be erased");
            // Any positive failAtPercent fails the erase before the backing file is touched.
            if (d->desc.failAtPercent > 0)
                return Fail(e, "erase failed");
            // Blanking the start of the backing file is what a blank disc looks like.
            std::error_code ec;
            if (std::filesystem::exists(d->desc.backingFile, ec)) { // else nothing was written yet
                const int fd = OpenBackingFile(d->desc.backingFile, O_WRONLY);
                if (fd < 0)
                    return Fail(e, "the disc cannot be erased: " + d->desc.backingFile + " is not a regular file");
                static const char zeros[64 * 1024] = {};
                // Only the first 64 KiB are zeroed, and the file keeps its length. A file shorter
                // than that grows to 64 KiB.
                const bool wrote = ::pwrite(fd, zeros, sizeof zeros, 0) == ssize_t(sizeof zeros);
                ::close(fd);
                if (!wrote)
                    return Fail(e, "erase failed");
            }
            // Only the open state changes. A missing backing file also counts as a successful
            // erase.
            d->open = true;
            return 0;
        }
        // libburn's blanking looks at no cancel: it runs to its end, and that end is the result.
        std::string why;
        // A nonzero blank mode becomes the first Erase argument. No progress callbacks are passed
        // in.
        const TDriveOutcome outcome = d->burn->Erase(blankMode != 0, nullptr, nullptr, why);
        // A cancel that arrived during the erase is dropped. Success needs both a Done outcome and
        // a blank disc afterwards.
        gr->cancel = false;
        if (outcome != TDriveOutcome::Done || d->burn->DiscStatus() != BURN_DISC_BLANK)
            return Fail(e, why.empty() ? "erase failed" : "erase failed: " + why);
        return 0;
    }

    std::uint8_t ProbeSupportedWriteModes(TGrabber g, const TLibErr& e, bool* tao, bool* sao, bool* daoPq,
                                          bool* daoRaw) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        if (d->pseudo) {
            *tao = *sao = d->desc.writer;
            *daoPq = *daoRaw = false;
            return 0;
        }
        const burn_drive_info& i = *d->burn->Info();
        *tao = i.tao_block_types != 0;
        *sao = i.sao_block_types != 0;
        *daoPq = i.sao_block_types != 0;
        *daoRaw = i.raw_block_types != 0;
        return 0;
    }

    std::uint8_t GetBUP(TGrabber g, const TLibErr& e, bool* enabled, bool* supported) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        *enabled = true;
        *supported = true;
        return 0;
    }

    std::uint8_t SetBUP(TGrabber g, const TLibErr& e, bool) override
    {
        // Only checks that the handle is known. The drive need not be grabbed.
        return DriveOf(g) ? 0 : Fail(e, "no drive");
    }

    std::uint8_t SendOPC(TGrabber g, const TLibErr& e) override
    {
        Drive* d = DriveOf(g);
        if (!d || !Grabbed(*d))
            return Fail(e, "no drive");
        // The flag is library-wide rather than per drive. The next WriteFile on any drive consumes
        // it.
        opcPending_ = true; // libburn calibrates as part of the next write
        return 0;
    }

    // CD-Text has no place on DVD and BD media: there it is a no-op that succeeds.
    // On CD media the texts go with the next write as the disc's title and performer.
    std::uint8_t SetCDTextItem(TGrabber g, std::uint8_t, const char* text1, const char* text2, char* text,
                               std::uint32_t textSize, std::uint32_t* status) override
    {
        Grab* gr = GrabOf(g);
        if (!gr || !Grabbed(*gr->drive)) {
            SetText(text, textSize, "no drive");
            return 1;
        }
        if (status)
            *status = 0;
        // The item-type byte is ignored. Any type IsDvdOrBd rejects stores the texts, including no
        // disc (14) and unknown (0). Null texts become empty strings, and new texts replace
        // earlier ones.
        const std::uint8_t type = GetInsertedDiscType(g);
        if (!IsDvdOrBd(type)) {
            gr->cdText1 = text1 ? text1 : "";
            gr->cdText2 = text2 ? text2 : "";
        }
        return 0;
    }

    std::uint8_t TrackAtOnceFromFile(TGrabber g, const TLibErr& e, const char* path, bool testWrite) override
    {
        // The four write calls differ only in the write type given to WriteFile. Of a track list
        // only File is used, and DAO-PQ writes as SAO.
        return WriteFile(g, e, path, testWrite, BURN_WRITE_TAO);
    }
    std::uint8_t SessionAtOnceFromTrackList(TGrabber g, const TLibErr& e, const TTrackList& list, bool testWrite) override
    {
        return WriteFile(g, e, list.File.c_str(), testWrite, BURN_WRITE_SAO);
    }
    std::uint8_t DiscAtOncePQFromFile(TGrabber g, const TLibErr& e, const TTrackList& list, bool testWrite) override
    {
        return WriteFile(g, e, list.File.c_str(), testWrite, BURN_WRITE_SAO);
    }
    std::uint8_t DiscAtOnceRawPWFromFile(TGrabber g, const TLibErr& e, const TTrackList& list, bool testWrite) override
    {
        return WriteFile(g, e, list.File.c_str(), testWrite, BURN_WRITE_RAW);
    }

    // libburn closes the session with the write itself.
    std::uint8_t CloseSession(TGrabber g, const TLibErr& e) override
    {
        // Only checks that the handle is known.
        return DriveOf(g) ? 0 : Fail(e, "no drive");
    }

    // The DVD-Video file system: genisoimage lays the folder out as a DVD-Video UDF image.
    std::uint8_t DVDVideoCreate(TTreeHandle* tree, const char* folder, char* text, std::uint32_t textSize,
                                std::uint32_t* status, const char* volumeLabel) override
    {
        *tree = 0;
        if (status)
            *status = 0;
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            SetText(text, textSize, std::string("not a folder: ") + folder);
            return 1;
        }
        // mkdtemp replaces the XXXXXX in place in the string's buffer. If the temporary directory
        // cannot be found, the base path is empty and the template is relative to the working
        // directory.
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "frameloom-dvdvideo-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            SetText(text, textSize, std::string("cannot make a temporary folder: ") + std::strerror(errno));
            return 1;
        }
        auto t = std::make_unique<Tree>();
        t->folder = tmpl;
        t->iso = tmpl + "/dvdvideo.iso";
        std::vector<std::string> argv{ToolFolder() + "/genisoimage", "-quiet", "-dvd-video", "-udf",
                                      "-publisher", "Slidedisc Studio", "-p", "Slidedisc Studio"};
        if (volumeLabel && *volumeLabel) {
            argv.push_back("-V");
            argv.push_back(volumeLabel);
        }
        argv.push_back("-o");
        argv.push_back(t->iso);
        // A folder whose name starts with a dash is not taken by the tool as an option.
        argv.push_back(PlainPath(folder));
        TToolRun run(argv);
        if (!run.Run()) {
            std::string why = run.ErrorText();
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
                why.pop_back();
            // Trailing line breaks are dropped, and only the text after the last remaining line
            // break is reported. When there is no line break, rfind gives npos, npos + 1 is 0, and
            // the whole text is reported.
            SetText(text, textSize, why.empty() ? "genisoimage failed" : why.substr(why.rfind('\n') + 1));
            // On failure the temporary folder and any partial image are deleted, and the tree
            // handle stays 0.
            std::filesystem::remove_all(t->folder, ec);
            return 1;
        }
        t->size = std::filesystem::file_size(t->iso, ec);
        *tree = reinterpret_cast<TTreeHandle>(t.release());
        return 0;
    }

    std::uint64_t TreeSize(TTreeHandle tree) override
    {
        return tree ? reinterpret_cast<Tree*>(tree)->size : 0;
    }
    // The tree handle doubles as its root, which TrackAtOnceFromTree casts back to the Tree.
    std::uintptr_t TreeRoot(TTreeHandle tree) override { return tree; }
    void TreeFree(TTreeHandle tree) override
    {
        if (!tree)
            return;
        // The folder is removed first, and the Tree is deleted when t leaves scope. A null handle
        // is ignored.
        std::unique_ptr<Tree> t(reinterpret_cast<Tree*>(tree));
        std::error_code ec;
        std::filesystem::remove_all(t->folder, ec);
    }

    std::uint8_t TrackAtOnceFromTree(TGrabber g, const TLibErr& e, std::uintptr_t root, bool testWrite) override
    {
        if (!root)
            return Fail(e, "no DVD-Video tree");
        // The tree must not be freed until the write returns, since its image file is read
        // throughout.
        return WriteFile(g, e, reinterpret_cast<Tree*>(root)->iso.c_str(), testWrite, BURN_WRITE_TAO);
    }

private:
    Grab* GrabOf(TGrabber g)
    {
        // The lock covers only the lookup. The Grab is used unlocked afterwards, which holds only
        // while no other thread releases that handle.
        std::lock_guard lock(mutex_);
        auto it = grabs_.find(g);
        return it == grabs_.end() ? nullptr : it->second.get();
    }
    // Requires both a libburn drive object and libburn's own grabbed state.
    static bool Grabbed(const Drive& d) { return d.burn && d.burn->Grabbed(); }
    Drive* DriveOf(TGrabber g)
    {
        Grab* gr = GrabOf(g);
        return gr ? gr->drive : nullptr;
    }

    static std::int32_t BackingBlocks(const Drive& d)
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(d.desc.backingFile, ec);
        // Counts whole 2048-byte blocks, rounded down and capped at INT32_MAX. A 5000-byte file is
        // 2 blocks, and a missing file is 0.
        return ec ? 0 : std::int32_t(std::min<std::uintmax_t>(size / 2048, INT32_MAX));
    }
    static bool IsRewritable(const Drive& d)
    {
        const std::uint8_t t = MediaTypeOfKind(d.desc.mediaKind);
        // These types are CD-RW, DVD-RAM, DVD-RW, DVD+RW and BD-RE.
        return t == 3 || t == 6 || t == 8 || t == 9 || t == 16;
    }
    static std::int64_t CapacityBlocks(const Drive& d)
    {
        // Counted in 2048-byte blocks: 2295104 blocks are 4,700,372,992 bytes. Every type not
        // named, including DVD-ROM and no disc, gets the DVD size.
        const std::uint8_t t = MediaTypeOfKind(d.desc.mediaKind);
        if (t == 2 || t == 3)
            return 359847; // 700 MB CD
        if (t == 15 && d.desc.mediaKind == 14)
            return 12219392; // 25 GB BD-R
        if (t == 15)
            return 4173824; // 8.5 GB double layer
        if (t == 16)
            return 12219392;
        return 2295104; // 4.7 GB DVD
    }

    // Checks the pseudo-disc's state, consumes an early cancel and builds the burn source. It then
    // writes with progress reports and an abort test, maps the outcome to a code, closes a
    // write-once disc, and frees the source before the feeder.
    std::uint8_t WriteFile(TGrabber g, const TLibErr& e, const char* path, bool testWrite, enum burn_write_types type)
    {
        Grab* gr = GrabOf(g);
        if (!gr || !Grabbed(*gr->drive))
            return Fail(e, "no drive");
        Drive* d = gr->drive;
        if (d->pseudo) {
            if (!d->loaded)
                return Fail(e, "medium not present");
            if (!d->open)
                return Fail(e, "the disc is closed");
            if (d->desc.refuseStart)
                return Fail(e, "the drive refused to start the write");
            // libburn would wait in open() for good on a FIFO, so it is never handed one.
            if (const std::string problem = BackingFileProblem(d->desc.backingFile); !problem.empty())
                return Fail(e, "the disc cannot be written: " + problem);
        }
        // A cancel that came before the start consumes the flag and fails without writing.
        if (gr->cancel.exchange(false))
            return Fail(e, "write cancelled");
        // A throttled pseudo-drive gets its data through a socket fed at the given rate.
        std::unique_ptr<Feeder> feeder;
        burn_source* src = nullptr;
        if (d->pseudo && d->desc.throttleKBps > 0) {
            feeder = std::make_unique<Feeder>();
            if (!feeder->Start(path, d->desc.throttleKBps))
                return Fail(e, std::string("cannot read ") + path);
            // The source reads the socket, with the file size as the expected length.
            src = FdSource(feeder->ReadEnd(), feeder->Size());
        } else {
            src = FileSource(path);
        }
        if (!src)
            return Fail(e, std::string("cannot read ") + path);
        TLibburnTrackWrite how;
        // The pending calibration is consumed whether the write succeeds or fails.
        how.performOpc = opcPending_.exchange(false);
        how.simulate = testWrite;
        // Each write is a single closed session, which is why CloseSession has nothing to do.
        how.multi = false;
        how.fallbackWriteType = type;
        how.cdTextTitle = gr->cdText1;
        how.cdTextPerformer = gr->cdText2;
        bool failedOnPurpose = false;
        std::string why;
        const TDriveOutcome outcome = d->burn->Write(
            src, how,
            [&](TDrivePhase, int sector, int sectors) {
                if (sectors <= 0 || !gr->callback)
                    return;
                // done is clamped to total, so sector 1200 of 1000 reports 1000/1000. With
                // failAtPercent 40 and 1000 sectors, sector 400 gives 400*100/1000 = 40 and marks
                // the failure. The abort test below then stops the write.
                const std::int64_t total = sectors, done = std::min(sector, sectors);
                gr->callback(CN_CDVD_WRITE_PROGRESS, gr->context, &total, &done);
                if (d->pseudo && d->desc.failAtPercent > 0 && done * 100 / total >= d->desc.failAtPercent)
                    failedOnPurpose = true;
            },
            [&] { return failedOnPurpose || gr->cancel.load(); }, why);
        // What the drive did decides: a cancel that came too late leaves a written disc.
        std::uint8_t code = 0;
        // The flag is consumed after the write, so a late cancel does not stop the next write.
        const bool cancelled = gr->cancel.exchange(false);
        // Only a write that did not finish while a cancel was set counts as cancelled. A
        // deliberate failure is always reported as a write failure, even when a cancel also came.
        if (!failedOnPurpose && outcome != TDriveOutcome::Done && cancelled) {
            code = Fail(e, "write cancelled");
        } else if (failedOnPurpose || outcome != TDriveOutcome::Done) {
            code = Fail(e, why.empty() ? "write failed" : "write failed: " + why);
        } else if (gr->callback) {
            // A successful write always ends with one final 1/1 progress report.
            std::int64_t total = 1, done = 1;
            gr->callback(CN_CDVD_WRITE_PROGRESS, gr->context, &total, &done);
        }
        // Test writes and rewritable discs keep the disc open.
        if (code == 0 && d->pseudo && !testWrite && !IsRewritable(*d))
            d->open = false; // a write-once disc is closed after its write
        // The source is freed before the feeder, so the feeder's thread finds its reader gone or
        // its stop flag set, and the join in its destructor returns.
        FreeSource(src); // the last reference: closes the feeder's read end
        feeder.reset();
        return code;
    }

    // Guards drives_, byAddress_ and grabs_, and the grab counts and libburn handles of the
    // drives.
    std::mutex mutex_;
    bool initialized_ = false;
    std::atomic<bool> opcPending_{false};
    std::vector<std::unique_ptr<Drive>> drives_;
    // Maps the target byte of the last scan to its drive. Entries are replaced only by
    // FindDevices.
    std::map<unsigned, Drive*> byAddress_;
    // Keyed by the handle value, which is the address of the owned Grab.
    std::map<TGrabber, std::unique_ptr<Grab>> grabs_;
};

} // namespace

// The library is created on the first call. C++ function-local static initialization runs it only
// once, even with concurrent callers.
TDriveLibrary& LibburnDriveLibrary()
{
    // Never destroyed: devices still listed at exit release their grabbers through it.
    static TLibburnLibrary* library = new TLibburnLibrary;
    return *library;
}
