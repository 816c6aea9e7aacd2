/*
 * Prepares and runs the DVD tool chain of spumux, dvdauthor and genisoimage. Each path is first
 * checked against the length limits and, where it goes into a control file, the XML rules. It is
 * then turned by ToolName into a name that works from the work folder, because every tool runs
 * there. WriteSpumuxXml draws menu.png and writes the spumux control file that names it; RunSpumux
 * runs spumux on that file. Author writes dvd.xml and runs dvdauthor; MakeIso packs the DVD
 * folder. Each run goes through RunTool, which attaches the job's canceller and sums up the
 * outcome in a TToolStep.
 */
#include "dvd/dvd_tools.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds a slash only when folder lacks one: "a/" and "b" give "a/b", as do "a" and "b".
std::string Join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// A relative path is given as "./path", so that a name starting with "-" is not taken for an
// option and one starting with "|" is not taken by dvdauthor for a command to run.
std::string SafePath(const std::string& path)
{
    // Absolute paths and "" pass unchanged; "-x.vob" becomes "./-x.vob".
    if (path.empty() || path[0] == '/')
        return path;
    return "./" + path;
}

std::string WithoutTrailingSlashes(std::string path)
{
    // A lone "/" is kept so that the root stays the root; "a//" becomes "a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The part of path below folder, or "" when path does not lie below it.
std::string Below(const std::string& folder, const std::string& path)
{
    const std::string f = WithoutTrailingSlashes(folder);
    const std::string prefix = f == "/" ? f : f + "/";
    // A path equal to the folder itself is not below it and gives "". For folder "/w/" and path
    // "/w//x/y" the prefix is "/w/", the extra slash is skipped, and the result is "x/y".
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return "";
    size_t from = prefix.size();
    while (from < path.size() && path[from] == '/')
        ++from;
    return path.substr(from);
}

// Decoded as UTF-8 the way an XML parser does: false on a malformed, overlong or surrogate
// sequence, or a code point beyond U+10FFFF.
bool IsUtf8(const std::string& text)
{
    size_t i = 0;
    // Example: "é" is 0xC3 0xA9, so len is 2 and cp is (0x03 << 6) | 0x29 = 0xE9, which is at
    // least 0x80 and is kept. A stray continuation byte (0x80 to 0xBF) or a lead byte from 0xF8 up
    // reaches the final else and fails.
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(len) > text.size())
            return false;
        for (int k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Indexed by len, which is only 2 to 4 here, so the first two entries are never read. The
        // overlong pair 0xC0 0x80 gives cp 0, below 0x80, and is refused.
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff)
            return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

// What keeps a name out of an XML control file, or "".
std::string XmlNameProblem(const std::string& name)
{
    // Bytes below 0x20 other than tab, newline and carriage return are not allowed in XML 1.0
    // text; 0x7F passes.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return "it holds a control character";
    if (!IsUtf8(name))
        return "it is not UTF-8 text";
    // dvdauthor runs a name ending in "|" as a shell command.
    if (!name.empty() && name.back() == '|')
        return "it ends with \"|\"";
    return "";
}

// The checks run in order and the first problem found is returned. The full path is checked for
// length, the tool's name for it (often shorter) against kToolNameLimit, and extra reserves room
// for what a tool appends below that name.
std::string NameProblem(const std::string& what, const std::string& path, const std::string& name, bool inXml,
                        size_t extra = 0)
{
    if (path.empty())
        return "No " + what + " is given.";
    if (std::string why = PathTooLong(what, path, extra); !why.empty())
        return why;
    if (name.size() + extra > kToolNameLimit)
        return "The " + what + " lies too far from the work folder for the DVD tools (its name there has " +
               std::to_string(name.size()) + " characters, at most " + std::to_string(kToolNameLimit - extra) +
               "):\n" + path;
    if (inXml) {
        const std::string why = XmlNameProblem(name);
        if (!why.empty())
            return "The " + what + " cannot be handed to the DVD tools, as " + why + ":\n" + path;
    }
    return "";
}

// Canvas to DVD picture: multiply first, then divide, truncating toward zero. 64 bits, so
// that any stored coordinate gives a defined result.
int64_t Scale(int64_t v, int64_t dvd, int canvas)
{
    // Example: Scale(100, 480, 960) is 48000 / 960 = 50, and Scale(-5, 480, 960) is -2400 / 960 =
    // -2. A canvas size of zero or less divides by 1.
    return v * dvd / std::max(canvas, 1);
}

int ClampInt(int64_t v, int64_t lo, int64_t hi)
{
    return static_cast<int>(std::clamp(v, lo, hi));
}

// A step for a tool that was never started; it carries only the tool and the reason.
TToolStep Refused(const std::string& tool, const std::string& why)
{
    TToolStep step;
    step.Tool = tool;
    step.Error = why;
    return step;
}

// Runs one tool with the job's canceller attached, and sums up how it went.
TToolStep RunTool(const TDvdSetup& s, const std::string& tool, std::vector<std::string> args,
                  const std::string& stdinFile, const std::string& stdoutFile)
{
    TToolStep step;
    step.Tool = tool;
    // The program is the tool's file in ToolFolder, passed as the first argument.
    args.insert(args.begin(), Join(s.ToolFolder, tool));
    TToolRun run(std::move(args));
    if (!stdinFile.empty())
        run.SetStdinFile(stdinFile);
    if (!stdoutFile.empty())
        run.SetStdoutFile(stdoutFile);
    run.SetEnv("VIDEO_FORMAT", s.VideoFormat == 0 ? "NTSC" : "PAL");
    // The names built by ToolName resolve only from the work folder, so the tool must start there.
    if (!s.WorkFolder.empty())
        run.SetWorkingFolder(s.WorkFolder);
    // Attached only around Run, so the canceller can reach this process only while it runs.
    if (s.Canceller)
        s.Canceller->Attach(&run);
    bool ok = run.Run();
    if (s.Canceller)
        s.Canceller->Detach(&run);

    step.Ok = ok;
    step.Cancelled = run.Cancelled();
    step.ExitCode = run.ExitCode();
    step.Log = run.ErrorText();
    // Three cases: cancelled, never started (the run's own error text), or ended badly, which
    // reports the signal or exit status and the tail of the tool's messages.
    if (!ok) {
        if (step.Cancelled)
            step.Error = tool + " was cancelled";
        else if (!run.Started())
            step.Error = tool + ": " + run.ErrorText();
        else {
            // Only the last 8 non-blank lines go into Error; the whole text stays in Log.
            std::string tail = LastLines(run.ErrorText(), 8);
            std::string how = run.TermSignal() ? "ended by signal " + std::to_string(run.TermSignal())
                                               : "failed with exit status " + std::to_string(run.ExitCode());
            step.Error = tool + " " + how + (tail.empty() ? "" : ":\n" + tail);
        }
    }
    return step;
}

// rgb must hold w * h * 3 bytes, row after row; rows only point into it.
bool WritePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb, std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_const_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[static_cast<size_t>(y)] = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    volatile bool ok = false; // set after setjmp, read after a possible longjmp
    if (png && info) {
        // On an error libpng jumps back here with a nonzero value, skipping the rest, so ok stays
        // false.
        if (setjmp(png_jmpbuf(png)) == 0) {
            png_init_io(png, f);
            png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                         PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(h));
            png_write_end(png, info);
            ok = true;
        }
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // A failing fclose, which can be the last flush, also counts as a failed write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        // A failed file is removed so that no half-written picture is left for spumux.
        std::remove(path.c_str());
        if (error)
            *error = "cannot write " + path;
    }
    return ok;
}

} // namespace

