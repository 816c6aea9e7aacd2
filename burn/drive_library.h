#pragma once
// The CD/DVD writing library under the drive access layer (drive_access.h): exactly the calls
// the layer makes, each returning an exception code (0 = success). Two implementations: the
// libburn adapter (drive_library_libburn.cpp, real drives and stdio: pseudo-drives) and a
// scripted fake in the tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using TGrabber = std::uintptr_t;   // 0 = none
using TTreeHandle = std::uintptr_t; // 0 = none

// Probe record of the device search: bytes 1 to 4 are port, bus, target and LUN.
struct TProbeRecord {
    std::array<std::uint8_t, 8> Bytes{};
};

// The error outputs most calls fill.
struct TLibErr {
    char* Text = nullptr;         // filled with a NUL-terminated text on failure
    std::uint32_t TextSize = 0;   // size of Text, 1024
    std::uint32_t* Status = nullptr;
    std::uint8_t* Sense = nullptr; // 54 bytes
};

struct TDiscInformation {
    std::uint8_t DiscStatus = 0; // 0 empty, 1 incomplete, 2 complete
};

struct TTocEntry {
    std::int32_t StartAddress = 0; // blocks
};

struct TTocInformation {
    bool IsValid = false;
    bool IsDVD = false;
    std::uint32_t NumberOfSessions = 0;
    std::uint32_t NumberOfTracks = 0;
    std::vector<TTocEntry> Entries; // the entry list; may hold fewer than NumberOfTracks
};

struct TTrackInformation {
    std::uint8_t TrackNumber = 0;
    std::uint8_t Blank = 0;            // 1 = yes
    std::uint8_t NextWritableAddressValid = 0;
    std::uint32_t NextWritableAddress = 0;
    std::uint32_t FreeBlocks = 0;
};

// Track list of the Session-At-Once and Disc-At-Once writes: one file.
struct TTrackList {
    std::uint32_t Count = 0;
    std::string File;
};

// Called by the library during writes with a code and two values whose meaning depends on it.
using TProgressCallback = void (*)(std::uint8_t code, void* context, const void* value1, const void* value2);
// Called by the device search for every probed address (reason 10: a drive was found).
using TFindCallback = void (*)(int reason, void* arg2, const TProbeRecord* probe, void* arg4);

// Progress callback codes the layer handles.
enum : std::uint8_t {
    CN_TARGET_FILE_ANALYZE_BEGIN = 4,
    CN_TARGET_FILE_ANALYZE_END = 5,
    CN_WAIT_CACHE_FULL_BEGIN = 6,
    CN_WAIT_CACHE_FULL_END = 7,
    CN_SYNCHRONIZE_CACHE_BEGIN = 8,
    CN_SYNCHRONIZE_CACHE_END = 9,
    CN_CDVD_WRITE_PROGRESS = 12,
    CN_DVDPLUSRW_FORMAT_BEGIN = 21,
    CN_DVDPLUSRW_FORMAT_END = 22,
    CN_DVD_MEDIA_PADDING_SIZE = 26,
    CN_DVD_MEDIA_PADDING_BEGIN = 27,
    CN_DVD_MEDIA_PADDING_END = 28,
    CN_DVDRW_QUICK_FORMAT_BEGIN = 30,
    CN_DVDRW_QUICK_FORMAT_END = 31,
};
constexpr int kFindReasonDeviceFound = 10;

class TDriveLibrary {
public:
    virtual ~TDriveLibrary() = default;

