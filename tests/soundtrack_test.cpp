// The soundtrack list of an album video.
#include "engine/program_paths.h"
#include "engine/soundtrack.h"
#include "tests/test_util.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <map>

namespace {

// Checks how BuildSoundtrack turns an album's audio list into the files to play for a target
// length in seconds. It gets the list, the loop flag, the target and the blank track, and in the
// table also a function that says whether a file exists and one that gives its length. Later tests
// count how often each file is checked, cap a list of tiny samples, measure real files made with
// ffmpeg, and locate the blank track.
const std::string kBlank = "/data/Music/blank.mp3";

// One table row: the name printed on failure, the audio list, the loop flag, the target in seconds
// and the list expected back.
struct Case {
    const char* name;
    std::vector<std::string> audios;
    bool loop;
    std::int64_t target;
    std::vector<std::string> expected;
};

// Files and lengths of the cases; a name not listed does not exist. -1: cannot be measured.
const std::map<std::string, double> kFiles = {
    {"long100", 100}, {"seven", 7}, {"five", 5}, {"fifteen", 15}, {"zero", 0}, {"bad", -1}, {"one", 1},
    {"3.5", 3.5}, {"1.7", 1.7}, {"0.4", 0.4}, {"2.5", 2.5}, {"17.5", 17.5},
};

// n copies of one file: Times(6, "3.5") makes 21 s, the first sum to reach a 20 s target, since
// five copies make only 17.5 s.
std::vector<std::string> Times(int n, const std::string& file) { return std::vector<std::string>(size_t(n), file); }

std::vector<std::string> Build(const Case& c)
{
    // Existence comes from the keys of kFiles and length from its values; at() throws for a name
    // that is not listed, so these cases also require that only files said to exist get measured.
    return BuildSoundtrack(
        c.audios, c.loop, c.target, kBlank, [](const std::string& f) { return kFiles.count(f) > 0; },
        [](const std::string& f) { return kFiles.at(f); });
}

TEST(SoundtrackList, Table)
{
    // Worked from the rows: "seven" three times gives 7, 14, 21 s, the first sum not under 20;
    // "0.4" needs eight copies, 3.2 s, because seven make only 2.8 s, under the 3 s target.
    const std::vector<Case> cases = {
        // 5 entries of 3 + 1 s: target 20.
        {"OneLongFileOnce", {"long100"}, true, 20, {"long100"}},
        {"ShortFileRepeated", {"seven"}, true, 20, {"seven", "seven", "seven"}},
        {"ExactSumOnePass", {"five", "fifteen"}, true, 20, {"five", "fifteen"}},
        {"CutAfterTheFileThatPasses", {"seven", "fifteen", "five"}, true, 20, {"seven", "fifteen"}},
        {"MissingSkippedLoop", {"gone", "seven"}, true, 20, {"seven", "seven", "seven"}},
        {"MissingSkippedOnce", {"gone", "seven", "gone2", "five"}, false, 20, {"seven", "five"}},
        {"LoopOffListsOnce", {"seven", "five"}, false, 100, {"seven", "five"}},
        {"EmptyLoop", {}, true, 20, {kBlank}},
        {"EmptyNoLoop", {}, false, 20, {kBlank}},
        {"AllMissingLoop", {"a", "b"}, true, 20, {kBlank}},
        {"AllMissingNoLoop", {"a", "b"}, false, 20, {kBlank}},
        // Files without a measurable length are listed, and the passes still end.
        {"UnmeasurableEnds", {"zero", "bad"}, true, 20, {"zero", "bad", kBlank}},
        {"UnmeasurableWithMusic", {"bad", "seven"}, true, 10, {"bad", "seven", "bad", "seven"}},
        {"TargetZero", {"one", "seven"}, true, 0, {"one"}},
        {"UnmeasurableNoLoop", {"bad"}, false, 20, {"bad"}},
        // Counted as long as they play, not rounded: 4, 2 and 0 s would end the music early.
        {"RoundsUpCountedAsItPlays", {"3.5"}, true, 20, Times(6, "3.5")},
        {"RoundsUpShortCountedAsItPlays", {"1.7"}, true, 20, Times(12, "1.7")},
        {"UnderHalfASecondRepeated", {"0.4"}, true, 3, Times(8, "0.4")},
        {"ExactSumOfFractionsOnePass", {"2.5", "17.5"}, true, 20, {"2.5", "17.5"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Build(c), c.expected) << c.name;
}

TEST(SoundtrackList, EachFileIsMeasuredOncePerList)
{
    std::map<std::string, int> asked, measured;
    const auto list = BuildSoundtrack(
        {"0.4", "gone", "1.7"}, true, 1200, kBlank,
        [&](const std::string& f) { return ++asked[f], kFiles.count(f) > 0; },
        [&](const std::string& f) { return ++measured[f], kFiles.at(f); });
    // One pass is 0.4 + 1.7 = 2.1 s: 571 passes make 1199.1 s, still under 1200, so 572 passes are
    // listed, two entries each.
    EXPECT_EQ(list.size(), 1144u);  // 572 passes of 0.4 + 1.7 s
    // Each name is checked and measured only once even though the list repeats it hundreds of
    // times; the unlisted name is checked but never measured.
    EXPECT_EQ(asked, (std::map<std::string, int>{{"0.4", 1}, {"gone", 1}, {"1.7", 1}}));
    EXPECT_EQ(measured, (std::map<std::string, int>{{"0.4", 1}, {"1.7", 1}}));
}

TEST(SoundtrackList, AFewSamplesUnderALongAlbumStayABoundedList)
{
    const auto list = BuildSoundtrack(
        {"tick"}, true, 7200, kBlank, [](const std::string&) { return true; },
        [](const std::string&) { return 1.0 / 44100; });
    // At 1/44100 s a copy, two hours would need about 317 million entries; the list stops at
    // kMaxSoundtrackEntries.
    EXPECT_EQ(list.size(), kMaxSoundtrackEntries);
}

TEST(SoundtrackList, RealFilesAreMeasuredAndFoldersAreNoMusic)
{
    fltest::TempDir dir;
    const std::string tone = dir.file("two seconds.wav");
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=330:duration=2", QString::fromStdString(tone)}),
              0);
    const std::string folder = dir.path();
    const std::string broken = dir.file("broken.mp3");
    dir.write("broken.mp3", "not music");
    // 2 + 2 + 2 > 5
    EXPECT_EQ(BuildSoundtrack({folder, tone}, true, 5, kBlank), (std::vector<std::string>{tone, tone, tone}));
    EXPECT_EQ(BuildSoundtrack({folder}, false, 5, kBlank), (std::vector<std::string>{kBlank}));
    // A file that cannot be decoded is still listed, and the blank track follows it, as in the
    // unmeasurable table rows.
    EXPECT_EQ(BuildSoundtrack({broken}, true, 5, kBlank), (std::vector<std::string>{broken, kBlank}));
}

TEST(SoundtrackList, BlankTrackLivesInTheDataFolder)
{
    SetProgramDataFolder(fltest::dataDir());
    EXPECT_EQ(BlankMusicPath(), fltest::dataDir() + "/Music/blank.mp3");
    SetProgramDataFolder("");
    EXPECT_EQ(BlankMusicPath(), ProgramFolder() + "/Data/Music/blank.mp3");
}

} // namespace
