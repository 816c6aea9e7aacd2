/*
 * Checks the reading of pseudo-drive description files. ReadPseudoDrives turns the [DriveN]
 * sections of an INI-style file into drive records, and ReadPseudoDrivesFromEnv reads the file
 * named by the kPseudoDrivesEnv variable. BackingFileProblem says why a backing file path is
 * unusable. Each test writes its file into a TempDir, reads it back and checks the fields,
 * defaults and reported problems.
 */
#include "burn/pseudo_drives.h"
#include "platform/errors.h"
#include "tests/test_util.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using fltest::TempDir;

TEST(PseudoDrives, ReadsEveryKeyInDriveOrder)
{
    TempDir dir;
    // The sections are out of order and Drive2 is absent: drives come back by number from Drive0,
    // so Drive3 is never read. Features has spaces around its commas, which must still parse.
    dir.write("drives.ini",
              "[Drive1]\nName=Burner\nWriter=1\nMediaKind=17\nOpen=0\nErasable=1\n"
              "Features=18, 22,27\nWriteSpeeds=3324,22160\nMaxWriteSpeed=22160\n"
              "BackingFile=disc.iso\nThrottleKBps=500\nFailAtPercent=40\nRefuseStart=1\n"
              "[Drive0]\nName=Reader\nWriter=0\nBackingFile=/abs/r.iso\n"
              "[Drive3]\nName=Not reached\n");
    const auto drives = ReadPseudoDrives(dir.file("drives.ini"));
    ASSERT_EQ(drives.size(), 2u); // Drive2 missing ends the list
    EXPECT_EQ(drives[0].name, "Reader");
    EXPECT_FALSE(drives[0].writer);
    // Drive0 sets none of these keys, so these checks pin the defaults: media kind 0, open, and
    // empty lists.
    EXPECT_EQ(drives[0].mediaKind, 0);
    EXPECT_TRUE(drives[0].open);
    EXPECT_TRUE(drives[0].features.empty());
    EXPECT_TRUE(drives[0].writeSpeeds.empty());
    EXPECT_EQ(drives[0].backingFile, "/abs/r.iso");
    const auto& w = drives[1];
    EXPECT_EQ(w.section, "Drive1");
    EXPECT_EQ(w.name, "Burner");
    EXPECT_TRUE(w.writer);
    EXPECT_EQ(w.mediaKind, 17);
    EXPECT_FALSE(w.open);
    EXPECT_TRUE(w.erasable);
    EXPECT_EQ(w.features, (std::vector<int>{18, 22, 27}));
    EXPECT_EQ(w.writeSpeeds, (std::vector<int>{3324, 22160}));
    EXPECT_EQ(w.maxWriteSpeed, 22160);
    EXPECT_EQ(w.backingFile, dir.file("disc.iso")); // relative to the description file
    EXPECT_EQ(w.throttleKBps, 500);
    EXPECT_EQ(w.failAtPercent, 40);
    EXPECT_TRUE(w.refuseStart);
}

TEST(PseudoDrives, MissingFileOrVariableGivesNoDrives)
{
    TempDir dir;
    EXPECT_TRUE(ReadPseudoDrives(dir.file("none.ini")).empty());
    // The variable is process-wide, so its old value is kept here and put back at the end.
    const char* old = std::getenv(kPseudoDrivesEnv);
    const std::string saved = old ? old : "";
    unsetenv(kPseudoDrivesEnv);
    EXPECT_TRUE(ReadPseudoDrivesFromEnv().empty());
    dir.write("d.ini", "[Drive0]\nName=X\n");
    setenv(kPseudoDrivesEnv, dir.file("d.ini").c_str(), 1);
    ASSERT_EQ(ReadPseudoDrivesFromEnv().size(), 1u);
    if (old)
        setenv(kPseudoDrivesEnv, saved.c_str(), 1);
    else
        unsetenv(kPseudoDrivesEnv);
}

TEST(PseudoDrives, AnUnusableValueLeavesOutOnlyItsDrive)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        const char* line;
        const char* problem;
    };
    // Each bad line goes into the middle drive. A hexadecimal value is refused rather than read.
    // So is 4294967296, one past the 32-bit unsigned range, which is not wrapped.
    const Case cases[] = {
        {"Writer=yes", "Writer=yes is not a whole number"},
        {"MediaKind=abc", "MediaKind=abc is not a whole number"},
        {"MediaKind=0x10", "MediaKind=0x10 is not a whole number"},
        {"MaxWriteSpeed=4294967296", "MaxWriteSpeed=4294967296 is not a whole number"},
        {"Features=18,,x", "Features=18,,x is not a list of whole numbers"},
        {"WriteSpeeds=1x", "WriteSpeeds=1x is not a list of whole numbers"},
        {"BackingFile=fifo", "BackingFile=fifo is not a regular file (it is a FIFO)"},
        {"BackingFile=folder", "BackingFile=folder is not a regular file (it is a folder)"},
        {"BackingFile=/dev/null", "BackingFile=/dev/null is not a regular file (it is a device)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Drives A and C around the bad one show that only Drive1 is dropped and that reading goes
        // on to Drive2.
        dir.write("d.ini", std::string("[Drive0]\nName=A\n[Drive1]\nName=B\n") + c.line + "\n[Drive2]\nName=C\n");
        std::vector<std::string> problems;
        const auto drives = ReadPseudoDrives(dir.file("d.ini"), &problems);
        ASSERT_EQ(drives.size(), 2u);
        EXPECT_EQ(drives[0].name, "A");
        EXPECT_EQ(drives[1].name, "C");
        EXPECT_EQ(drives[1].section, "Drive2");
        EXPECT_EQ(problems, std::vector<std::string>{"Pseudo-drive file " + dir.file("d.ini") + ", drive [Drive1]: " +
                                                     c.problem + ". The drive is left out."});
    }
}

TEST(PseudoDrives, EmptyNameGivesTheDefault)
{
    TempDir dir;
    // An empty Name, one of spaces only, and no Name at all each fall back to the section's
    // number.
    dir.write("d.ini", "[Drive0]\nName=\n[Drive1]\nName=   \n[Drive2]\n");
    const auto drives = ReadPseudoDrives(dir.file("d.ini"));
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].name, "Pseudo drive 0");
    EXPECT_EQ(drives[1].name, "Pseudo drive 1");
    EXPECT_EQ(drives[2].name, "Pseudo drive 2");
}

TEST(PseudoDrives, BackingFileProblems)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    dir.write("disc.iso", "x");
    // An empty string means no problem: an existing regular file and a file not yet made in an
    // existing folder both pass.
    EXPECT_EQ(BackingFileProblem(dir.file("disc.iso")), "");
    EXPECT_EQ(BackingFileProblem(dir.file("new.iso")), "");
    EXPECT_EQ(BackingFileProblem(dir.file("fifo")), dir.file("fifo") + " is not a regular file (it is a FIFO)");
    EXPECT_EQ(BackingFileProblem(dir.file("gone/disc.iso")), "the folder of " + dir.file("gone/disc.iso") + " does not exist");
    EXPECT_EQ(BackingFileProblem(""), "no backing file");
}