    virtual void FindDevices(int kind, bool flag, TFindCallback callback, void* context) = 0;
    virtual std::uint8_t GrabberCreate(TGrabber* grabber, const TLibErr& e, TProgressCallback callback, void* context,
                                       std::uint8_t port, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
                                       bool plainOpen) = 0;
    virtual void GrabberRelease(TGrabber* grabber) = 0;
    virtual std::uint8_t GetDeviceNameByDeviceAddress(std::uint8_t port, std::uint8_t bus, std::uint8_t target,
                                                      std::uint8_t lun, char* name /*1024*/) = 0;
    virtual std::uint8_t GetDeviceInformation(TGrabber g, char* vendor, char* product, char* revision /*1024 each*/,
                                              std::uint32_t* cacheSize) = 0;
    virtual std::uint8_t GetCapabilities1(TGrabber g, bool flags[10]) = 0;
    virtual std::uint8_t GetCapabilities2(TGrabber g, bool flags[6]) = 0;
    virtual std::uint8_t GetInsertedDiscType(TGrabber g) = 0; // the media type itself
    virtual std::uint8_t TestUnitReady(TGrabber g, const TLibErr& e) = 0;
    virtual std::uint8_t GetDiscInformation(TGrabber g, const TLibErr& e, TDiscInformation* info) = 0;
    virtual void SetTocSetting(int value) = 0;
    virtual std::uint8_t GetTOCInformation(TGrabber g, const TLibErr& e, TTocInformation* toc) = 0;
    virtual std::uint8_t GetTrackInformation(TGrabber g, const TLibErr& e, std::uint8_t track, TTrackInformation* info) = 0;
    virtual std::uint8_t Eject(TGrabber g, const TLibErr& e) = 0;
    virtual void Cancel(TGrabber g) = 0;
    // The volume id of the disc's primary volume descriptor; empty when there is none.
    virtual std::string ReadVolumeLabel(TGrabber g) = 0;

    virtual std::uint8_t GetSpeeds(TGrabber g, const TLibErr& e, std::uint32_t* currentRead, std::uint32_t* maxRead,
                                   std::uint32_t* currentWrite, std::uint32_t* maxWrite) = 0;
    virtual std::uint8_t SetSpeeds(TGrabber g, const TLibErr& e, std::uint32_t readKBps, std::uint32_t writeKBps) = 0;

    virtual std::uint8_t Blank(TGrabber g, const TLibErr& e, std::uint8_t blankMode) = 0;
    virtual std::uint8_t ProbeSupportedWriteModes(TGrabber g, const TLibErr& e, bool* tao, bool* sao, bool* daoPq,
                                                  bool* daoRaw) = 0;
    virtual std::uint8_t GetBUP(TGrabber g, const TLibErr& e, bool* enabled, bool* supported) = 0;
    virtual std::uint8_t SetBUP(TGrabber g, const TLibErr& e, bool on) = 0;
    virtual std::uint8_t SendOPC(TGrabber g, const TLibErr& e) = 0;
    virtual std::uint8_t SetCDTextItem(TGrabber g, std::uint8_t item, const char* text1, const char* text2, char* text,
                                       std::uint32_t textSize, std::uint32_t* status) = 0;
    virtual std::uint8_t TrackAtOnceFromFile(TGrabber g, const TLibErr& e, const char* path, bool testWrite) = 0;
    virtual std::uint8_t SessionAtOnceFromTrackList(TGrabber g, const TLibErr& e, const TTrackList& list, bool testWrite) = 0;
    virtual std::uint8_t DiscAtOncePQFromFile(TGrabber g, const TLibErr& e, const TTrackList& list, bool testWrite) = 0;
    virtual std::uint8_t DiscAtOnceRawPWFromFile(TGrabber g, const TLibErr& e, const TTrackList& list, bool testWrite) = 0;
    virtual std::uint8_t CloseSession(TGrabber g, const TLibErr& e) = 0;

    // DVD-Video file-system tree of a folder, with its volume label.
    virtual std::uint8_t DVDVideoCreate(TTreeHandle* tree, const char* folder, char* text, std::uint32_t textSize,
                                        std::uint32_t* status, const char* volumeLabel) = 0;
    virtual std::uint64_t TreeSize(TTreeHandle tree) = 0;
    virtual std::uintptr_t TreeRoot(TTreeHandle tree) = 0;
    virtual void TreeFree(TTreeHandle tree) = 0;
    virtual std::uint8_t TrackAtOnceFromTree(TGrabber g, const TLibErr& e, std::uintptr_t root, bool testWrite) = 0;
};

// The library the layer uses: the libburn adapter unless a test installed another one.
TDriveLibrary& DriveLibrary();
// Installs a library (nullptr: back to the libburn adapter). Not while a drive job runs.
void SetDriveLibrary(TDriveLibrary* library);
// The libburn adapter (process-wide).
TDriveLibrary& LibburnDriveLibrary();
