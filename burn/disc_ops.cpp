// Erasing and burning through the drive library: each job walks a fixed sequence of library
// steps, reports each step on the drive log and keeps Progress and State current for watchers.
#include "burn/disc_ops.h"

#include <chrono>
#include <cstring>

#include "burn/drive_access.h"

namespace {
const char* YesNo(bool b) { return b ? "Yes" : "No"; }

// Frees the DVD-Video tree whichever way the burn ends.
struct TreeGuard {
    // Zero means no tree was created. DVDVideoCreate fills the handle, and the destructor frees it
    // on every return from BurnDVDVideo, early failures included.
    TTreeHandle tree = 0;
    ~TreeGuard()
    {
        if (tree != 0)
            DriveLibrary().TreeFree(tree);
    }
};
} // namespace

// ---- erase ------------------------------------------------------------------------------

void CDevice::EraseProgressThread(CDevice* device)
{
    // Runs on eraseTicker_ during a blank and reports a linear estimate of progress, one tick per
    // second, from EraseSeconds. With 4 seconds the ticks set 25, 50, 75 and 100; with 0 the loop
    // never runs and progress stays 0, which also keeps the division below from seeing zero.
    device->SetProgress(0);
    const std::uint32_t seconds = device->EraseSeconds.load();
    for (std::uint32_t i = 0; i < seconds; ++i) {
        {
            std::unique_lock lock(device->tickerMutex_);
            // Waits up to a second but wakes at once when StopEraseTicker sets tickerStop_. The
            // predicate is checked under tickerMutex_, so a stop set before the wait begins is not
            // missed.
            if (device->tickerWake_.wait_for(lock, std::chrono::milliseconds(1000), [&] { return device->tickerStop_; }))
                return; // stopped between ticks, never while holding ProgressLock
        }
        // The product is taken in 64 bits, so a large count cannot overflow before the division.
        device->SetProgress(int((std::uint64_t(i) + 1) * 100 / seconds));
    }
}

void CDevice::StopEraseTicker()
{
    // There is nothing to stop when no ticker was started or it has already been joined.
    if (!eraseTicker_.joinable())
        return;
    {
        std::lock_guard lock(tickerMutex_);
        // Set under tickerMutex_, so the waiting ticker sees it either before it sleeps or when it
        // wakes.
        tickerStop_ = true;
    }
    tickerWake_.notify_all();
    // Joined so the thread is gone before Erase clears tickerStop_ or replaces eraseTicker_.
    eraseTicker_.join();
}

// Estimates how many seconds a blank takes, for the erase ticker. It returns 0, meaning no
// estimate, after a failed open, unit-ready check or speed step, for a zero speed, and for a media
// type outside the listed ones.
std::uint32_t CDevice::GetTotalTimeErasing(TEraseOptions& options)
{
    if (!OpenOnDemand())
        return 0;
    LastException = DriveLibrary().TestUnitReady(Grabber, Err());
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\nCDevice::GetTotalTimeErasing(): StarBurn_CdvdBurnerGrabber_TestUnitReady() failed, exception %ld, "
                 "status %ld, text '%s'\n",
                 (long)LastException, (long)Status, ExceptionText);
        return 0;
    }
    if (!SetSpeed(options.Speed))
        return 0;
    const std::uint32_t kbps = options.Speed.KBps;
    if (kbps == 0)
        return 0;
    // Summed in signed 64 bits, then divided by 1024.
    const std::uint64_t size = std::uint64_t(std::int64_t(MediaSize + FreeSize)) / 1024;
    const std::uint8_t mode = std::uint8_t(options.BlankMode & 0xFF);
    std::uint64_t numerator = 0;
    // For MediaType 3 or 12, a nonzero mode gives the fixed 51200 and mode 0 adds size; for
    // rewritable DVDs it is the other way round. Example: a rewritable DVD, mode 0, at 1385 KBps
    // gives 716800 / 1385 = 517 seconds.
    if (MediaType == 3 || MediaType == 12)
        numerator = mode != 0 ? 51200 : size + 51200;
    else if (IsRewritableDvd(MediaType))
        numerator = mode == 0 ? 716800 : size + 716800;
    else
        return 0;
    // Only the low 32 bits of the numerator are divided; kbps is known to be nonzero here.
    return std::uint32_t(numerator & 0xFFFFFFFFu) / kbps;
}

