/*
 * Keeps the process-wide list of CD/DVD drives and carries out each drive's queries, eject and
 * cancel through whichever drive library is installed, and fans log lines out to registered sinks.
 * A search fills Devices: the library reports each probed address, and every stored CDevice opens
 * its own library handle (the grabber) when it is copied into the list. Queries reopen that handle
 * on demand, fill the error buffers through Err(), keep the library's exception code in
 * LastException and report failures as false plus a log line. GrabberLock and ProgressLock let
 * another thread cancel a job or read its progress while the job runs.
 */
#include "burn/drive_access.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

std::deque<CDevice> Devices;

// ---- drive log --------------------------------------------------------------------------

namespace {
// The mutex and sink list are function-local statics, so they are built on first use and exist
// before any log call from other static initialisers.
std::mutex& SinksMutex()
{
    static std::mutex m;
    return m;
}
std::vector<TLogImp>& LogSinks()
{
    static std::vector<TLogImp> sinks;
    return sinks;
}

// Ordinary opens pass a callback that does nothing.
void NoProgress(std::uint8_t, void*, const void*, const void*) {}

// A null text gives an empty string; longer text is cut to max characters.
std::string Cut(const char* text, size_t max)
{
    std::string s(text ? text : "");
    if (s.size() > max)
        s.resize(max);
    return s;
}

const char* YesNo(bool b) { return b ? "Yes" : "No"; }
} // namespace

// Sinks are only added or all cleared; nothing removes a single sink.
void AddLogSink(const TLogImp& sink)
{
    std::lock_guard lock(SinksMutex());
    LogSinks().push_back(sink);
}

void ClearLogSinks()
{
    std::lock_guard lock(SinksMutex());
    LogSinks().clear();
}

void LogPrint(std::uint8_t channel, std::uint8_t level, const char* format, ...)
{
    // vsnprintf truncates longer output to 4095 characters plus the terminator, so an oversized
    // line is cut rather than overflowing.
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogDispatch(channel, level, line);
}

void LogDispatch(std::uint8_t channel, std::uint8_t level, const std::string& text)
{
    // Call the sinks outside the lock: a sink may log itself.
    std::vector<TLogImp> sinks;
    {
        std::lock_guard lock(SinksMutex());
        sinks = LogSinks();
    }
    // Only sinks registered for this channel receive the line; a sink with an empty callback is
    // skipped.
    for (const TLogImp& sink : sinks)
        if (sink.Channel == channel && sink.Callback)
            sink.Callback(level, text);
}

// ---- media types ----------------------------------------------------------------------

const char* MediaTypeName(std::uint8_t t)
{
    switch (t) {
    case 0: return "Uknown";
    case 1: case 10: return "CDROM";
    case 2: case 11: return "CD-R";
    case 3: case 12: return "CD-RW";
    case 4: return "DVD-ROM";
    case 5: return "DVD-R";
    case 6: return "DVD-RAM";
    case 7: case 8: return "DVD-RW";
    case 9: return "DVD+RW";
    case 13: return "DVD+R";
    case 14: return "Empty";
    default: return "";
    }
}

bool IsCdSpeedMedia(std::uint8_t t) { return t == 2 || t == 3 || t == 11 || t == 12; }
bool IsDvdSpeedMedia(std::uint8_t t) { return (t >= 5 && t <= 9) || t == 13 || t == 15 || t == 16; }
bool IsRewritableDvd(std::uint8_t t) { return t >= 6 && t <= 9; }
bool IsWritableDvd(std::uint8_t t) { return (t >= 5 && t <= 9) || t == 13 || t == 15; }

// ---- CDevice --------------------------------------------------------------------------

CDevice::CDevice(const TProbeRecord& probe)
{
    for (int i = 0; i < 4; ++i)
        Address[i] = probe.Bytes[i + 1];
}

