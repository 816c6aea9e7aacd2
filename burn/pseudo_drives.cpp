/*
 * Reads pseudo-drive descriptions from an INI file into TPseudoDriveInfo values. ReadDrive parses
 * one [DriveN] section through Integer and NumberList, which throw a TBadValue carrying the key,
 * the value as written and a reason. ReadPseudoDrives and ReadPseudoDrive catch it, turn it into a
 * PseudoDriveLine and drop only that drive. Sections are looked up as Drive0, Drive1 and so on,
 * and the first missing number ends the scan, so a section after a gap is never read by either.
 * BackingFileProblem checks a backing path again at the moment it is about to be used.
 */
#include "burn/pseudo_drives.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

// A value of one drive that cannot be used.
struct TBadValue {
    // key and value are as written in the file; why finishes the sentence "key=value why".
    std::string key, value, why;
};

// Only spaces and tabs are stripped, so "  12\t" gives "12", and an all-blank string gives "".
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// whole is the full value shown in the message, while text is just the piece being parsed. For
// Features=18,x the piece "x" fails, and the line names "Features=18,x".
int Number(const std::string& key, const std::string& whole, const std::string& text, const char* why)
{
    try {
        return StrToInt(Trim(text));
    } catch (const EConvertError&) {
        throw TBadValue{key, whole, why};
    }
}

// A missing or blank key gives an empty list. Otherwise the text is split at each comma, and every
// piece is trimmed and parsed, including an empty piece between two commas. Example: "18, 22"
// gives {18, 22}.
std::vector<int> NumberList(const TIniFile& ini, const std::string& section, const std::string& key)
{
    std::vector<int> out;
    const std::string text = ini.ReadString(section, key, "");
    if (Trim(text).empty())
        return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        out.push_back(Number(key, text, text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                             "is not a list of whole numbers"));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// The default applies only when the key is absent. A key that is present is always parsed, even
// when its value is blank.
int Integer(const TIniFile& ini, const std::string& section, const std::string& key, int def)
{
    if (!ini.ValueExists(section, key))
        return def;
    const std::string text = ini.ReadString(section, key, "");
    return Number(key, text, text, "is not a whole number");
}

// The result only completes the message "(it is ...)". Character and block devices share one text,
// and anything unnamed falls to the last one.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a plain file";
}

// The keys are read in this order, and the first unusable value throws, which abandons the whole
// drive. Flags are tested for nonzero, so Writer=2 counts as a writer.
TPseudoDriveInfo ReadDrive(const TIniFile& ini, const std::filesystem::path& folder, int n)
{
    TPseudoDriveInfo d;
    d.section = "Drive" + std::to_string(n);
    d.name = Trim(ini.ReadString(d.section, "Name", ""));
    if (d.name.empty())
        d.name = "Pseudo drive " + std::to_string(n);
    d.writer = Integer(ini, d.section, "Writer", 1) != 0;
    d.mediaKind = Integer(ini, d.section, "MediaKind", 0);
    d.open = Integer(ini, d.section, "Open", 1) != 0;
    d.erasable = Integer(ini, d.section, "Erasable", 0) != 0;
    d.features = NumberList(ini, d.section, "Features");
    d.writeSpeeds = NumberList(ini, d.section, "WriteSpeeds");
    d.maxWriteSpeed = Integer(ini, d.section, "MaxWriteSpeed", 0);
    // The raw text is kept so that an error line shows the value as the file wrote it, not the
    // resolved path.
    const std::string backing = ini.ReadString(d.section, "BackingFile", "");
    d.backingFile = backing;
    // A relative path is joined to the description file's folder and normalized. With no folder in
    // fileName, the path stays as written.
    if (!d.backingFile.empty() && std::filesystem::path(d.backingFile).is_relative())
        d.backingFile = (folder / d.backingFile).lexically_normal().string();
    // A FIFO or a device would block the write and the erase in open() for good.
    struct stat st {};
    // A path that stat cannot find is accepted, since the write may create it. Only something that
    // exists but is not a regular file is rejected.
    if (!d.backingFile.empty() && ::stat(d.backingFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw TBadValue{"BackingFile", backing, std::string("is not a regular file (it is ") + KindOf(st.st_mode) + ")"};
    d.throttleKBps = Integer(ini, d.section, "ThrottleKBps", 0);
    d.failAtPercent = Integer(ini, d.section, "FailAtPercent", 0);
    d.refuseStart = Integer(ini, d.section, "RefuseStart", 0) != 0;
    return d;
}

std::string BadValueLine(const std::string& fileName, const std::string& section, const TBadValue& bad)
{
    return PseudoDriveLine(fileName, section, bad.key + "=" + bad.value + " " + bad.why);
}

} // namespace

// A drive with a bad value is reported and skipped, and the scan goes on to the next number.
// Errors from opening the file are not caught here.
std::vector<TPseudoDriveInfo> ReadPseudoDrives(const std::string& fileName, std::vector<std::string>* problems)
{
    std::vector<TPseudoDriveInfo> drives;
    const TIniFile ini(fileName);
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    for (int n = 0;; ++n) {
        const std::string section = "Drive" + std::to_string(n);
        if (!ini.SectionExists(section))
            break;
        try {
            drives.push_back(ReadDrive(ini, folder, n));
        } catch (const TBadValue& bad) {
            const std::string line = BadValueLine(fileName, section, bad) + " The drive is left out.";
            if (problems)
                problems->push_back(line);
            else
                std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    return drives;
}

// Walks the same numbering as ReadPseudoDrives, so a section that sits after a gap is reported as
// gone, not read. A TBadValue is caught inside, and any std::exception from the file becomes the
// unreadable-file line.
bool ReadPseudoDrive(const std::string& fileName, const std::string& section, TPseudoDriveInfo& drive, std::string& why)
{
    try {
        const TIniFile ini(fileName);
        for (int n = 0;; ++n) {
            const std::string s = "Drive" + std::to_string(n);
            if (!ini.SectionExists(s))
                break;
            if (s != section)
                continue;
            try {
                // Passing the index n keeps the default name "Pseudo drive n" the same as in a
                // full read.
                drive = ReadDrive(ini, std::filesystem::path(fileName).parent_path(), n);
                return true;
            } catch (const TBadValue& bad) {
                why = BadValueLine(fileName, section, bad);
                return false;
            }
        }
        why = PseudoDriveLine(fileName, section, "the drive is no longer in the file");
    } catch (const std::exception&) {
        why = PseudoDriveLine(fileName, section, "the file cannot be read");
    }
    return false;
}

std::string PseudoDriveLine(const std::string& fileName, const std::string& section, const std::string& what)
{
    return "Pseudo-drive file " + fileName + ", drive [" + section + "]: " + what + ".";
}

std::vector<TPseudoDriveInfo> ReadPseudoDrivesFromEnv(std::vector<std::string>* problems)
{
    const char* name = std::getenv(kPseudoDrivesEnv);
    // An unset or empty variable reads no file at all.
    if (!name || !*name)
        return {};
    return ReadPseudoDrives(name, problems);
}

// An empty result means the path may be used. A bare file name has no parent, so it passes. If
// stat fails on the path for any reason, only the parent folder is checked. Example:
// /a/b/disc.iso, with /a/b absent, gives the folder message.
std::string BackingFileProblem(const std::string& path)
{
    if (path.empty())
        return "no backing file";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? std::string() : path + " is not a regular file (it is " + KindOf(st.st_mode) + ")";
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return "the folder of " + path + " does not exist";
    return "";
}