// Shared by erase and both burns. It logs the step on both outputs, and on failure also the
// library's exception, status and text; op prefixes the detailed lines.
bool CDevice::UnitReadyStep(const char* op, const char* readyText)
{
    LogPrint(0, 0, "\n%s: Testing unit ready... ", op);
    LogPrint(1, 0, "Testing unit ready...");
    if (!TestUnitReady()) {
        LogPrint(0, 3, "\n\n%s: StarBurn_CdvdBurnerGrabber_TestUnitReady() failed, exception %ld, status %ld, text '%s'\n",
                 op, (long)LastException, (long)Status, ExceptionText);
        LogPrint(1, 3, "Unit is not ready!");
        return false;
    }
    LogPrint(1, 0, "%s", readyText);
    return true;
}

// A failed speed change is logged but does not stop the job, so the step returns nothing.
void CDevice::SpeedStep(const char* op, TSpeed& speed)
{
    LogPrint(0, 0, "\n%s: Setting speed %s (%ld KBps)... ", op, speed.Name, (long)speed.KBps);
    LogPrint(1, 0, "Setting speed %s (%ld KBps)... ", speed.Name, (long)speed.KBps);
    if (!SetSpeed(speed)) {
        LogPrint(0, 3, "\n\n%s: StarBurn_CdvdBurnerGrabber_SetSpeeds() failed, exception %ld, status %ld, text '%s'\n", op,
                 (long)LastException, (long)Status, ExceptionText);
        LogPrint(1, 3, "Setting speed failed!");
        return;
    }
    LogPrint(1, 0, "Setting speed %s (%ld KBps) successfully!", speed.Name, (long)speed.KBps);
}

// Stores the options in EraseParams, then opens the drive, checks that it is ready, sets the speed
// and blanks. The ticker thread feeds Progress while the blocking Blank call runs.
bool CDevice::Erase(const TEraseOptions& options)
{
    static const char* op = "CDevice::Erase()";
    LogPrint(1, 0, "Srarted.");
    EraseParams = options;
    if (!OpenOnDemand())
        return false;
    if (!UnitReadyStep(op, "Unit ready."))
        return false;
    SpeedStep(op, EraseParams.Speed);
    LogPrint(0, 0, "\n%s: Erasing... ", op);
    LogPrint(1, 0, "Erasing...");
    // exchange both marks the erase as running and reads whatever state was stored before; a
    // cancel stored earlier ends the job here with false.
    if (State.exchange(StateErasing) == StateCancelled) {
        State = StateIdle; // cancelled before the blank began
        return false;
    }
    // The estimate sets the speed again before it reads KBps.
    EraseSeconds = GetTotalTimeErasing(EraseParams);
    // Ends a ticker left over from an earlier erase before tickerStop_ is cleared and the thread
    // is replaced; assigning to a joinable std::thread would terminate the program.
    StopEraseTicker();
    tickerStop_ = false;
    eraseTicker_ = std::thread(&CDevice::EraseProgressThread, this);

    // Blocks until the blank ends; only the low byte of BlankMode is passed.
    LastException = DriveLibrary().Blank(Grabber, Err(), std::uint8_t(EraseParams.BlankMode & 0xFF));

    // The ticker is stopped before the result is judged, so it cannot overwrite the final
    // progress.
    StopEraseTicker();
    // State goes back to idle whether the blank succeeded or failed.
    State = StateIdle;
    if (LastException != 0) {
        LogPrint(0, 3, "\n\n%s: StarBurn_CdvdBurnerGrabber_Blank() failed, exception %ld, status %ld, text '%s'\n", op,
                 (long)LastException, (long)Status, ExceptionText);
        return false;
    }
    // Progress reaches 100 only on success; the ticker may have stopped short of it.
    SetProgress(100);
    LogPrint(1, 0, "Erasing Complete");
    return true;
}

// ---- shared burn steps ----------------------------------------------------------------

bool CDevice::ProbeWriteModes(const char* op, bool& tao, bool& sao, bool& daoPq, bool& daoRaw)
{
    LogPrint(0, 0, "\n%s: Probing supported write modes... ", op);
    LogPrint(1, 0, "Probing supported write modes...");
    // Returns false only when this library call fails; the four flags tell the caller which write
    // modes the drive offers.
    LastException = DriveLibrary().ProbeSupportedWriteModes(Grabber, Err(), &tao, &sao, &daoPq, &daoRaw);
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\n\n%s: StarBurn_CdvdBurnerGrabber_ProbeSupportedWriteModes() failed, exception %ld, status %ld, "
                 "text '%s'\n",
                 op, (long)LastException, (long)Status, ExceptionText);
        LogPrint(1, 3, "Probing supported write modes Error!");
        return false;
    }
    LogPrint(0, 0, "OK!\n%s: Track-At-Once: %s, Session-At-Once: %s, Disc-At-Once PQ: %s, Disc-At-Once raw P-W: %s\n",
             op, YesNo(tao), YesNo(sao), YesNo(daoPq), YesNo(daoRaw));
    return true;
}

