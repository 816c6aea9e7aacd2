#include "platform/file_save.h"
#include "platform/ini_file.h"
#include "tests/test_util.h"
#include <QDir>
#include <QFile>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <string>
#include <vector>

using fltest::readFile;
using fltest::ThrownMessage;
using fltest::TempDir;

namespace {

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(IniFile, ReadingRules)
{
    struct Case {
        const char* what;
        const char* text;
        const char* section;
        const char* key;
        const char* expect; // "<default>" when the default comes back
    };
    const Case cases[] = {
        {"plain", "[S]\nK=v\n", "S", "K", "v"},
        {"section and key ignore case", "[Adjust]\nGamma=7\n", "aDJUST", "GAMMA", "7"},
        {"non-ASCII names ignore case", "[\xC3\x89t\xC3\xA9]\nCl\xC3\xA9=1\n", "\xC3\xA9T\xC3\x89", "CL\xC3\x89", "1"},
        {"first key wins", "[S]\nK=1\nk=2\n", "S", "K", "1"},
        {"first section wins", "[S]\nA=1\n[T]\n[s]\nK=2\n", "S", "K", "<default>"},
        {"value and key trimmed", "[S]\n  K  =\t spaced out \t\n", "S", "K", "spaced out"},
        {"double quotes stripped", "[S]\nK= \" in quotes \" \n", "S", "K", " in quotes "},
        {"single quotes stripped", "[S]\nK='x'\n", "S", "K", "x"},
        {"only one pair stripped", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
        {"unmatched quotes kept", "[S]\nK=\"x'\n", "S", "K", "\"x'"},
        {"lone quote kept", "[S]\nK=\"\n", "S", "K", "\""},
        {"empty value is not missing", "[S]\nK=\n", "S", "K", ""},
        {"missing key", "[S]\nK=1\n", "S", "L", "<default>"},
        {"missing section", "[S]\nK=1\n", "T", "K", "<default>"},
        {"comment is no key", "[S]\n;K=1\n", "S", "K", "<default>"},
        {"indented comment is no key", "[S]\n  ; K=1\n", "S", "K", "<default>"},
        {"value keeps '=' and ';'", "[S]\nK=a=b;c\n", "S", "K", "a=b;c"},
        {"line without '=' is no key", "[S]\nK\n", "S", "K", "<default>"},
        {"keys before any section ignored", "K=1\n[S]\n", "S", "K", "<default>"},
        {"header with blanks and comment", "  [ S ]  ; note\nK=1\n", "S", "K", "1"},
        {"CRLF", "[S]\r\nA=1\r\nK=2\r\n", "S", "K", "2"},
        {"lone CR", "[S]\rA=1\rK=2\r", "S", "K", "2"},
        {"no final line break", "[S]\nK=last", "S", "K", "last"},
        {"byte order mark", "\xEF\xBB\xBF[S]\nK=1\n", "S", "K", "1"},
        {"UTF-8 value", "[S]\nK=Gr\xC3\xBC\xC3\x9F" "e\n", "S", "K", "Gr\xC3\xBC\xC3\x9F" "e"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        dir.write("r.ini", c.text);
        TIniFile ini(dir.file("r.ini"));
        const std::string expect = std::string(c.expect) == "<default>" ? "dflt" : c.expect;
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), expect) << c.what;
        EXPECT_EQ(ini.ValueExists(c.section, c.key), expect != "dflt") << c.what;
    }
}

TEST(IniFile, StrictIntegers)
{
    struct Ok { const char* text; int value; };
    const Ok good[] = {{"0", 0}, {"-5", -5}, {"+7", 7}, {"007", 7}, {"2147483647", 2147483647},
                       {"-2147483648", -2147483647 - 1}};
    for (const Ok& c : good)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

    const char* bad[] = {"", " 1", "1 ", "1.5", "0x10", "$10", "1e3", "abc", "-", "+", "--1", "2147483648",
                         "4294967296"};
    for (const char* text : bad)
        EXPECT_EQ(ThrownMessage<EConvertError>([&] { StrToInt(text); }),
                  "'" + std::string(text) + "' is not a valid integer value")
            << text;

    // Longer values are quoted by their first ten characters only: a megabyte of digits must
    // not become a megabyte of message box text.
    std::string digits;
    while (digits.size() < (1u << 20))
        digits += "1234567890";
    const struct { std::string text, quoted; } longer[] = {
        {"99999999999999999999999", "'9999999999\u2026'"},
        {"-2147483649", "'-214748364\u2026'"},
        {digits, "'1234567890\u2026'"},
        // continuation bytes without a start byte (found by fuzzing): four at most per character
        {std::string(1000, '\x95'), "'" + std::string(40, '\x95') + "\u2026'"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "'\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026'"},
    };
    for (const auto& c : longer)
        EXPECT_EQ(ThrownMessage<EConvertError>([&] { StrToInt(c.text); }), c.quoted + " is not a valid integer value")
            << c.quoted;

    TempDir dir;
    dir.write("i.ini", "[S]\nN = \"-12\" \nE=\nX=12abc\n");
    TIniFile ini(dir.file("i.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "N", 0), -12); // trimmed and unquoted before conversion
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 0), 0);
    EXPECT_EQ(ini.ReadInteger("Missing", "N", -3), -3);
    EXPECT_EQ(ThrownMessage<EConvertError>([&] { ini.ReadInteger("S", "E", 0); }), "'' is not a valid integer value");
    EXPECT_EQ(ThrownMessage<EConvertError>([&] { ini.ReadInteger("S", "X", 0); }),
              "'12abc' is not a valid integer value");
}

TEST(IniFile, WritesInPlaceAndKeepsForeignLines)
{
    TempDir dir;
    dir.write("w.ini",
              "; made by hand\r\n"
              "stray line\r\n"
              "[Adjust]\r\n"
              "  Gamma = 5   ; odd spacing\r\n"
              "Foreign=keep me\r\n"
              "; a comment\r\n"
              "\r\n"
              "[Other] ; not ours\r\n"
              "x=\"quoted\"\r\n"
              "[adjust]\r\n"
              "Rotate=9\r\n");
    TIniFile ini(dir.file("w.ini"));
    ini.WriteInteger("ADJUST", "gamma", 12); // replaced where it stands, spelt as in the file
    ini.WriteString("Adjust", "Rotate", "1"); // not seen in the duplicate section: appended to the first
    ini.WriteString("Other", "y", "new");
    ini.WriteString("Text0", "TextCaption", "hello");
    EXPECT_EQ(readFile(dir.file("w.ini")).substr(0, 16), "; made by hand\r\n") << "written before UpdateFile";
    ini.UpdateFile();
    EXPECT_EQ(readFile(dir.file("w.ini")),
              "; made by hand\n"
              "stray line\n"
              "[Adjust]\n"
              "Gamma=12\n"
              "Foreign=keep me\n"
              "; a comment\n"
              "Rotate=1\n"
              "\n"
              "[Other] ; not ours\n"
              "x=\"quoted\"\n"
              "y=new\n"
              "[adjust]\n"
              "Rotate=9\n"
              "\n"
              "[Text0]\n"
              "TextCaption=hello\n");
    EXPECT_EQ(ini.ReadString("adjust", "ROTATE", ""), "1");
    EXPECT_FALSE(ini.Modified());
}

TEST(IniFile, NewFileLayoutAndBufferedWrites)
{
    TempDir dir;
    const std::string path = dir.file("n.ini");
    {
        TIniFile ini(path);
        EXPECT_TRUE(ini.ReadSections().empty());
        ini.WriteString("A", "k", "1");
        ini.WriteInteger("B", "n", -4);
        ini.WriteString("A", "l", "");
        EXPECT_EQ(ini.ReadString("B", "n", ""), "-4"); // reads see buffered writes
        // Dropped: never written without UpdateFile.
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    TIniFile ini(path);
    ini.WriteString("A", "k", "1");
    ini.WriteInteger("B", "n", -4);
    ini.WriteString("A", "l", "");
    ini.UpdateFile();
    EXPECT_EQ(readFile(path), "[A]\nk=1\nl=\n\n[B]\nn=-4\n");

    dir.write("empty.ini", "");
    TIniFile empty(dir.file("empty.ini"));
    EXPECT_TRUE(empty.ReadSections().empty());
    empty.WriteString("S", "K", "v");
    empty.UpdateFile();
    EXPECT_EQ(readFile(dir.file("empty.ini")), "[S]\nK=v\n");
}

TEST(IniFile, WrittenValuesReadBackUnchanged)
{
    // Values the reader would trim or unquote are protected; line breaks become blanks so a
    // value cannot start keys or sections of its own.
    struct Case { const char* value; const char* readBack; };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"  padded\t", "  padded\t"},
        {"\"quoted\"", "\"quoted\""},
        {"'single'", "'single'"},
        {"\"", "\""},
        {"a=b ; c", "a=b ; c"},
        {"x\n[Adjust]\nGamma=0", "x [Adjust] Gamma=0"},
        {"cr\rlf\r\n", "cr lf  "},
    };
    TempDir dir;
    const std::string path = dir.file("v.ini");
    {
        TIniFile ini(path);
        ini.WriteInteger("Adjust", "Gamma", 33);
        for (size_t i = 0; i < std::size(cases); ++i)
            ini.WriteString("Text", "K" + std::to_string(i), cases[i].value);
        ini.UpdateFile();
    }
    TIniFile ini(path);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ini.ReadString("Text", "K" + std::to_string(i), "?"), cases[i].readBack) << i;
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Adjust", "Text"}));
    EXPECT_EQ(ini.ReadInteger("Adjust", "Gamma", 0), 33);
    EXPECT_EQ(ini.ReadSection("Text").size(), std::size(cases));
}

