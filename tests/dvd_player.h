#pragma once
// A DVD player for tests, driven by libdvdnav the way a set-top player drives a disc: it starts
// with first play, reads block after block, skips still frames and waits, and presses buttons.
//
//   fltest::DvdPlayer p;
//   ASSERT_TRUE(p.OpenFolder(dvdFolder));
//   EXPECT_EQ(p.RunUntilMenu(), 3);       // the menu shows three buttons
//   EXPECT_EQ(p.ActivateButton(2), 2);    // button 2 plays title 2
//   EXPECT_TRUE(p.RunTitleToEnd());       // ... and its end comes back to the menu
//
// Every call gives up after a bounded number of blocks, so a disc that loops without ever
// reaching what is asked fails instead of hanging.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct dvdnav_s;

namespace fltest {

class DvdPlayer {
public:
    DvdPlayer();
    ~DvdPlayer();
    DvdPlayer(const DvdPlayer&) = delete;
    DvdPlayer& operator=(const DvdPlayer&) = delete;

    // A DVD folder (the one holding VIDEO_TS), VIDEO_TS itself, or an ISO image.
    bool OpenFolder(const std::string& path);
    // Plays from where it is (first play after OpenFolder) until a menu shows its buttons.
    // The number of buttons, or -1 when playback stops or never reaches a menu with buttons.
    int RunUntilMenu();
    // Selects and activates button k (from 1) of the menu shown, then plays until a title
    // plays. The title number, or -1.
    int ActivateButton(int k);
    // Reads the playing title through to its end. True when playback is then back in a menu
    // with buttons.
    bool RunTitleToEnd();
    // Plays the menu shown past the end of its video (still frames skipped, as a viewer who
    // waits would see them end). True when the menu comes round again with its buttons;
    // false when playback stops or leaves the menu by itself.
    bool MenuStaysAfterItsEnd();

    // Presses the remote's Title/Top Menu key wherever playback is, then plays until a menu
    // shows its buttons. The number of buttons, or -1 (the disc has no such menu, or none with
    // buttons is reached).
    int PressTopMenu();
    // The video standard VIDEO_TS.IFO gives the manager's menus: 0 NTSC, 1 PAL, -1 unreadable.
    static int ManagerVideoFormat(const std::string& path);

    // What the MPEG-2 video headers of a program stream (an encoder's file or a VOB) say, over
    // the whole stream, as a player's decoder reads them.
    struct VideoHeaders {
        int sequenceExtensions = 0;
        int progressiveSequences = 0;  // sequence extensions with progressive_sequence set
        int pictures = 0;              // picture coding extensions
        int framePictures = 0;         // picture_structure: frame
        int progressiveFrames = 0;     // progressive_frame set
        int topFieldFirst = 0;         // top_field_first set
        int endCodes = 0;              // sequence end codes
        bool endsWithEndCode = false;  // the stream's last bytes are one
        std::string error;             // empty when the file could be read
    };
    static VideoHeaders ReadVideoHeaders(const std::string& file);
    // The first DVD-Video rule the headers break (progressive sequence, field pictures, frames
    // not progressive or without their field order, no end code last), or "" when none.
    static std::string BrokenVideoRule(const VideoHeaders& h);

    // One cell of a VOB file, as its NAV packs (their PCI and DSI) divide it. Times in 90 kHz.
    struct Cell {
        int vobId = 0, cellId = 0;
        int vobus = 0;
        // The PCI of the cell's last VOBU: its start and end, and where its sequence end code
        // ends the video (0 when the VOBU has none).
        uint32_t lastStart = 0, lastEnd = 0, lastSequenceEnd = 0;
        // The cell's video elementary stream.
        int pictures = 0;
        int endCodes = 0;              // sequence end codes
        bool endsWithEndCode = false;  // its last four bytes are one
        int64_t videoEnd = -1;         // earliest picture time stamp + pictures x frame time
        // The AC-3 stream: the last time stamp + the frames from that one on x 2880.
        int64_t audioEnd = -1;
    };
    struct VobCells {
        std::vector<Cell> cells;  // in the order of the file
        std::string error;        // empty when the file could be read
    };
    static VobCells ReadCells(const std::string& vob);

    // Where the files of one folder below the root of an ISO 9660 image lie: first sector and
    // size in bytes, by name without the version (";1"). Empty when the image or the folder
    // cannot be read.
    struct Extent {
        uint32_t sector = 0;
        uint32_t bytes = 0;
    };
    static std::map<std::string, Extent> IsoFolder(const std::string& image, const std::string& folder);

    bool InMenu() const;
    // Playing the album menu (the title set's menu), not the manager's.
    bool InTitleSetMenu() const;
    int ButtonCount() const { return buttons_; }
    int Title() const { return title_; }
    // What happened, for failure messages.
    const std::string& Log() const { return log_; }

private:
    enum class Ev { Block, Nav, CellChange, Still, Stop, Error, Other };
    Ev Step();
    void Note(const std::string& line);

    dvdnav_s* nav_ = nullptr;
    int buttons_ = 0;   // buttons of the last NAV packet that carried highlight information
    int title_ = 0;     // 0 in menus
    bool stopped_ = false;
    std::string log_;
    static constexpr long kMaxBlocks = 400000;
};

// "" when the information file `set` + ".IFO" and its backup `set` + ".BUP" lie in different ECC
// blocks (16 sectors) of an image, so that one unreadable block cannot take both; else the
// sectors that show otherwise. `files` as DvdPlayer::IsoFolder gives them.
std::string SharedEccBlocks(const std::map<std::string, DvdPlayer::Extent>& files, const std::string& set);

} // namespace fltest