// Copies every data field except the grabber, the locks and the erase ticker, which each object
// keeps for itself; the atomics are copied through load() because atomics cannot be copied
// directly.
void CDevice::CopyFields(const CDevice& o)
{
    Address = o.Address;
    Capabilities = o.Capabilities;
    Vendor = o.Vendor;
    Product = o.Product;
    Revision = o.Revision;
    DeviceLetter = o.DeviceLetter;
    CacheSize = o.CacheSize;
    MediaType = o.MediaType;
    MediaSize = o.MediaSize;
    FreeSize = o.FreeSize;
    VolumeLabel = o.VolumeLabel;
    {
        // scoped_lock takes both progress mutexes without deadlocking if two objects are copied
        // into each other at the same time.
        std::scoped_lock lock(ProgressLock, o.ProgressLock);
        Progress = o.Progress;
    }
    EraseParams = o.EraseParams;
    EraseSeconds = o.EraseSeconds.load();
    State = o.State.load();
    Status = o.Status;
    std::memcpy(ExceptionText, o.ExceptionText, sizeof ExceptionText);
    std::memcpy(SenseData, o.SenseData, sizeof SenseData);
    LastException = o.LastException;
    Speeds = o.Speeds;
    BurnLabel = o.BurnLabel;
}

// The copy opens a grabber of its own for the same address. Its result is not checked: if the open
// fails the copy holds no grabber, and later queries retry through OpenOnDemand.
CDevice::CDevice(const CDevice& other)
{
    CopyFields(other);
    Grabber = 0;
    CdvdBurnerGrabberCreate(NoProgress, true);
}

CDevice& CDevice::operator=(CDevice& other)
{
    if (this == &other)
        return *this; // releasing the source would close our own grabber
    // Our old grabber is released first, then a fresh one is opened. The source's grabber is
    // released last, so the source is left without a handle afterwards.
    ReleaseGrabber();
    CopyFields(other);
    CdvdBurnerGrabberCreate(NoProgress, true);
    other.ReleaseGrabber();
    return *this;
}

CDevice::~CDevice()
{
    StopEraseTicker();
    ReleaseGrabber();
}

TLibErr CDevice::Err()
{
    // Points the library's error outputs at this device's buffers, so a failed call leaves its
    // text, status and sense bytes here for the log lines.
    return TLibErr{ExceptionText, sizeof ExceptionText, &Status, SenseData};
}

bool CDevice::CdvdBurnerGrabberCreate(TProgressCallback callback, bool plainOpen)
{
    LastException = 0;
    Status = 31;
    // If the open then fails, Grabber remains 0, so no stale handle survives a failed reopen.
    ReleaseGrabber(); // a new grabber replaces the one held
    TGrabber g = 0;
    LastException = DriveLibrary().GrabberCreate(&g, Err(), callback, this, Address[0], Address[1], Address[2],
                                                 Address[3], plainOpen);
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\n\nCDevice::CdvdBurnerGrabberCreate: StarBurn_CdvdBurnerGrabber_Create() failed, exception %ld, "
                 "status %ld, text '%s'\n",
                 (long)LastException, (long)Status, ExceptionText);
        return false;
    }
    // The new handle is published under GrabberLock, so a concurrent Cancel sees either no grabber
    // or the complete new one.
    std::lock_guard lock(GrabberLock);
    Grabber = g;
    return true;
}

void CDevice::ReleaseGrabber()
{
    std::lock_guard lock(GrabberLock);
    if (Grabber != 0) {
        DriveLibrary().GrabberRelease(&Grabber);
        Grabber = 0;
    }
}

// Reuses a held grabber; otherwise it makes a plain open with the no-op progress callback.
bool CDevice::OpenOnDemand()
{
    return Grabber != 0 || CdvdBurnerGrabberCreate(NoProgress, true);
}

void CDevice::FindASPIDevices()
{
    // Each search starts from an empty list, so a drive that has gone away disappears from it.
    Devices.clear();
    DriveLibrary().FindDevices(5, false, &CDevice::FindDeviceCallback, nullptr);
    LogPrint(0, 0, "CDevice::FindASPIDevices(): found %d devices \r\n", (int)Devices.size());
}

