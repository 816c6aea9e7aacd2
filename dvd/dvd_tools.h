#pragma once
// The tool steps of a DVD build: the highlight picture and spumux control file of the menu,
// spumux, the dvdauthor control file and dvdauthor, and the ISO image with genisoimage.
//
// The build job fills one TDvdSetup from its own state and forwards to these functions:
//
//   TDvdSetup s;
//   s.CanvasWidth = 640; s.CanvasHeight = 480; s.VideoFormat = 0;
//   s.Buttons = {{113, 65, 100, 80}};            // the first AlbumCount albums
//   s.AlbumVideos = {work + "/album0.mpg"};
//   s.WorkFolder = work; s.DvdFolder = work + "/DVD1"; s.IsoFile = work + "/DVD1.iso";
//   s.MenuVideoFile = work + "/menu.mpg";
//   s.Canceller = &jobCanceller;                  // Cancel() from another thread ends the tool
//   WriteSpumuxXml(s, work + "/menu.xml");        // also writes work + "/menu.png"
//   TToolStep r = RunSpumux(s, work + "/menu.xml", work + "/dvdmenutemp.mpg", s.MenuVideoFile);
//   if (!r.Ok) report(r.Tool, r.Error);
//   r = Author(s);                                // work + "/dvd.xml", then dvdauthor
//   r = MakeIso(s);
//
// Each tool runs in WorkFolder. A path inside it, or beside it, reaches the tool as a short
// relative name ("./menu.png", "../DVD1"), so the work folder's own name (long, or holding bytes
// that XML cannot carry) never goes into a control file or a tool's fixed-size buffers. Other
// paths go as they are. Names go to the tools as separate arguments and into the control files
// XML-escaped. A name that still cannot be handed over is refused before its tool runs, with a
// message naming it; ToolPathProblem tells beforehand. The control files are single lines
// without a line break at the end.
#include "platform/process_runner.h"

#include <climits>

#include <string>
#include <vector>

// A menu button in canvas pixels (ThumbX, ThumbY, ThumbW, ThumbH of an album).
struct TButtonRect {
    int X = 0;
    int Y = 0;
    int W = 0;
    int H = 0;
};

// A button area in DVD picture pixels, as spumux gets it.
struct TSpuButton {
    int X0 = 0;
    int Y0 = 0;
    int X1 = 0;
    int Y1 = 0;
};

struct TDvdSetup {
    int CanvasWidth = 640;  // the rendered menu page: 640x480 NTSC, 720x540 PAL
    int CanvasHeight = 480;
    int VideoFormat = 0;    // 0 NTSC; any other value PAL
    std::vector<TButtonRect> Buttons;     // one per album that takes part, in album order
    std::vector<std::string> AlbumVideos; // the albums' MPEG files, same order
    std::string WorkFolder;
    std::string DvdFolder;
    std::string IsoFile;
    std::string MenuVideoFile;
    std::string ToolFolder = ::ToolFolder();
    TToolCanceller* Canceller = nullptr;  // optional
};

// What a tool step came to.
struct TToolStep {
    bool Ok = false;
    bool Cancelled = false;
    int ExitCode = -1;
    std::string Tool;  // "spumux", "dvdauthor" or "genisoimage"
    std::string Error; // on failure: the last lines of the tool's error output, or why it did not run
    std::string Log;   // the tool's error output (its last 64 KiB), kept for the log
};

constexpr int kDvdPictureWidth = 720;
int DvdPictureHeight(int videoFormat); // 480 NTSC, 576 PAL

// The spumux button area of a canvas button, kept inside the DVD picture.
TSpuButton SpumuxButton(const TButtonRect& r, int canvasWidth, int canvasHeight, int videoFormat);

// Paths the file system takes (PATH_MAX, its terminator included).
constexpr size_t kPathLimit = PATH_MAX;
// dvdauthor cuts every path it forms at 999 characters (and then writes to the cut name).
constexpr size_t kToolNameLimit = 999;
// The longest name dvdauthor writes below its destination, and the longest the steps write
// in the work folder.
inline const std::string kLongestDiscFile = "/VIDEO_TS/VTS_01_0.IFO";
inline const std::string kLongestWorkFile = "dvdmenutemp.mpg";

// "The path of the <what> is too long ...", naming it, when path with `extra` more characters
// would not fit the file system's limit; otherwise "".
std::string PathTooLong(const std::string& what, const std::string& path, size_t extra);
// The name a tool running in s.WorkFolder gets for path.
std::string ToolName(const TDvdSetup& s, const std::string& path);
// Why a path of s cannot be handed to the tools (naming it), or "" when all can: the work
// folder, DvdFolder, MenuVideoFile, the album videos and, with withIso, IsoFile.
std::string ToolPathProblem(const TDvdSetup& s, bool withIso);

std::string XmlEscape(const std::string& text);
// The last `count` non-empty lines of a tool's output (progress lines ended by CR count too).
std::string LastLines(const std::string& text, int count);

// The control file texts.
std::string SpumuxXmlText(const TDvdSetup& s, const std::string& pngPath);
std::string DvdAuthorXmlText(const TDvdSetup& s);

// Creates or empties the file and writes the bytes of text; false when that fails.
bool WriteTextFile(const std::string& path, const std::string& text);

// The highlight picture: a truecolour PNG of the DVD picture size, black, with a yellow frame
// around each button whose inside is the colour 020202 that the control file makes transparent.
bool MakeHighlightPng(const TDvdSetup& s, const std::string& pngPath, std::string* error = nullptr);
// Writes WorkFolder/menu.png, then the spumux control file at xmlPath.
bool WriteSpumuxXml(const TDvdSetup& s, const std::string& xmlPath, std::string* error = nullptr);

// spumux with the control file, reading inputVideo and writing outputVideo.
TToolStep RunSpumux(const TDvdSetup& s, const std::string& xmlPath, const std::string& inputVideo,
                    const std::string& outputVideo);
// Writes WorkFolder/dvd.xml and runs dvdauthor, which builds VIDEO_TS inside DvdFolder.
TToolStep Author(const TDvdSetup& s);
// The ISO image of DvdFolder in IsoFile (ISO 9660 and UDF with the DVD-Video layout).
TToolStep MakeIso(const TDvdSetup& s);