bool CDevice::BupStep(const char* op)
{
    LogPrint(0, 0, "\n%s: Getting BUP (Buffer Underrun Protection) support... ", op);
    LogPrint(1, 0, "Getting BUP (Buffer Underrun Protection) support...");
    bool enabled = false, supported = false;
    // Only reading the BUP state can fail this step. A failed enable below is logged and the step
    // still returns true.
    LastException = DriveLibrary().GetBUP(Grabber, Err(), &enabled, &supported);
    if (LastException != 0) {
        LogPrint(0, 3, "\n\n%s: StarBurn_CdvdBurnerGrabber_GetBUP() failed, exception %ld, status %ld, text '%s'\n", op,
                 (long)LastException, (long)Status, ExceptionText);
        LogPrint(1, 3, "Getting BUP failed!");
        return false;
    }
    LogPrint(1, 0, "Getting BUP successfully!");
    LogPrint(0, 0, "\n%s: Enabling BUP (Buffer Underrun Protection)... ", op);
    LogPrint(1, 0, "Enabling BUP (Buffer Underrun Protection)...");
    LastException = DriveLibrary().SetBUP(Grabber, Err(), true);
    if (LastException != 0) {
        // Logged at level 2 with a plain short line here, not at the level 3 used for failures
        // that end the job.
        LogPrint(0, 2, "\n\n%s: StarBurn_CdvdBurnerGrabber_SetBUP() failed, exception %ld, status %ld, text '%s'\n", op,
                 (long)LastException, (long)Status, ExceptionText);
        LogPrint(1, 0, "Enabling BUP failed!");
    } else {
        LogPrint(1, 0, "Enabling BUP successfully!");
    }
    return true;
}

void CDevice::OpcStep(const char* op)
{
    LogPrint(0, 0, "\n%s: Sending OPC (Optimum Power Calibration)... ", op);
    LogPrint(1, 0, "Sending OPC (Optimum Power Calibration)...");
    // Runs only when the options ask for OPC; a failure is logged and the burn goes on.
    LastException = DriveLibrary().SendOPC(Grabber, Err());
    if (LastException != 0) {
        LogPrint(0, 3, "\n\n%s: StarBurn_CdvdBurnerGrabber_SendOPC() failed, exception %ld, status %ld, text '%s'\n", op,
                 (long)LastException, (long)Status, ExceptionText);
        LogPrint(1, 3, "Sending OPC Error!");
        return;
    }
    LogPrint(1, 0, "Sending OPC successfully.");
}

// ---- image burn ---------------------------------------------------------------------------