// 0 is NTSC with 480 rows; any other value is PAL with 576.
int DvdPictureHeight(int videoFormat) { return videoFormat == 0 ? 480 : 576; }

TSpuButton SpumuxButton(const TButtonRect& r, int canvasWidth, int canvasHeight, int videoFormat)
{
    const int64_t dw = kDvdPictureWidth, dh = DvdPictureHeight(videoFormat);
    // The box grows by 5 canvas units before the start and by 10 DVD pixels over the scaled size.
    // Example for NTSC on a 960-high canvas with Y 100 and H 200: y0 = Scale(95) = 47 and y1 = 100
    // + 47 + 10 = 157.
    int64_t x0 = Scale(int64_t(r.X) - 5, dw, canvasWidth);
    int64_t y0 = Scale(int64_t(r.Y) - 5, dh, canvasHeight);
    int64_t x1 = Scale(r.W, dw, canvasWidth) + x0 + 10;
    int64_t y1 = Scale(r.H, dh, canvasHeight) + y0 + 10;
    // spumux refuses areas outside the picture; a button dragged to an edge is cut there, and
    // one wholly outside keeps at least a pixel at the edge.
    TSpuButton b;
    // Each start lies in [0, size - 2] and each end is at least start + 1 and at most size - 1. A
    // button far past the right edge therefore ends as X0 = dw - 2 and X1 = dw - 1.
    b.X0 = ClampInt(x0, 0, dw - 2);
    b.Y0 = ClampInt(y0, 0, dh - 2);
    b.X1 = ClampInt(x1, b.X0 + 1, dw - 1);
    b.Y1 = ClampInt(y1, b.Y0 + 1, dh - 1);
    return b;
}

