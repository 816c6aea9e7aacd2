/*
 * Installs itself as the process's drive library for its lifetime and answers every call from the
 * FakeDrive records in drives, which tests fill before or while the code under test runs.
 * GrabberCreate hands out handles that map to a drive index, a progress callback and its context,
 * and most later calls find their drive through that handle. Each operation records its name
 * through Note and then fails only when the drive's codes map holds a nonzero code for that name.
 * Fail writes the text and status 2 into the caller's error record. LogCapture replaces the log
 * sinks with two that collect each channel's lines and levels.
 */
#pragma once
// A scripted drive library for the tests: drives that cannot exist here, with the answers each
// test sets (codes, disc status, TOC, track information, speeds, progress during a write).
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "burn/drive_access.h"
#include "burn/drive_library.h"

namespace fltest {

// Held by value in FakeDriveLibrary::drives; calls reach it by index through D, so a test can
// change a field between calls and the next call sees the new value.
struct FakeDrive {
    std::string vendor = "VENDOR", product = "PRODUCT", revision = "1.0";
    std::string deviceName = "\\\\.\\E:";
    bool writer = true;                 // sets capability 13
    std::uint8_t mediaType = 5;
    std::uint8_t discStatus = 0;
    TTocInformation toc;
    TTrackInformation track;
    std::string volumeLabel;
    // Speeds: what the drive takes for a request, and its maximum.
    std::function<std::uint32_t(std::uint32_t)> takes = [](std::uint32_t kbps) { return kbps; };
    std::uint32_t maxWrite = 22160;
    bool tao = true, sao = true, daoPq = true, daoRaw = true;
    // Progress callbacks made during a write: (code, value 1, value 2).
    std::vector<std::tuple<std::uint8_t, std::int64_t, std::int64_t>> progress;
    bool blockWriteUntilCancel = false; // the write returns only when cancelled
    int blankMillis = 0;                // how long a blank takes
    int writeMillis = 0;                // how long a write takes
    // Exception codes by operation name ("create", "unitReady", "discInfo", "toc", "track", "eject",
    // "getSpeeds", "setSpeeds", "blank", "probe", "getBup", "setBup", "opc", "cdText", "write",
    // "close", "dvdCreate", "deviceName"); missing names succeed.
    std::map<std::string, std::uint8_t> codes;
};

class FakeDriveLibrary final : public TDriveLibrary {
public:
    FakeDriveLibrary() { SetDriveLibrary(this); }
    ~FakeDriveLibrary() override
    {
        Devices.clear();
        SetDriveLibrary(nullptr);
    }

    std::vector<FakeDrive> drives;
    std::vector<std::string> calls; // operation names in call order
    // Goes up on each successful GrabberCreate and down only when GrabberRelease erases a known
    // handle, so releasing the same or a zero handle twice leaves it unchanged.
    std::atomic<int> openGrabbers{0};
    std::atomic<bool> writeStarted{false};
    // Note calls this after releasing the mutex, so the hook may call back into the library,
    // Cancel for one, without deadlocking.
    std::function<void(const std::string& op)> onCall; // runs on the calling thread

    // Returns a copy taken under the lock, so Count can walk it while other threads keep recording
    // calls.
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(m_);
        return calls;
    }
    int Count(const std::string& op)
    {
        int n = 0;
        for (const auto& c : Calls())
            n += c == op;
        return n;
    }