bool CDevice::BurnDiscFromImage(TBurnOptions& options, const std::string& imagePath, const std::string& cdText1,
                                const std::string& cdText2)
{
    static const char* op = "CDevice::BurnDiscFromImage()";
    LogPrint(1, 0, "Started");
    // The grabber is created with BurnCallback, so write progress reaches HandleBurnCallback with
    // dvdVideo false.
    if (!CdvdBurnerGrabberCreate(&CDevice::BurnCallback, false)) {
        LogPrint(1, 3, "Started Error!");
        return false;
    }
    bool tao = false, sao = false, daoPq = false, daoRaw = false;
    if (!ProbeWriteModes(op, tao, sao, daoPq, daoRaw))
        return false;
    LogPrint(1, 0, "Check is supported selected mode for burning");
    const char* unsupported = nullptr;
    // WriteMode 0 to 3 must be offered by the drive. Any other value passes this check and ends
    // the job later, at the default of the write switch.
    switch (options.WriteMode) {
    case 0: if (!tao) unsupported = "Mode Track-At-Once is unsupported!!!"; break;
    case 1: if (!sao) unsupported = "Mode Session-At-Once is unsupported!!!"; break;
    case 2: if (!daoPq) unsupported = "Disc-At-Once PQ not supported!"; break;
    case 3: if (!daoRaw) unsupported = "Disc-At-Once raw P-W  not supported!"; break;
    default: break;
    }
    if (unsupported) {
        LogPrint(0, 3, "\n%s: %s\n", op, unsupported);
        LogPrint(1, 3, "%s", unsupported);
        return false;
    }
    if (!UnitReadyStep(op, "Unit is ready!"))
        return false;
    if (!BupStep(op))
        return false;
    SpeedStep(op, options.Speed);
    if (options.OPC)
        OpcStep(op);
    TTrackList tracks;
    // Modes 1 to 3 write from a one-entry track list holding the image; mode 0 writes the file
    // directly and leaves the list empty.
    if (options.WriteMode >= 1 && options.WriteMode <= 3) {
        tracks.Count = 1;
        tracks.File = imagePath;
        LogPrint(0, 0, "\n%s: Processing file <%s>\n", op, imagePath.c_str());
        LogPrint(1, 0, "Processing file <%s>", imagePath.c_str());
    }
    // CD-Text item 0 gets the two texts; this call takes ExceptionText and Status directly rather
    // than through Err().
    LastException = DriveLibrary().SetCDTextItem(Grabber, 0, cdText1.c_str(), cdText2.c_str(), ExceptionText,
                                                 sizeof ExceptionText, &Status);
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\n\n%s: StarBurn_CdvdBurnerGrabber_SetCDTextItem() failed, exception %ld, status %ld, text '%s'\n",
                 op, (long)LastException, (long)Status, ExceptionText);
        return false;
    }
    // Clears the texts of earlier steps, so a failure text below comes from the write itself.
    std::memset(ExceptionText, 0, sizeof ExceptionText);
    std::memset(SenseData, 0, sizeof SenseData);
    std::uint8_t expected = StateIdle;
    // The write starts only from StateIdle. Any other stored value, such as a cancel, ends the job
    // here with true and resets State to idle.
    if (!State.compare_exchange_strong(expected, StateWriting)) {
        State = StateIdle; // cancelled before the write began
        return true;
    }
    const char* function = nullptr;
    // function names the library call in the failure log below.
    switch (options.WriteMode) {
    case 0:
        function = "StarBurn_CdvdBurnerGrabber_TrackAtOnceFromFile";
        LastException = DriveLibrary().TrackAtOnceFromFile(Grabber, Err(), imagePath.c_str(), options.TestWrite);
        break;
    case 1:
        function = "StarBurn_CdvdBurnerGrabber_SessionAtOnceFromFile";
        LastException = DriveLibrary().SessionAtOnceFromTrackList(Grabber, Err(), tracks, options.TestWrite);
        break;
    case 2:
        function = "StarBurn_CdvdBurnerGrabber_DiscAtOncePQFromFile";
        LastException = DriveLibrary().DiscAtOncePQFromFile(Grabber, Err(), tracks, options.TestWrite);
        break;
    case 3:
        function = "StarBurn_CdvdBurnerGrabber_DiscAtOnceRawPWFromFile";
        LastException = DriveLibrary().DiscAtOnceRawPWFromFile(Grabber, Err(), tracks, options.TestWrite);
        break;
    // An unknown mode writes nothing and returns true.
    default:
        State = StateIdle;
        return true;
    }
    // A cancel during the write is seen only after the blocking call returns. It ends the job with
    // true, skipping the error log and the session close.
    if (State == StateCancelled) {
        State = StateIdle;
        return true;
    }
    State = StateIdle;
    if (LastException != 0) {
        LogPrint(0, 3, "\n\n%s: %s() failed, exception %ld, status %ld, text '%s'\n", op, function, (long)LastException,
                 (long)Status, ExceptionText);
        LogPrint(1, 3, "Burning Error!");
        return false;
    }
    SetProgress(100);
    // Only a real Track-At-Once write closes the session; test writes and the other modes skip it.
    if (options.WriteMode == 0 && !options.TestWrite) {
        LogPrint(0, 0, "\n%s: Closing session... ", op);
        LogPrint(1, 0, "Closing session...");
        LastException = DriveLibrary().CloseSession(Grabber, Err());
        if (LastException != 0) {
            LogPrint(0, 3,
                     "\n\n%s: StarBurn_CdvdBurnerGrabber_CloseSession() failed, exception %ld, status %ld, text '%s'\n",
                     op, (long)LastException, (long)Status, ExceptionText);
            LogPrint(1, 3, "Could not close session");
            return false;
        }
        LogPrint(1, 0, "Session closed");
    }
    LogPrint(1, 0, "Burning Complete");
    return true;
}

// ---- DVD-Video burn -----------------------------------------------------------------------