TEST(IniFile, NamesThatCannotStandOnALineAreRefused)
{
    struct Case { const char* section; const char* key; };
    const Case cases[] = {{"S", ""}, {"S", "  "}, {"S", "a=b"}, {"S", "a\nb"}, {"S", "a\rb"}, {"S", "[x"},
                          {"S", ";x"}, {"a]b", "K"}, {"a\nb", "K"}};
    TempDir dir;
    TIniFile ini(dir.file("x.ini"));
    for (const Case& c : cases)
        EXPECT_THROW(ini.WriteString(c.section, c.key, "v"), std::invalid_argument) << c.section << "/" << c.key;
    EXPECT_FALSE(ini.Modified());
    ini.WriteString("  S  ", "  K  ", "v"); // surrounding blanks are not part of a name
    EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
}

TEST(IniFile, ListsAndDeletes)
{
    TempDir dir;
    dir.write("l.ini", "[A]\nx=1\nY=2\nX=3\n;z=4\n\n[B]\nq=1\n\n[a]\nw=5\n[C]\n");
    TIniFile ini(dir.file("l.ini"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"x", "Y"}));
    EXPECT_TRUE(ini.ReadSection("none").empty());
    EXPECT_TRUE(ini.SectionExists("c")); // a header without keys is a section
    EXPECT_FALSE(ini.SectionExists("D"));
    EXPECT_TRUE(ini.ValueExists("A", "y"));
    EXPECT_FALSE(ini.ValueExists("A", "w")); // only in the second [a]

    ini.DeleteKey("a", "X"); // both lines of the key go
    EXPECT_FALSE(ini.ValueExists("A", "x"));
    ini.EraseSection("A"); // every section of that name
    EXPECT_FALSE(ini.SectionExists("A"));
    ini.DeleteKey("B", "absent");
    ini.UpdateFile();
    EXPECT_EQ(readFile(dir.file("l.ini")), "[B]\nq=1\n\n[C]\n");
}