    // Reports one found device per drive, with the drive's index in drives placed in Bytes[3];
    // with two drives the records carry 0 and 1.
    void FindDevices(int, bool, TFindCallback cb, void* ctx) override
    {
        Note("find");
        for (size_t i = 0; i < drives.size(); ++i) {
            TProbeRecord p;
            p.Bytes[1] = 1;
            p.Bytes[2] = 0;
            p.Bytes[3] = std::uint8_t(i);
            p.Bytes[4] = 0;
            cb(kFindReasonDeviceFound, nullptr, &p, nullptr);
        }
        TProbeRecord other;
        cb(3, nullptr, &other, nullptr); // other reasons are ignored
    }
    // The call is recorded as "create" or "createForBurn", but the failure code is looked up under
    // "create" in both cases. Handles start at 1 and grow, so 0, which GrabberRelease writes back,
    // never names a grabber.
    std::uint8_t GrabberCreate(TGrabber* g, const TLibErr& e, TProgressCallback cb, void* ctx, std::uint8_t,
                               std::uint8_t, std::uint8_t target, std::uint8_t, bool plainOpen) override
    {
        Note(plainOpen ? "create" : "createForBurn");
        if (target >= drives.size())
            return Fail(e, "no such drive");
        if (auto c = Code(target, "create"))
            return Fail(e, "cannot open", c);
        std::lock_guard lock(m_);
        const TGrabber h = ++nextHandle_;
        grabbers_[h] = {target, cb, ctx};
        *g = h;
        ++openGrabbers;
        return 0;
    }
    void GrabberRelease(TGrabber* g) override
    {
        std::lock_guard lock(m_);
        if (grabbers_.erase(*g))
            --openGrabbers;
        *g = 0;
    }
    // An out-of-range drive returns 1 and leaves name untouched; the copy assumes a buffer of at
    // least 1024 bytes.
    std::uint8_t GetDeviceNameByDeviceAddress(std::uint8_t, std::uint8_t, std::uint8_t t, std::uint8_t, char* name) override
    {
        if (t >= drives.size())
            return 1;
        if (auto c = Code(t, "deviceName"))
            return c;
        std::snprintf(name, 1024, "%s", drives[t].deviceName.c_str());
        return 0;
    }
    // The three strings assume 1024-byte buffers; the cache size is 2048 * 1024 = 2097152.
    std::uint8_t GetDeviceInformation(TGrabber g, char* v, char* p, char* r, std::uint32_t* cache) override
    {
        FakeDrive& d = D(g);
        std::snprintf(v, 1024, "%s", d.vendor.c_str());
        std::snprintf(p, 1024, "%s", d.product.c_str());
        std::snprintf(r, 1024, "%s", d.revision.c_str());
        *cache = 2048 * 1024;
        return 0;
    }
    // Only flag 2 is set; every other flag is false.
    std::uint8_t GetCapabilities1(TGrabber, bool flags[10]) override
    {
        std::fill(flags, flags + 10, false);
        flags[2] = true;
        return 0;
    }
    std::uint8_t GetCapabilities2(TGrabber g, bool flags[6]) override
    {
        std::fill(flags, flags + 6, false);
        flags[3] = D(g).writer;
        return 0;
    }
    std::uint8_t GetInsertedDiscType(TGrabber g) override { return D(g).mediaType; }
    std::uint8_t TestUnitReady(TGrabber g, const TLibErr& e) override { return Op(g, e, "unitReady"); }
    std::uint8_t GetDiscInformation(TGrabber g, const TLibErr& e, TDiscInformation* i) override
    {
        if (auto c = Op(g, e, "discInfo"))
            return c;
        i->DiscStatus = D(g).discStatus;
        return 0;
    }
    void SetTocSetting(int) override { Note("tocSetting"); }
    std::uint8_t GetTOCInformation(TGrabber g, const TLibErr& e, TTocInformation* t) override
    {
        if (auto c = Op(g, e, "toc"))
            return c;
        *t = D(g).toc;
        return 0;
    }
    std::uint8_t GetTrackInformation(TGrabber g, const TLibErr& e, std::uint8_t, TTrackInformation* t) override
    {
        if (auto c = Op(g, e, "track"))
            return c;
        *t = D(g).track;
        return 0;
    }
    std::uint8_t Eject(TGrabber g, const TLibErr& e) override { return Op(g, e, "eject"); }
    // cancelled_ is never reset in this class, so after one Cancel every later write set to block
    // until cancelled returns at once.
    void Cancel(TGrabber) override
    {
        Note("cancel");
        {
            std::lock_guard lock(m_);
            cancelled_ = true;
        }
        cv_.notify_all();
    }
    std::string ReadVolumeLabel(TGrabber g) override
    {
        Note("volumeLabel");
        return D(g).volumeLabel;
    }
    // The current write speed is whatever the drive took on the last successful SetSpeeds, and 0
    // before one.
    std::uint8_t GetSpeeds(TGrabber g, const TLibErr& e, std::uint32_t* cr, std::uint32_t* mr, std::uint32_t* cw,
                           std::uint32_t* mw) override
    {
        if (auto c = Op(g, e, "getSpeeds"))
            return c;
        *cr = *mr = 0;
        *cw = current_;
        *mw = D(g).maxWrite;
        return 0;
    }
    // The request is recorded before the failure check, so requests also lists speeds whose
    // SetSpeeds failed. With takes capping at 10000, a request of 22160 records 22160 and sets the
    // current speed to 10000.
    std::uint8_t SetSpeeds(TGrabber g, const TLibErr& e, std::uint32_t read, std::uint32_t write) override
    {
        {
            std::lock_guard lock(m_);
            requests.push_back(write);
        }
        if (auto c = Op(g, e, "setSpeeds"))
            return c;
        current_ = D(g).takes(write);
        return 0;
    }
    std::vector<std::uint32_t> requests;