void CDevice::FindDeviceCallback(int reason, void*, const TProbeRecord* probe, void*)
{
    if (reason != kFindReasonDeviceFound || probe == nullptr)
        return;
    // This local object holds no grabber; only the copy made by push_back opens one, and the
    // local's destructor then has nothing to release.
    CDevice device(*probe);
    LogPrint(0, 0, "\nCDevice::FindDeviceCallback): Probing SCSI address %ld:%ld:%ld:%ld for CD/DVD device... ",
             (long)device.Address[0], (long)device.Address[1], (long)device.Address[2], (long)device.Address[3]);
    Devices.push_back(device); // the copy opens its own grabber
}

bool CDevice::TestUnitReady()
{
    Status = 31;
    LastException = 0;
    // Uses the current grabber as it is and does not reopen it; callers run OpenOnDemand first.
    LastException = DriveLibrary().TestUnitReady(Grabber, Err());
    return LastException == 0;
}

bool CDevice::RefreshDeviceLetter(std::string& letter)
{
    char name[1024] = {};
    LastException = DriveLibrary().GetDeviceNameByDeviceAddress(Address[0], Address[1], Address[2], Address[3], name);
    if (LastException != 0) {
        LogPrint(0, 3, "\n\nCDevice::RefreshDeviceLetter: StarBurn_GetDeviceNameByDeviceAddress() failed, exception %d \n",
                 (int)LastException);
        return false;
    }
    name[sizeof name - 1] = 0;
    std::string full(name);
    // The letter is the three characters that start at index 4 of the device name. For example, a
    // 10-character name yields characters 4 to 6, a 5-character name yields one character, and a
    // name of 4 or fewer characters yields an empty letter.
    letter = full.size() > 4 ? full.substr(4, 3) : std::string();
    return true;
}

bool CDevice::RefreshDeviceInfo()
{
    if (!OpenOnDemand())
        return false;
    // The buffers start zeroed and the call's result is not checked, so a failed query gives empty
    // strings instead of garbage.
    char vendor[1024] = {}, product[1024] = {}, revision[1024] = {};
    std::uint32_t cache = 0;
    DriveLibrary().GetDeviceInformation(Grabber, vendor, product, revision, &cache);
    Vendor = Cut(vendor, 1023);
    Product = Cut(product, 1023);
    Revision = Cut(revision, 1023);
    CacheSize = cache;
    LogPrint(0, 0, "OK!\nCDevice::RefreshDeviceInfo()): Found CD/DVD device '%s' '%s' '%s'\n", Vendor.c_str(),
             Product.c_str(), Revision.c_str());
    LogPrint(0, 0, "CDevice::RefreshDeviceInfo(): With %ld UCHAR(s) of cache\n", (long)CacheSize);
    std::string letter;
    // On failure the letter found by an earlier refresh is kept.
    if (RefreshDeviceLetter(letter))
        DeviceLetter = letter;
    bool first[10] = {}, second[6] = {};
    DriveLibrary().GetCapabilities1(Grabber, first);
    DriveLibrary().GetCapabilities2(Grabber, second);
    // Capability slots 0 to 9 hold the first query's flags and slots 10 to 15 hold the second
    // query's.
    for (int i = 0; i < 10; ++i)
        Capabilities[i] = first[i];
    for (int i = 0; i < 6; ++i)
        Capabilities[10 + i] = second[i];
    return true;
}

bool CDevice::RefreshMediaType()
{
    if (!OpenOnDemand())
        return false;
    MediaType = DriveLibrary().GetInsertedDiscType(Grabber);
    return true;
}

bool CDevice::RefreshVolumeLabel()
{
    // Cleared first, so no disc or a failed open leaves an empty label. The method relies on
    // MediaType from an earlier RefreshMediaType and always returns true.
    VolumeLabel.clear();
    if (MediaType == kMediaNoDisc)
        return true;
    if (OpenOnDemand())
        VolumeLabel = Cut(DriveLibrary().ReadVolumeLabel(Grabber).c_str(), 255);
    return true;
}

