#include "burn/pseudo_drives.h"
#include "platform/errors.h"
#include "tests/test_util.h"
#include <gtest/gtest.h>
#include <cstdlib>

using fltest::TempDir;
using fltest::ThrownMessage;

TEST(PseudoDrives, ReadsEveryKeyInDriveOrder)
{
    TempDir dir;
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

TEST(PseudoDrives, BadNumbersNameTheDriveAndKey)
{
    TempDir dir;
    struct Case {
        const char* body;
        const char* expect;
    };
    const Case cases[] = {
        {"MediaKind=seventeen", "Drive0.MediaKind: 'seventeen' is not a valid integer value"},
        {"Features=18,,22", "Drive0.Features: '' is not a valid integer value"},
        {"WriteSpeeds=1x", "Drive0.WriteSpeeds: '1x' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        dir.write("bad.ini", std::string("[Drive0]\n") + c.body + "\n");
        EXPECT_EQ(ThrownMessage<EConvertError>([&] { ReadPseudoDrives(dir.file("bad.ini")); }), c.expect) << c.body;
    }
}