    // The mode is recorded and the delay spent before the failure code is checked, so a failing
    // blank still sets blankMode and still takes blankMillis.
    std::uint8_t Blank(TGrabber g, const TLibErr& e, std::uint8_t mode) override
    {
        blankMode = mode;
        std::this_thread::sleep_for(std::chrono::milliseconds(D(g).blankMillis));
        return Op(g, e, "blank");
    }
    int blankMode = -1;
    std::uint8_t ProbeSupportedWriteModes(TGrabber g, const TLibErr& e, bool* a, bool* b, bool* c, bool* d) override
    {
        if (auto code = Op(g, e, "probe"))
            return code;
        *a = D(g).tao;
        *b = D(g).sao;
        *c = D(g).daoPq;
        *d = D(g).daoRaw;
        return 0;
    }
    // Both flags are set to true even when "getBup" is made to fail.
    std::uint8_t GetBUP(TGrabber g, const TLibErr& e, bool* en, bool* sup) override
    {
        *en = *sup = true;
        return Op(g, e, "getBup");
    }
    std::uint8_t SetBUP(TGrabber g, const TLibErr& e, bool) override { return Op(g, e, "setBup"); }
    std::uint8_t SendOPC(TGrabber g, const TLibErr& e) override { return Op(g, e, "opc"); }
    // Builds its own error record on the caller's text buffer with no status pointer, so a failure
    // writes its text there and sets no status.
    std::uint8_t SetCDTextItem(TGrabber g, std::uint8_t, const char* t1, const char* t2, char* text, std::uint32_t size,
                               std::uint32_t*) override
    {
        cdText = std::string(t1) + "|" + t2;
        TLibErr e{text, size, nullptr, nullptr};
        return Op(g, e, "cdText");
    }
    std::string cdText;
    std::uint8_t TrackAtOnceFromFile(TGrabber g, const TLibErr& e, const char* path, bool test) override
    {
        written = path;
        return Write(g, e, "writeTao", test);
    }
    std::uint8_t SessionAtOnceFromTrackList(TGrabber g, const TLibErr& e, const TTrackList& l, bool test) override
    {
        written = l.File;
        return Write(g, e, "writeSao", test);
    }
    std::uint8_t DiscAtOncePQFromFile(TGrabber g, const TLibErr& e, const TTrackList& l, bool test) override
    {
        written = l.File;
        return Write(g, e, "writeDaoPq", test);
    }
    std::uint8_t DiscAtOnceRawPWFromFile(TGrabber g, const TLibErr& e, const TTrackList& l, bool test) override
    {
        written = l.File;
        return Write(g, e, "writeDaoRaw", test);
    }
    std::string written;
    std::uint8_t CloseSession(TGrabber g, const TLibErr& e) override { return Op(g, e, "close"); }
    // The failure code comes from drives[0] whichever drive is in use. On success the tree handle
    // is 77 and openTrees counts trees not yet freed.
    std::uint8_t DVDVideoCreate(TTreeHandle* tree, const char* folder, char* text, std::uint32_t size,
                                std::uint32_t* status, const char* label) override
    {
        *status = 0;
        Note("dvdCreate");
        treeFolder = folder;
        treeLabel = label;
        if (!drives.empty() && drives[0].codes.count("dvdCreate")) {
            std::snprintf(text, size, "%s", "cannot read folder");
            return drives[0].codes["dvdCreate"];
        }
        *tree = 77;
        ++openTrees;
        return 0;
    }
    std::string treeFolder, treeLabel;
    int openTrees = 0;
    std::uint64_t TreeSize(TTreeHandle) override { return 4096; }
    // The root is the handle value itself.
    std::uintptr_t TreeRoot(TTreeHandle t) override { return t; }
    void TreeFree(TTreeHandle) override { --openTrees; }
    std::uint8_t TrackAtOnceFromTree(TGrabber g, const TLibErr& e, std::uintptr_t, bool test) override
    {
        return Write(g, e, "writeTree", test);
    }

private:
    struct GrabRec {
        std::uint8_t drive;
        TProgressCallback cb;
        void* ctx;
    };
    void Note(const std::string& op)
    {
        {
            std::lock_guard lock(m_);
            calls.push_back(op);
        }
        if (onCall)
            onCall(op);
    }
    // An unknown handle yields drive 0 with no callback, so calls on it act on the first drive.
    GrabRec Rec(TGrabber g)
    {
        std::lock_guard lock(m_);
        auto it = grabbers_.find(g);
        return it == grabbers_.end() ? GrabRec{0, nullptr, nullptr} : it->second;
    }
    FakeDrive& D(TGrabber g) { return drives.at(Rec(g).drive); }
    // A missing name, or a code set to 0, means success.
    std::uint8_t Code(size_t drive, const std::string& op)
    {
        auto& c = drives[drive].codes;
        auto it = c.find(op);
        return it == c.end() ? 0 : it->second;
    }
    // Status 2 marks the failure; the returned code defaults to 1.
    static std::uint8_t Fail(const TLibErr& e, const char* text, std::uint8_t code = 1)
    {
        if (e.Text)
            std::snprintf(e.Text, e.TextSize, "%s", text);
        if (e.Status)
            *e.Status = 2;
        return code;
    }
    std::uint8_t Op(TGrabber g, const TLibErr& e, const std::string& op)
    {
        Note(op);
        if (auto c = Code(Rec(g).drive, op))
            return Fail(e, (op + " failed").c_str(), c);
        return 0;
    }
    // The recorded name gets "(test)" appended for a test write, for example "writeTao(test)".
    // writeStarted is set before the progress callbacks, so a waiting test sees the write begin
    // before any progress arrives.
    std::uint8_t Write(TGrabber g, const TLibErr& e, const std::string& op, bool test)
    {
        Note(op + (test ? "(test)" : ""));
        const GrabRec r = Rec(g);
        FakeDrive& d = drives.at(r.drive);
        writeStarted = true;
        // Each tuple is copied, and the callback gets pointers to those copies, so the callback
        // cannot change the drive's script.
        for (auto [code, v1, v2] : d.progress)
            if (r.cb)
                r.cb(code, r.ctx, &v1, &v2);
        std::this_thread::sleep_for(std::chrono::milliseconds(d.writeMillis));
        // A blocked write returns code 2 with "cancelled" and never checks the "write" code.
        if (d.blockWriteUntilCancel) {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return cancelled_; });
            return Fail(e, "cancelled", 2);
        }
        // One "write" code covers every write method, tree writes included.
        if (auto c = Code(r.drive, "write"))
            return Fail(e, "write failed", c);
        return 0;
    }

    // Guards calls, requests, grabbers_, nextHandle_ and cancelled_; the condition variable waits
    // on it for cancelled_.
    std::mutex m_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    TGrabber nextHandle_ = 0;
    std::map<TGrabber, GrabRec> grabbers_;
    std::atomic<std::uint32_t> current_{0};
};