bool CDevice::GetTrackInfo(std::uint8_t track, TTrackInformation& info)
{
    LastException = DriveLibrary().GetTrackInformation(Grabber, Err(), track, &info);
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\n\nCDevice::GetTrackInfo: StarBurn_CdvdBurnerGrabber_GetTrackInformation() failed, exception %ld, "
                 "status %ld, text '%s'\n",
                 (long)LastException, (long)Status, ExceptionText);
        return false;
    }
    return true;
}

namespace {
void LogTrackLine(const TTrackInformation& t)
{
    LogPrint(0, 0, "\nRefreshMediaSize(): Track blank: %s, NWA valid: %s, free LBs %ld, NWA %ld, track number %ld\n",
             YesNo(t.Blank == 1), YesNo(t.NextWritableAddressValid == 1), (long)t.FreeBlocks,
             (long)t.NextWritableAddress, (long)t.TrackNumber);
}

// Start address of TOC entry i, refused when the TOC does not hold it.
bool TocAddress(const TTocInformation& toc, long i, std::int32_t& blocks)
{
    // Checks the index against both the reported track count and the entries actually present,
    // because the list can be shorter than NumberOfTracks.
    if (i < 0 || i >= (long)toc.NumberOfTracks || i >= (long)toc.Entries.size())
        return false;
    blocks = toc.Entries[i].StartAddress;
    return true;
}
} // namespace

bool CDevice::RefreshMediaSize()
{
    if (!OpenOnDemand() || !TestUnitReady()) {
        MediaSize = 0;
        return false;
    }
    const std::uint8_t type = DriveLibrary().GetInsertedDiscType(Grabber);
    TDiscInformation disc;
    LastException = DriveLibrary().GetDiscInformation(Grabber, Err(), &disc);
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\nRefreshMediaSize(): StarBurn_CdvdBurnerGrabber_GetDiscInformation() failed, exception %ld, status "
                 "%ld, text '%s'\n",
                 (long)LastException, (long)Status, ExceptionText);
        MediaSize = 0;
        return false;
    }
    DriveLibrary().SetTocSetting(1);
    TTocInformation toc;
    LastException = DriveLibrary().GetTOCInformation(Grabber, Err(), &toc);
    const bool tocUsable = LastException == 0;
    if (!tocUsable)
        LogPrint(0, 3,
                 "\n\nRefreshMediaSize(): StarBurn_CdvdBurnerGrabber_GetTOCInformation() failed, exception %ld, status "
                 "%ld, text '%s'\n",
                 (long)LastException, (long)Status, ExceptionText);
    else
        LogPrint(0, 0, "\nRefreshMediaSize(): TOC IsValid %s, IsDVD %s, NumberOfSessions: %ld, NumberOfTracks: %ld\n",
                 YesNo(toc.IsValid), YesNo(toc.IsDVD), (long)toc.NumberOfSessions, (long)toc.NumberOfTracks);
    TTrackInformation track;
    const bool trackUsable = GetTrackInfo(255, track);
    if (trackUsable)
        LogTrackLine(track);

    const long n = (long)toc.NumberOfTracks;
    std::int32_t blocks = 0;
    bool found = false;
    // Status 0 gives a size of 0. Status 1, or types 7 and 8, give 0 when the next writable
    // address is valid and 0; otherwise the size comes from a TOC start address, falling back to
    // the next writable address. Status 2 takes the last TOC entry. If none of these applies,
    // MediaSize keeps its earlier value.
    if (disc.DiscStatus == 0) {
        MediaSize = 0;
    } else if (disc.DiscStatus == 1 || type == 7 || type == 8) {
        if (trackUsable && track.NextWritableAddressValid == 1 && track.NextWritableAddress == 0) {
            MediaSize = 0;
        } else if (tocUsable && TocAddress(toc, (type == 5 || type == 13) ? n - 2 : n - 1, blocks)) {
            found = true;
        } else if (trackUsable) {
            blocks = (std::int32_t)track.NextWritableAddress;
            found = true;
        }
    } else if (disc.DiscStatus == 2 && tocUsable && TocAddress(toc, n - 1, blocks)) {
        found = true;
    }
    if (found)
        MediaSize = blocks * 2048.0;
    return true;
}