bool CDevice::BurnDVDVideo(TBurnOptions& options, const std::string& folder)
{
    static const char* op = "CDevice::BurnDVDVideo()";
    LogPrint(1, 0, "Started");
    TreeGuard tree;
    // Builds the DVD-Video file system from folder with BurnLabel before the drive is touched.
    LastException = DriveLibrary().DVDVideoCreate(&tree.tree, folder.c_str(), ExceptionText, sizeof ExceptionText,
                                                  &Status, BurnLabel.c_str());
    if (LastException != 0) {
        LogPrint(0, 3, "\n\n%s: StarBurn_DVDVideo_Create(), exception %ld, status %ld, text '%s'\n", op,
                 (long)LastException, (long)Status, ExceptionText);
        LogPrint(1, 3, "Creating DVD-Video file system failed!");
        return false;
    }
    // DVDVideoBurnCallback makes HandleBurnCallback also report the padding and quick-format
    // events.
    if (!CdvdBurnerGrabberCreate(&CDevice::DVDVideoBurnCallback, false)) {
        LogPrint(1, 3, "Started Error!");
        return false;
    }
    if (!UnitReadyStep(op, "Unit is ready!"))
        return false;
    bool tao = false, sao = false, daoPq = false, daoRaw = false;
    if (!ProbeWriteModes(op, tao, sao, daoPq, daoRaw))
        return false;
    // The tree is written only by Track-At-Once, so a drive without it ends the job.
    if (!tao) {
        LogPrint(1, 3, "Track-At-Once is unsupported!");
        return false;
    }
    LogPrint(1, 0, "Track-At-Once is supported!");
    // size is only logged.
    const std::uint64_t size = DriveLibrary().TreeSize(tree.tree);
    LogPrint(0, 0, "CDevice::BurnDVDVideo(): Burning %lld UCHARs of DVD-Video image\n", (long long)size);
    if (!BupStep(op))
        return false;
    SpeedStep(op, options.Speed);
    if (options.OPC)
        OpcStep(op);
    // Progress restarts at 0 before the write, so watchers do not see a value left from an earlier
    // job.
    SetProgress(0);
    std::uint8_t expected = StateIdle;
    // As in the image burn, the write starts only from StateIdle; a stored cancel ends the job
    // here with true.
    if (!State.compare_exchange_strong(expected, StateWriting)) {
        State = StateIdle; // cancelled before the write began
        return true;
    }
    const std::uintptr_t root = DriveLibrary().TreeRoot(tree.tree);
    LastException = DriveLibrary().TrackAtOnceFromTree(Grabber, Err(), root, options.TestWrite);
    // A cancel during the write ends the job with true and skips the error log and the session
    // close.
    if (State == StateCancelled) {
        State = StateIdle;
        return true;
    }
    State = StateIdle;
    if (LastException != 0) {
        LogPrint(0, 3,
                 "\n\n%s: StarBurn_CdvdBurnerGrabber_TrackAtOnceFromTree() failed, exception %ld, status %ld, text "
                 "'%s'\n",
                 op, (long)LastException, (long)Status, ExceptionText);
        LogPrint(1, 3, "Burning Error!");
        return false;
    }
    // Unlike the image burn, every real write closes the session here. Progress is set to 100 only
    // after that step, and for test writes too.
    if (!options.TestWrite) {
        LogPrint(0, 0, "\n%s: Closing session... ", op);
        LogPrint(1, 0, "Closing session...");
        LastException = DriveLibrary().CloseSession(Grabber, Err());
        if (LastException != 0) {
            LogPrint(0, 3,
                     "\n\n%s: StarBurn_CdvdBurnerGrabber_CloseSession() failed, exception %ld, status %ld, text '%s'\n",
                     op, (long)LastException, (long)Status, ExceptionText);
            LogPrint(1, 3, "Close Session Error!");
            return false;
        }
        LogPrint(1, 0, "Closing session success!");
    }
    SetProgress(100);
    LogPrint(1, 0, "Burning Complete!");
    return true;
}

// ---- progress callbacks ---------------------------------------------------------------------

void CDevice::BurnCallback(std::uint8_t code, void* context, const void* value1, const void* value2)
{
    // Both callbacks share HandleBurnCallback; the flag picks the DVD-Video variant of the log.
    HandleBurnCallback("CDevice::BurnCallback(): ", false, code, context, value1, value2);
}

void CDevice::DVDVideoBurnCallback(std::uint8_t code, void* context, const void* value1, const void* value2)
{
    HandleBurnCallback("CDevice::DVDVideoBurnCallback(): ", true, code, context, value1, value2);
}