// All five predefined entities are escaped, so the result fits in an attribute whichever quote
// delimits it.
std::string XmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // As references: a parser reads a plain one in an attribute as a blank.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string LastLines(const std::string& text, int count)
{
    std::vector<std::string> lines;
    std::string cur;
    // Lines of only spaces and tabs are dropped. Since "\r" and "\n" each end a line, "\r\n"
    // leaves an empty line that is also dropped.
    auto flush = [&] {
        if (cur.find_first_not_of(" \t") != std::string::npos)
            lines.push_back(cur);
        cur.clear();
    };
    for (char c : text) {
        if (c == '\n' || c == '\r')
            flush();
        else
            cur += c;
    }
    flush();
    std::string out;
    // Example: "a\n\nb\r\nc" with count 2 gives the lines a, b and c, and the result is "b\nc". A
    // count of 0 gives "".
    size_t from = lines.size() > static_cast<size_t>(std::max(count, 0)) ? lines.size() - static_cast<size_t>(count) : 0;
    for (size_t i = from; i < lines.size(); ++i) {
        if (!out.empty())
            out += "\n";
        out += lines[i];
    }
    return out;
}

std::string PathTooLong(const std::string& what, const std::string& path, size_t extra)
{
    // The limit counts what is appended too: with extra 10, a path passes only when it has at most
    // kPathLimit - 11 characters, the number reported.
    if (path.size() + extra < kPathLimit)
        return "";
    return "The path of the " + what + " is too long (" + std::to_string(path.size()) + " characters, at most " +
           std::to_string(kPathLimit - 1 - extra) + "):\n" + path;
}