bool CDevice::RefreshFreeSize()
{
    TTrackInformation track;
    if (!OpenOnDemand() || !GetTrackInfo(255, track)) {
        FreeSize = 0;
        return false;
    }
    // For example, 359844 free blocks become 736960512 bytes.
    FreeSize = track.FreeBlocks * 2048.0;
    return true;
}

bool CDevice::IsDiscBlank()
{
    if (!OpenOnDemand())
        return false;
    TDiscInformation disc;
    LastException = DriveLibrary().GetDiscInformation(Grabber, Err(), &disc);
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\nCDevice::IsDiscBlank(): StarBurn_CdvdBurnerGrabber_GetDiscInformation() failed, exception %ld, "
                 "status %ld, text '%s'\n",
                 (long)LastException, (long)Status, ExceptionText);
        return false;
    }
    TTrackInformation track;
    const bool trackRead = GetTrackInfo(255, track);
    if (trackRead)
        LogTrackLine(track);
    // A disc counts as blank under the same test that gives RefreshMediaSize a size of 0: an empty
    // status, or a valid next writable address of 0.
    return disc.DiscStatus == 0 ||
           (trackRead && track.NextWritableAddressValid == 1 && track.NextWritableAddress == 0);
}

bool CDevice::Refresh()
{
    if (!OpenOnDemand())
        return false;
    TTrackInformation track;
    GetTrackInfo(255, track);
    // Media type comes first because RefreshVolumeLabel reads it. The chain stops at the first
    // step that fails, and the track query above is not checked.
    return RefreshMediaType() && RefreshVolumeLabel() && RefreshMediaSize() && RefreshFreeSize();
}

bool CDevice::Eject()
{
    if (!OpenOnDemand())
        return false;
    State = StateEjecting;
    LastException = DriveLibrary().Eject(Grabber, Err());
    State = StateIdle;
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\n\nCDevice::Eject()): StarBurn_CdvdBurnerGrabber_Eject() failed, exception %ld, status %ld, text "
                 "'%s'\n",
                 (long)LastException, (long)Status, ExceptionText);
        // Channel 1 carries the short message meant for the user; the technical detail went to
        // channel 0 above.
        LogPrint(1, 3, "Ejecting Error!");
        return false;
    }
    LogPrint(1, 0, "Eject");
    return true;
}

void CDevice::Cancel()
{
    // Kept even while no grabber is open (a job re-opens the drive before it writes): the job
    // checks the state before it writes or erases.
    State = StateCancelled;
    // Holding the lock keeps the grabber from being released between the check and the library's
    // cancel call.
    std::lock_guard lock(GrabberLock);
    if (Grabber != 0)
        DriveLibrary().Cancel(Grabber);
}

void CDevice::ClearCancel()
{
    std::uint8_t expected = StateCancelled;
    // The exchange resets only a cancelled state, so a Writing or Erasing state that a job has
    // already set is left alone.
    State.compare_exchange_strong(expected, StateIdle);
}

void CDevice::SetProgress(int percent)
{
    std::lock_guard lock(ProgressLock);
    Progress = percent;
}

int CDevice::GetProgress() const
{
    std::lock_guard lock(ProgressLock);
    return Progress;
}

void CDevice::SetBurnLabel(const std::string& text)
{
    // Limited to 1023 characters, like the other text fields.
    BurnLabel = Cut(text.c_str(), 1023);
}

// ---- library choice -------------------------------------------------------------------

namespace {
// Atomic, so a test can install a library while other threads read it through DriveLibrary().
std::atomic<TDriveLibrary*> g_library{nullptr};
}

TDriveLibrary& DriveLibrary()
{
    TDriveLibrary* lib = g_library.load();
    // A null pointer means no library is installed, so the libburn adapter is used.
    return lib ? *lib : LibburnDriveLibrary();
}

void SetDriveLibrary(TDriveLibrary* library)
{
    g_library = library;
}