namespace {
template <typename T>
T Value(const void* p)
{
    // Copies the bytes out of the library's pointer so no alignment is assumed; a null pointer
    // gives zero.
    T v{};
    if (p)
        std::memcpy(&v, p, sizeof v);
    return v;
}
} // namespace

// Values: codes 5 and 12 two 64-bit numbers, code 6 a 32-bit time in ms, code 26 a 64-bit and a
// 32-bit number.
void CDevice::HandleBurnCallback(const char* prefix, bool dvdVideo, std::uint8_t code, void* context,
                                 const void* value1, const void* value2)
{
    // context is the CDevice the grabber was created with; only the progress case uses it, and
    // that case checks it for null.
    auto* device = static_cast<CDevice*>(context);
    // Logs one event name after lead and prefix.
    auto name = [&](const char* lead, const char* text) { LogPrint(0, 0, "%s%s%s\n", lead, prefix, text); };
    switch (code) {
    case CN_TARGET_FILE_ANALYZE_BEGIN: name("", "TARGET_FILE_ANALYZE_BEGIN"); break;
    case CN_TARGET_FILE_ANALYZE_END:
        LogPrint(0, 0, "%sTarget file size in UCHARs %lld, LBs %lld\n", prefix, (long long)Value<std::int64_t>(value1),
                 (long long)Value<std::int64_t>(value2));
        name("", "TARGET_FILE_ANALYZE_END");
        break;
    case CN_WAIT_CACHE_FULL_BEGIN:
        name("", "WAIT_CACHE_FULL_BEGIN");
        // Both variants log the wait on the detailed output; only the image burn also puts it on
        // the short output.
        LogPrint(0, 0, "%sWaiting for cache full not more then %ld ms... ", prefix, (long)Value<std::uint32_t>(value1));
        if (!dvdVideo)
            LogPrint(1, 0, "Waiting for cache full not more then %ld ms... ", (long)Value<std::uint32_t>(value1));
        break;
    case CN_WAIT_CACHE_FULL_END:
        name("OK!\n", "WAIT_CACHE_FULL_END");
        LogPrint(1, 0, "Cache is Full.");
        LogPrint(1, 0, "Burning...");
        break;
    case CN_SYNCHRONIZE_CACHE_BEGIN: name("\n", "SYNCHRONIZE_CACHE_BEGIN"); break;
    case CN_SYNCHRONIZE_CACHE_END: name("", "SYNCHRONIZE_CACHE_END"); break;
    case CN_CDVD_WRITE_PROGRESS: {
        // Example: a total of 2000 and done 500 give 25. Progress and the log change only when the
        // whole percent changes, so repeated callbacks with the same value print once.
        const std::int64_t total = Value<std::int64_t>(value1), done = Value<std::int64_t>(value2);
        if (device == nullptr || total <= 0)
            break; // nothing to divide by
        const int percent = int(done * 100 / total);
        if (percent != device->GetProgress()) {
            device->SetProgress(percent);
            LogPrint(0, 0, "%d%% ", percent);
        }
        break;
    }
    case CN_DVDPLUSRW_FORMAT_BEGIN: name("\n", "DVDPLUSRW_FORMAT_BEGIN"); break;
    case CN_DVDPLUSRW_FORMAT_END: name("", "DVDPLUSRW_FORMAT_END"); break;
    case CN_DVD_MEDIA_PADDING_SIZE:
        // The padding events are logged only for DVD-Video burns.
        if (!dvdVideo)
            break;
        LogPrint(0, 0, "%sTarget file size in LBs %lld, track padding size in LBs %ld\n", prefix,
                 (long long)Value<std::int64_t>(value1), (long)Value<std::uint32_t>(value2));
        name("", "CN_DVD_MEDIA_PADDING_SIZE");
        break;
    case CN_DVD_MEDIA_PADDING_BEGIN: if (dvdVideo) name("", "DVD_MEDIA_PADDING_BEGIN"); break;
    case CN_DVD_MEDIA_PADDING_END: if (dvdVideo) name("", "DVD_MEDIA_PADDING_END"); break;
    case CN_DVDRW_QUICK_FORMAT_BEGIN: if (dvdVideo) name("\n", "DVDRW_QUICK_FORMAT_BEGIN"); break;
    case CN_DVDRW_QUICK_FORMAT_END: if (dvdVideo) name("", "DVDRW_QUICK_FORMAT_END"); break;
    default: break;
    }
}