// In order: no work folder gives SafePath; the work folder itself gives "."; a path below it gives
// "./rel"; a path beside it gives "../rel"; otherwise a relative path is made absolute. Example:
// work "/t/w" and path "/t/a.vob" give "../a.vob".
std::string ToolName(const TDvdSetup& s, const std::string& path)
{
    if (s.WorkFolder.empty())
        return SafePath(path);
    if (WithoutTrailingSlashes(path) == WithoutTrailingSlashes(s.WorkFolder))
        return ".";
    std::string rel = Below(s.WorkFolder, path);
    if (!rel.empty())
        return "./" + rel;
    // Beside the work folder: "../name" reaches it only when the work folder is a real folder,
    // whose ".." is the folder it lies in (a link's ".." is its target's).
    const std::string work = WithoutTrailingSlashes(s.WorkFolder);
    const size_t slash = work.rfind('/');
    const std::string last = slash == std::string::npos ? work : work.substr(slash + 1);
    struct stat st {};
    const bool link = ::lstat(work.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (!last.empty() && last != "." && last != ".." && !link) {
        // "w" has no slash, so its parent is "."; "/w" has the slash at 0, so its parent is "/".
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : work.substr(0, slash);
        rel = Below(parent, path);
        if (!rel.empty())
            return "../" + rel;
    }
    // A relative path elsewhere is ours: from the tool's folder it would name another file.
    if (!path.empty() && path[0] != '/') {
        std::error_code ec;
        // Resolved against this program's current folder, where the relative path was meant, not
        // the tool's.
        const std::string abs = std::filesystem::absolute(path, ec).string();
        if (!ec)
            return abs;
    }
    return SafePath(path);
}

std::string ToolPathProblem(const TDvdSetup& s, bool withIso)
{
    std::string why;
    // Once why holds a problem, the later checks are skipped, so only the first problem is
    // reported.
    auto check = [&](const std::string& what, const std::string& path, bool inXml, size_t extra) {
        if (why.empty())
            why = NameProblem(what, path, ToolName(s, path), inXml, extra);
    };
    // Room is kept for the "/" and the longest file name written into the work folder.
    if (!s.WorkFolder.empty())
        why = PathTooLong("work folder", s.WorkFolder, 1 + kLongestWorkFile.size());
    // dvdauthor writes VIDEO_TS/VTS_01_0.IFO and the like below the name it is given.
    check("DVD folder", s.DvdFolder, true, kLongestDiscFile.size());
    check("menu video", s.MenuVideoFile, true, 0);
    // One video is needed per button; a missing one is "" and reports that no video of that album
    // is given.
    for (size_t i = 0; i < s.Buttons.size(); ++i)
        check("video of album " + std::to_string(i + 1), i < s.AlbumVideos.size() ? s.AlbumVideos[i] : std::string(),
              true, 0);
    if (withIso)
        check("ISO file", s.IsoFile, false, 0);
    return why;
}

std::string SpumuxXmlText(const TDvdSetup& s, const std::string& pngPath)
{
    const std::string p = XmlEscape(ToolName(s, pngPath));
    // One picture serves as both highlight and select image. The transparent colour 020202 is the
    // (2, 2, 2) that MakeHighlightPng paints inside each button.
    std::string t = "<subpictures><stream><spu start=\"00:00:00.0\" end=\"00:00:00.0\" highlight=\"" + p +
                    "\" select=\"" + p + "\" transparent=\"020202\" force=\"yes\" autoorder=\"rows\">";
    for (const auto& r : s.Buttons) {
        TSpuButton b = SpumuxButton(r, s.CanvasWidth, s.CanvasHeight, s.VideoFormat);
        t += "<button x0=\"" + std::to_string(b.X0) + "\" y0=\"" + std::to_string(b.Y0) + "\" x1=\"" +
             std::to_string(b.X1) + "\" y1=\"" + std::to_string(b.Y1) + "\"/>";
    }
    t += "</spu></stream></subpictures>";
    return t;
}

std::string DvdAuthorXmlText(const TDvdSetup& s)
{
    const size_t n = s.Buttons.size();
    const std::string video = s.VideoFormat == 0 ? "<video format=\"NTSC\" aspect=\"4:3\" resolution=\"720x480\"/>"
                                                 : "<video format=\"PAL\" aspect=\"4:3\" resolution=\"720x576\"/>";
    // The manager's menu carries the disc's standard (players read VIDEO_TS.IFO first) and
    // answers the remote's Title/Top Menu key with the album menu.
    std::string t = "<dvdauthor dest=\"" + XmlEscape(ToolName(s, s.DvdFolder)) + "\"><vmgm><menus>" + video +
                    "<pgc entry=\"title\"><pre>jump titleset 1 menu;</pre></pgc></menus></vmgm>"
                    "<titleset><menus><pgc entry=\"root\"><vob file=\"" +
                    XmlEscape(ToolName(s, s.MenuVideoFile)) + "\" pause=\"5\"/>";
    for (size_t i = 0; i < n; ++i)
        t += "<button>jump title " + std::to_string(i + 1) + "; </button>";
    // Without a command at its end the menu would stop playback once its pause is over, taking
    // the buttons off the screen; it starts over instead until the viewer chooses.
    t += "<post>jump cell 1;</post>";
    t += "</pgc></menus><titles>" + video;
    for (size_t i = 0; i < n; ++i) {
        std::string video = i < s.AlbumVideos.size() ? s.AlbumVideos[i] : std::string();
        // Each album returns to the menu after it ends, through call menu in its post commands.
        t += "<pgc><vob file=\"" + XmlEscape(ToolName(s, video)) +
             "\" chapters=\"00:00:00.00\" /><post>call menu;</post></pgc>";
    }
    t += "</titles></titleset></dvdauthor>";
    return t;
}

bool WriteTextFile(const std::string& path, const std::string& text)
{
    // An existing file is truncated. After a failure, errno is left for callers, which report it
    // with strerror.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    // Interrupted writes are retried; a write of 0 bytes ends the loop as a failure.
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    return (::close(fd) == 0) && ok;
}

bool MakeHighlightPng(const TDvdSetup& s, const std::string& pngPath, std::string* error)
{
    const int dw = kDvdPictureWidth, dh = DvdPictureHeight(s.VideoFormat);
    // Checked here because Scale would otherwise divide by a clamped 1 and spread the buttons far
    // outside the picture.
    if (s.CanvasWidth <= 0 || s.CanvasHeight <= 0) {
        if (error)
            *error = "no canvas size";
        return false;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(dw) * dh * 3, 0);
    // Fills [x0, x1) x [y0, y1), cut to the picture.
    auto fill = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t r, uint8_t g, uint8_t b) {
        x0 = std::max<int64_t>(x0, 0);
        y0 = std::max<int64_t>(y0, 0);
        x1 = std::min<int64_t>(x1, dw);
        y1 = std::min<int64_t>(y1, dh);
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) {
                uint8_t* p = &rgb[(static_cast<size_t>(y) * dw + static_cast<size_t>(x)) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    };
    const int W = s.CanvasWidth, H = s.CanvasHeight;
    for (const auto& btn : s.Buttons) {
        const int64_t x = btn.X, y = btn.Y, w = btn.W, h = btn.H;
        // The frame is filled first and the interior painted over it, leaving a yellow ring 5
        // canvas units wide. Later buttons paint over earlier ones where they overlap.
        fill(Scale(x - 5, dw, W), Scale(y - 5, dh, H), Scale(x + w + 5, dw, W), Scale(y + h + 5, dh, H), 255, 255, 0);
        fill(Scale(x, dw, W), Scale(y, dh, H), Scale(x + w, dw, W), Scale(y + h, dh, H), 2, 2, 2);
    }
    return WritePng(pngPath, dw, dh, rgb, error);
}

bool WriteSpumuxXml(const TDvdSetup& s, const std::string& xmlPath, std::string* error)
{
    // The picture lies in the work folder under a fixed name, the same one RunSpumux checks.
    const std::string png = Join(s.WorkFolder, "menu.png");
    if (!MakeHighlightPng(s, png, error))
        return false;
    // The control file names the picture through ToolName, so the picture must be written before
    // spumux runs.
    if (!WriteTextFile(xmlPath, SpumuxXmlText(s, png))) {
        if (error)
            *error = "cannot write " + xmlPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

TToolStep RunSpumux(const TDvdSetup& s, const std::string& xmlPath, const std::string& inputVideo,
                    const std::string& outputVideo)
{
    const std::string png = Join(s.WorkFolder, "menu.png");
    // Only the control file's name reaches the command line; the picture's name goes into the XML
    // and gets the XML checks.
    std::string why = NameProblem("menu picture", png, ToolName(s, png), true);
    if (why.empty())
        why = NameProblem("spumux control file", xmlPath, ToolName(s, xmlPath), false);
    if (!why.empty())
        return Refused("spumux", why);
    // The menu video is read on standard input and the result written to standard output, through
    // the files given.
    return RunTool(s, "spumux", {ToolName(s, xmlPath)}, inputVideo, outputVideo);
}

TToolStep Author(const TDvdSetup& s)
{
    const std::string xml = Join(s.WorkFolder, "dvd.xml");
    // Checked before the control file is written: a name that cannot go into it must not reach
    // dvdauthor half-read.
    if (std::string why = ToolPathProblem(s, false); !why.empty())
        return Refused("dvdauthor", why);
    if (!WriteTextFile(xml, DvdAuthorXmlText(s))) {
        TToolStep step;
        step.Tool = "dvdauthor";
        step.Error = "cannot write " + xml + ": " + std::strerror(errno);
        return step;
    }
    // The control file is named relative to the work folder, where dvdauthor runs.
    return RunTool(s, "dvdauthor", {"-x", ToolName(s, xml)}, "", "");
}

TToolStep MakeIso(const TDvdSetup& s)
{
    // Both names are command-line arguments only, so only their length and presence are checked.
    std::string why = NameProblem("ISO file", s.IsoFile, ToolName(s, s.IsoFile), false);
    if (why.empty())
        why = NameProblem("DVD folder", s.DvdFolder, ToolName(s, s.DvdFolder), false);
    if (!why.empty())
        return Refused("genisoimage", why);
    return RunTool(s, "genisoimage",
                   {"-o", ToolName(s, s.IsoFile), "-dvd-video", "-udf", "-v", ToolName(s, s.DvdFolder)}, "", "");
}