TEST(IniFile, FailedWriteRaisesAndKeepsTheOldFile)
{
    TempDir dir;
    dir.write("plain", "not a folder");
    // Root writes into read-only folders, so the failures come from paths that cannot exist.
    const std::string paths[] = {dir.file("plain") + "/a.ini", dir.file("missing/a.ini")};
    for (const std::string& path : paths) {
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("S", "K", "0"), "0");
        ini.WriteString("S", "K", "v");
        EXPECT_EQ(ThrownMessage<EIniError>([&] { ini.UpdateFile(); }), "Unable to write to " + path);
        EXPECT_TRUE(ini.Modified());
    }
    EXPECT_EQ(readFile(dir.file("plain")), "not a folder");

    // A successful save keeps the permissions of the file it replaces.
    const std::string kept = dir.file("kept.ini");
    dir.write("kept.ini", "[S]\nK=old\n");
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    TIniFile ini(kept);
    ini.WriteString("S", "K", "new");
    ini.UpdateFile();
    struct stat st {};
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(kept), "[S]\nK=new\n");
}

// A disk that fills up during a save: the save fails, the old file stays byte for byte, and no
// new file is left beside it. A small file is the one a buffered writer only writes out when it
// is closed, where the failure went unseen and an empty file took the old one's place.
TEST(IniFile, FullDiskKeepsTheOldFile)
{
    const std::string old = "[Settings]\nShowWizard=1\n";
    struct Case {
        const char* what;
        size_t valueBytes;
    };
    const Case cases[] = {{"small", 400}, {"larger than any buffer", 1 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("Config.ini", old);
        const std::string path = dir.file("Config.ini");
        TIniFile ini(path);
        ini.WriteString("Settings", "WorkFolder", std::string(c.valueBytes, 'w'));
        {
            fltest::FileSizeLimit full(64);
            EXPECT_EQ(ThrownMessage<EIniError>([&] { ini.UpdateFile(); }), "Unable to write to " + path);
        }
        EXPECT_TRUE(ini.Modified());
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Config.ini"});

        // With room again the same save goes through.
        ini.UpdateFile();
        EXPECT_EQ(TIniFile(path).ReadString("Settings", "WorkFolder", "").size(), c.valueBytes);
        EXPECT_EQ(TIniFile(path).ReadString("Settings", "ShowWizard", ""), "1");
    }
}

// What the writer meets at the path: a link is followed (the link stays, the file it leads to is
// replaced), and what is not a regular file is refused and left.
TEST(IniFile, WriterFollowsLinksAndRefusesOtherKinds)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    dir.write("real/Config.ini", "[S]\nK=old\n");
    const std::string link = dir.file("Config.ini");
    ASSERT_EQ(symlink("real/Config.ini", link.c_str()), 0);
    SaveFileWhole(link, "[S]\nK=new\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(dir.file("real/Config.ini")), "[S]\nK=new\n");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Config.ini", "real"}));
    EXPECT_EQ(Names(dir.file("real")), std::vector<std::string>{"Config.ini"});

    std::filesystem::create_directory(dir.file("folder.ini"));
    EXPECT_EQ(ThrownMessage<EIniError>([&] { SaveFileWhole(dir.file("folder.ini"), "x"); }),
              "Unable to write to " + dir.file("folder.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.ini")));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Config.ini", "folder.ini", "real"}));
}

