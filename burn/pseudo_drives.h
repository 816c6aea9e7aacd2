#pragma once
// Pseudo-drives: disc drives that exist only as a description, so disc writing can be tried and
// tested without a burner. The file named by FRAMELOOM_PSEUDO_DRIVES is an INI file with one
// section per drive, [Drive0], [Drive1]... in order (the first missing number ends the list):
//
//   Name=Pseudo DVD-R        shown in the drive list
//   Writer=1                 1 a writer, 0 a reader
//   MediaKind=17             the media kind number of the loaded disc (0 no disc)
//   Open=1                   1 an open (appendable/blank) disc, 0 a closed one
//   Erasable=0               1 the disc can be erased
//   Features=18,22           feature numbers the drive reports as current
//   WriteSpeeds=11080,22160  write speeds in KB/s (none: the drive reports none)
//   MaxWriteSpeed=22160      KB/s
//   BackingFile=/tmp/disc.iso the file the written bytes go to (through libburn's stdio: drive)
//   ThrottleKBps=0           slow the write down to this rate (0 = as fast as it goes)
//   FailAtPercent=0          fail the write (or erase) once it reaches this percent (0 = never)
//   RefuseStart=0            1 the write refuses to start
//
// A relative BackingFile is taken relative to the description file's folder; an empty Name gives
// the default name.
#include <string>
#include <vector>

struct TPseudoDriveInfo {
    std::string section;      // "Drive0"...
    std::string name;
    bool writer = true;
    int mediaKind = 0;
    bool open = true;
    bool erasable = false;
    std::vector<int> features;
    std::vector<int> writeSpeeds; // KB/s, in file order
    int maxWriteSpeed = 0;        // KB/s
    std::string backingFile;
    int throttleKBps = 0;
    int failAtPercent = 0;
    bool refuseStart = false;

    bool operator==(const TPseudoDriveInfo&) const = default;
};

// Name of the environment variable that names the description file.
inline constexpr const char* kPseudoDrivesEnv = "FRAMELOOM_PSEUDO_DRIVES";

// Reads a description file. A missing file gives no drives; an unreadable one throws EIniError.
// A drive with a value that cannot be used (not a number, a backing file that exists but is not a
// regular file) is left out, and one line naming the file, the drive, the key and the value is
// added to problems (written to standard error when problems is null).
std::vector<TPseudoDriveInfo> ReadPseudoDrives(const std::string& fileName, std::vector<std::string>* problems = nullptr);

// Reads the one drive [section] of a description file again. False, with one line naming the file
// and the drive in why, when its lines are gone (or follow a gap), cannot be used, or the file
// cannot be read.
bool ReadPseudoDrive(const std::string& fileName, const std::string& section, TPseudoDriveInfo& drive, std::string& why);

// A line about one drive of a description file: "Pseudo-drive file <file>, drive [<section>]: <what>."
std::string PseudoDriveLine(const std::string& fileName, const std::string& section, const std::string& what);

// The drives of the file FRAMELOOM_PSEUDO_DRIVES names; none when the variable is unset or empty.
std::vector<TPseudoDriveInfo> ReadPseudoDrivesFromEnv(std::vector<std::string>* problems = nullptr);

// Why a write or erase may not go to path: empty when path is a regular file, or is absent in a
// folder that exists.
std::string BackingFileProblem(const std::string& path);