// Collects the drive log's lines per channel while it lives.
class LogCapture {
public:
    // Removes every existing sink first, then adds one sink for channel 0 and one for channel 1.
    // Each sink captures this, and the destructor clears all sinks again, including any added by
    // others in the meantime.
    LogCapture()
    {
        ClearLogSinks();
        for (std::uint8_t ch : {0, 1})
            AddLogSink(TLogImp{[this, ch](std::uint8_t level, const std::string& text) {
                                   std::lock_guard lock(m_);
                                   lines_[ch].push_back(text);
                                   levels_[ch].push_back(level);
                               },
                               ch});
    }
    ~LogCapture() { ClearLogSinks(); }
    std::vector<std::string> Lines(int channel)
    {
        std::lock_guard lock(m_);
        return lines_[channel];
    }
    std::vector<int> Levels(int channel)
    {
        std::lock_guard lock(m_);
        return levels_[channel];
    }
    // Has needs a line equal to the text, while Contains accepts any line holding part as a
    // substring.
    bool Has(int channel, const std::string& text)
    {
        for (const auto& l : Lines(channel))
            if (l == text)
                return true;
        return false;
    }
    bool Contains(int channel, const std::string& part)
    {
        for (const auto& l : Lines(channel))
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard lock(m_);
        lines_[0].clear();
        lines_[1].clear();
        levels_[0].clear();
        levels_[1].clear();
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_[2];
    std::vector<int> levels_[2];
};

} // namespace fltest