// A new file is put in place whole or not at all, and never over one that is there.
TEST(IniFile, NewFileIsPlacedWholeOrNotAtAll)
{
    TempDir dir;
    const std::string path = dir.file("Config.ini");
    const std::string text = "[Settings]\n" + std::string(400, 'x') + "=1\n";
    {
        fltest::FileSizeLimit full(64);
        EXPECT_EQ(ThrownMessage<EIniError>([&] { SaveNewFileWhole(path, text); }), "Unable to write to " + path);
    }
    EXPECT_TRUE(Names(dir.path()).empty());

    EXPECT_TRUE(SaveNewFileWhole(path, text));
    EXPECT_EQ(readFile(path), text);
    EXPECT_FALSE(SaveNewFileWhole(path, "[Other]\n"));
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Config.ini"});
}

TEST(IniFile, UnreadablePathsRaise)
{
    TempDir dir;
    const std::string folder = dir.file("folder.ini");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string fifo = dir.file("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo}) // a FIFO must not hang the open
        EXPECT_EQ(ThrownMessage<EIniError>([&] { TIniFile ini(path); }), "Unable to read " + path);
}

// Files over the size limit are refused whole, whatever their size claims: a sparse gigabyte,
// one byte over the limit, and kernel files that claim 0 bytes but never end or cannot be read.
TEST(IniFile, OversizedFilesAreRefused)
{
    TempDir dir;
    const std::string sparse = dir.file("sparse.ini");
    dir.write("sparse.ini", "[Slides]\nCount=1\n");
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(1) << 30), 0);
    const std::string over = dir.file("over.ini");
    dir.write("over.ini", "[Slides]\nCount=1\n" + std::string(size_t(TIniFile::kMaxFileBytes), '\n'));
    for (const std::string& path : {sparse, over, std::string("/proc/self/pagemap"), std::string("/proc/self/mem")})
        EXPECT_EQ(ThrownMessage<EIniError>([&] { TIniFile ini(path); }), "Unable to read " + path);

    // Just under the limit still reads, with its keys after a sea of blank lines.
    dir.write("full.ini", std::string(size_t(TIniFile::kMaxFileBytes) - 32, '\n') + "[Slides]\nCount=7\n");
    TIniFile full(dir.file("full.ini"));
    EXPECT_EQ(full.ReadInteger("Slides", "Count", 0), 7);
}

// A byte order mark is written back, so a first line that starts with a second mark (found by
// fuzzing) does not turn into a section header on the next read.
TEST(IniFile, ByteOrderMarkIsWrittenBack)
{
    TempDir dir;
    dir.write("bom.ini", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\nK=1\n");
    TIniFile ini(dir.file("bom.ini"));
    EXPECT_FALSE(ini.SectionExists("A"));
    ini.WriteString("B", "L", "2");
    ini.UpdateFile();
    EXPECT_EQ(readFile(dir.file("bom.ini")), "\xEF\xBB\xBF\xEF\xBB\xBF[A]\nK=1\n\n[B]\nL=2\n");
    const TIniFile again(dir.file("bom.ini"));
    EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"B"});
}
