// The command-line disc writer against a stand-in cdrecord/mkisofs script that prints canned
// output and logs its argument vectors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>

#include "burn/cdrecord_writer.h"
#include "tests/test_util.h"

using namespace fltest;

namespace {

// Polls done while running the Qt event loop in 20 ms slices, so the completion handlers the
// burner posts back to this thread get delivered. It gives up after ms milliseconds (20 s by
// default) and returns one last check of done, so a condition met during the final slice still
// counts.
bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The stand-in tool: logs "RUN <name>" and one "ARG:<arg>" line per argument, prints <key>.out
// and exits with <key>.rc, the key telling what kind of run it was.
const char* kTool = R"SH(#!/bin/sh
d=$(dirname "$0")
{ echo "RUN $(basename "$0")"; for a in "$@"; do printf 'ARG:%s\n' "$a"; done; } >> "$d/argv.log"
key=other
for a in "$@"; do
  case "$a" in
    -scanbus) key=scanbus;; -prcap) key=prcap;; blank=fast) key=blank;; -dao) key=write;;
    -dvd-video) key=mkisofs;; -eject) [ "$key" = other ] && key=eject;;
  esac
done
if [ "$key" = prcap ]; then
  for a in "$@"; do case "$a" in dev=*) key="prcap_${a#dev=}";; esac; done
fi
[ -f "$d/$key.out" ] && cat "$d/$key.out"
[ -f "$d/$key.rc" ] && exit "$(cat "$d/$key.rc")"
exit 0
)SH";

// Each Fixture owns a fresh TempDir with two copies of kTool, named cdrecord and mkisofs, and a
// TCDDVDBurner pointed at them. dir is declared before burner, so both files exist by the time the
// constructor body calls SetExe. Tests steer a run by writing canned files whose key matches what
// the script derives from its arguments, then read argv.log back to see exactly what was executed.
class Fixture {
public:
    Fixture()
    {
        for (const char* name : {"cdrecord", "mkisofs"}) {
            dir.write(name, kTool);
            // The script has to be executable to run at all; owner_all gives the owner read, write
            // and execute and replaces any other permission bits.
            std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
        }
        burner.SetExe(QString::fromStdString(dir.file("cdrecord")), QString::fromStdString(dir.file("mkisofs")));
    }
    // Writes <key>.out and <key>.rc, which the script prints and exits with when its arguments map
    // to that key. The keys are scanbus, prcap_<dev>, blank, write, mkisofs, eject or other;
    // writing a key again overwrites its earlier canned result.
    void Canned(const std::string& key, const std::string& out, int rc = 0)
    {
        dir.write(key + ".out", out);
        dir.write(key + ".rc", std::to_string(rc));
    }
    // The logged runs, each as its program name followed by its arguments.
    std::vector<std::vector<std::string>> Runs()
    {
        std::vector<std::vector<std::string>> runs;
        std::ifstream in(dir.file("argv.log"));
        std::string line;
        while (std::getline(in, line)) {
            // rfind at position 0 is a prefix test. ARG lines that come before any RUN line are
            // dropped because runs is still empty.
            if (line.rfind("RUN ", 0) == 0)
                runs.push_back({line.substr(4)});
            else if (line.rfind("ARG:", 0) == 0 && !runs.empty())
                runs.back().push_back(line.substr(4));
        }
        return runs;
    }
    // Runs a device scan and blocks until OnGetDeviceDone has fired exactly once, keeping its list
    // in names. An ASSERT failure here returns from Scan only, so the test goes on with whatever
    // names holds. The handler's sender must be some object other than the burner itself.
    void Scan()
    {
        int done = 0;
        burner.OnGetDeviceDone = [&](QObject* sender, const QStringList& l) {
            EXPECT_NE(sender, &burner);
            names = l;
            ++done;
        };
        ASSERT_TRUE(burner.GetDriverID());
        ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    }
    // Starts a burn through start, which must report that the job was accepted, then waits for a
    // single OnGetBurnDone and returns the list it delivered. On a timeout the returned list is
    // empty.
    QStringList Burn(const std::function<bool()>& start)
    {
        QStringList result;
        int done = 0;
        burner.OnGetBurnDone = [&](QObject*, const QStringList& l) {
            result = l;
            ++done;
        };
        EXPECT_TRUE(start());
        EXPECT_TRUE(WaitFor([&] { return done == 1; }));
        return result;
    }

    TempDir dir;
    TCDDVDBurner burner;
    QStringList names;
};

// Holds four device lines: two drives with quoted vendor, model and revision, an empty slot shown
// as '*', and a line whose address starts with the two-digit bus 12, which the parser does not
// take as a drive id.
const char* kScanbus = "wodim: Overview of accessible drives (2 found) :\n"
                       "scsibus0:\n"
                       "\t0,0,0\t  0) 'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM\n"
                       "\t0,1,0\t  1) 'ACME' 'Writer' '1.0' Removable CD-ROM\n"
                       "\t0,2,0\t  2) *\n"
                       "\t12,3,0\t 3) 'BAD' 'Address' '1' Removable CD-ROM\n";

// GetDiscType answers from the "Current:" line, which gives "DVD-R " with its trailing space.
const char* kPrcap = "Device type    : Removable CD-ROM\n"
                     "Vendor_info    : 'HL-DT-ST'\n"
                     "Identifikation : 'DVDRAM GH24NSD1 '\n"
                     "Revision       : 'LG00'\n"
                     "Current: DVD-R sequential recording\n";

using Runs = std::vector<std::vector<std::string>>;

} // namespace

TEST(CdrecordLines, CuttingRules)
{
    struct Case {
        std::string text;
        QStringList lines;
    };
    // CutLines keeps each newline at the front of the line that follows it, leaves a '\r' on the
    // line it ends, and drops whatever follows the last newline. So "a\nlast" gives only "a", text
    // without a newline gives nothing, and "\n\n" gives "" then "\n".
    const std::vector<Case> cases = {
        {"a\nb\nc\n", {"a", "\nb", "\nc"}},
        {"a\r\nb\r\n", {"a\r", "\nb\r"}},
        {"a\nlast", {"a"}},
        {"single line", {}},
        {"", {}},
        {"\n\n", {"", "\n"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutLines(c.text), c.lines) << c.text;
}

TEST(CdrecordLines, FindStrForms)
{
    const QStringList lines = CutLines(std::string(kScanbus) + "\n\t0,4,0 CD-ROM and CD-ROM\n");
    // Matching ignores case, so "overview" finds "Overview" in the first line.
    EXPECT_TRUE(FindStr("overview", lines));
    EXPECT_FALSE(FindStr("DVD-ROM", lines));
    EXPECT_EQ(FindStr("scsibus", lines, 2, 7), "scsibus");
    EXPECT_EQ(FindStr("nothing", lines, 2, 7), "");
    // A start position past the end of every line gives "" even though the word is present.
    EXPECT_EQ(FindStr("overview", lines, 200, 7), "");
    QStringList out{"stale"};
    // The output list is cleared first and then gets one entry per occurrence. The appended 0,4,0
    // line contains CD-ROM twice and so appears twice; the '*' slot has no CD-ROM at all.
    FindStr("cd-rom", lines, out, 3, 5);
    EXPECT_EQ(out, (QStringList{"0,0,0", "0,1,0", "0,4,0", "0,4,0"})); // "12,3," has no commas in place
    // With a delimiter, the result is the matching line from the delimiter's first position to the
    // end. A delimiter absent from the line, or a word found nowhere, gives "".
    EXPECT_EQ(FindStr("HL-DT-ST", lines, "'"), "'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM");
    EXPECT_EQ(FindStr("HL-DT-ST", lines, "#"), "");
    EXPECT_EQ(FindStr("missing", lines, "'"), "");
}

TEST(CdrecordWriter, ScanParsesIdsAndNames)
{
    Fixture f;
    // The extra lines add a drive whose model itself contains CD-ROM, which must still be listed
    // once, and a drive line with no quoted fields, whose name falls back to its id.
    f.Canned("scanbus", std::string(kScanbus) + "\t0,4,0\t  4) 'TWICE' 'CD-ROM drive' '1' Removable CD-ROM\n" +
                            "\t0,5,0\t  5) Removable CD-ROM without names\n");
    f.Canned("prcap_0,0,0", kPrcap);
    f.Scan();
    // One entry per drive line, named from the line itself: the tool runs once.
    EXPECT_EQ(f.burner.DeviceIds(), (QStringList{"0,0,0", "0,1,0", "0,4,0", "0,5,0"}));
    // A name joins the quoted fields with single spaces but keeps the spaces inside the quotes, so
    // 'DVDRAM GH24NSD1 ' followed by 'LG00' gives a double space.
    EXPECT_EQ(f.names,
              (QStringList{"HL-DT-ST DVDRAM GH24NSD1  LG00", "ACME Writer 1.0", "TWICE CD-ROM drive 1", "0,5,0"}));
    EXPECT_EQ(f.Runs(), (Runs{{"cdrecord", "-scanbus"}}));

    // SetDriver takes an index into DeviceIds. The resulting dev=0,0,0 argument is what the script
    // turns into the prcap_0,0,0 key.
    f.burner.SetDriver(0);
    EXPECT_EQ(f.burner.GetDiscType(), "DVD-R ");
    EXPECT_EQ(f.Runs().back(), (std::vector<std::string>{"cdrecord", "dev=0,0,0", "-prcap"}));
    f.burner.SetDriver(1);
    // Drive 1 has no canned prcap output, and that empty output gives "".
    EXPECT_EQ(f.burner.GetDiscType(), "");
    EXPECT_TRUE(f.burner.Eject());
    EXPECT_EQ(f.Runs().back(), (std::vector<std::string>{"cdrecord", "dev=0,1,0", "-eject"}));
    // Index 5 is past the four listed ids, so disc type, eject and burn all refuse without
    // starting the tool.
    f.burner.SetDriver(5); // no such drive: nothing runs
    const size_t before = f.Runs().size();
    EXPECT_EQ(f.burner.GetDiscType(), "");
    EXPECT_FALSE(f.burner.Eject());
    EXPECT_FALSE(f.burner.BurnISO("/x.iso"));
    EXPECT_EQ(f.Runs().size(), before);
}

TEST(CdrecordWriter, LongScanOutputRunsTheToolOnce)
{
    Fixture f;
    std::string out = "scsibus1:\n";
    // Addresses repeat every ten lines (1,0,0 to 1,9,0) while the trailing index climbs past three
    // digits. All 2000 entries survive, so repeated ids are not merged.
    for (int t = 0; t < 2000; ++t)
        out += "\t1," + std::to_string(t % 10) + ",0\t" + std::to_string(100 + t) + ") 'V' 'Drive " +
               std::to_string(t) + "' '1.0' Removable CD-ROM\n";
    f.Canned("scanbus", out);
    f.Scan();
    EXPECT_EQ(f.burner.DeviceIds().size(), 2000);
    ASSERT_EQ(f.names.size(), 2000);
    EXPECT_EQ(f.names.back(), "V Drive 1999 1.0");
    EXPECT_EQ(f.Runs().size(), 1u);
}

TEST(CdrecordWriter, FolderBurnRunsThreeToolsWithPlainArguments)
{
    Fixture f;
    f.Canned("scanbus", kScanbus);
    f.Scan();
    f.burner.SetDriver(1);
    // A folder name starting with '-' and paths containing shell metacharacters check that each
    // reaches the tool as one unchanged argument. The folder gets a "./" prefix, so it cannot be
    // read as an option.
    const std::string folder = "-DVD & | > folder";
    const std::string iso = f.dir.file("a b&c|d>e.iso");
    const QStringList result =
        f.Burn([&] { return f.burner.BurnFolder(QString::fromStdString(folder), QString::fromStdString(iso)); });
    EXPECT_EQ(result, QStringList{"Done."});
    const Runs all = f.Runs();
    ASSERT_EQ(all.size(), 4u); // the scan's, then the burn's
    const Runs runs(all.begin() + 1, all.end());
    // The burn runs in this order: build the image with mkisofs, blank the disc fast, then write
    // it with -dao and eject.
    EXPECT_EQ(runs[0], (std::vector<std::string>{"mkisofs", "-o", iso, "-dvd-video", "-udf", "./" + folder}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{"cdrecord", "dev=0,1,0", "blank=fast"}));
    EXPECT_EQ(runs[2], (std::vector<std::string>{"cdrecord", "-eject", "-dao", "dev=0,1,0", iso}));
    // Mode() reads 9 once the folder burn has finished, whereas a GetText command leaves it at 0.
    EXPECT_EQ(f.burner.Mode(), 9);
}

TEST(CdrecordWriter, WriteResults)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<std::string, std::string, int>> canned; // key, output, exit code
        bool folder;
        size_t runs; // after the scan
        const char* result;
    };
    // Every failing case reports this one message rather than the tool's own output.
    const char* bad = "Please Insert a blank DVD disc.";
    // runs counts the burn's tool calls: 2 for an image burn (blank, write), 3 for a folder burn
    // (image, blank, write), and 1 when the image step fails. The blank's exit code alone decides
    // nothing, but an error line in its output fails the burn even though the write still runs. A
    // write fails on an error line despite exit 0, or on a nonzero exit without one.
    const std::vector<Case> cases = {
        {"ISO burn", {}, false, 2, "Done."},
        {"a failed blank does not stop the write", {{"blank", "", 255}}, false, 2, "Done."},
        {"an error line in any case", {{"write", "wodim: ERROR: no disc\n", 0}}, false, 2, bad},
        {"an error line on the blank", {{"blank", "Errors: 1\n", 255}}, true, 3, bad},
        {"a failed write without an error line", {{"write", "Input/output trouble\n", 254}}, false, 2, bad},
        {"a failed image step stops the folder burn", {{"mkisofs", "genisoimage: No such file\n", 1}}, true, 1, bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.Canned("scanbus", kScanbus);
        f.Scan();
        // Counted after the scan, so the comparison below sees only the burn's runs.
        const size_t scanRuns = f.Runs().size();
        for (const auto& [key, out, rc] : c.canned)
            f.Canned(key, out, rc);
        const QStringList result = f.Burn([&] {
            return c.folder ? f.burner.BurnFolder("/tmp/DVD", QString::fromStdString(f.dir.file("o.iso")))
                            : f.burner.BurnISO(QString::fromStdString(f.dir.file("o.iso")));
        });
        EXPECT_EQ(result, QStringList{c.result});
        EXPECT_EQ(f.Runs().size(), scanRuns + c.runs);
    }
}

TEST(CdrecordWriter, ToolsThatDoNotStartAreNeverDone)
{
    Fixture f;
    f.Canned("scanbus", kScanbus);
    f.Scan();
    // The cdrecord path names no file, yet BurnISO still accepts the job. The failure arrives as
    // the usual message through OnGetBurnDone.
    f.burner.SetExe(QString::fromStdString(f.dir.file("missing-cdrecord")), QString::fromStdString(f.dir.file("mkisofs")));
    EXPECT_EQ(f.Burn([&] { return f.burner.BurnISO("/x.iso"); }), QStringList{"Please Insert a blank DVD disc."});
    // An empty mkisofs path fails the folder burn the same way, before cdrecord runs for either
    // blank or write.
    f.burner.SetExe(QString::fromStdString(f.dir.file("cdrecord")), "");
    EXPECT_EQ(f.Burn([&] { return f.burner.BurnFolder("/tmp/DVD", "/x.iso"); }),
              QStringList{"Please Insert a blank DVD disc."});
    EXPECT_EQ(f.Runs().size(), 1u); // only the scan ran
}

TEST(CdrecordWriter, GetTextAndOneCommandAtATime)
{
    Fixture f;
    // Neither "--version" nor "again" is a flag the script recognises, so its key stays other.
    f.Canned("other", "line one\nline two\npartial");
    QStringList got;
    int done = 0;
    f.burner.OnGetTextDone = [&](QObject*, const QStringList& l) {
        got = l;
        ++done;
    };
    const std::string tool = f.dir.file("cdrecord");
    // GetText runs the given argument vector directly, with the program path first.
    ASSERT_TRUE(f.burner.GetText({tool, "--version"}));
    // Refused until the first command's end has been handled, even when its thread has ended.
    EXPECT_TRUE(f.burner.Busy());
    EXPECT_FALSE(f.burner.GetDriverID());
    EXPECT_FALSE(f.burner.BurnISO("/x.iso"));
    ASSERT_TRUE(WaitFor([&] { return done == 1; }));
    // The unterminated "partial" is dropped, as CutLines does with any text after the last
    // newline.
    EXPECT_EQ(got, (QStringList{"line one", "\nline two"}));
    EXPECT_EQ(f.burner.Mode(), 0);

    // Without a handler the command runs and nothing is reported.
    f.burner.OnGetTextDone = nullptr;
    ASSERT_TRUE(f.burner.GetText({tool, "again"}));
    // Busy clears even with no handler installed, so the next command can start.
    ASSERT_TRUE(WaitFor([&] { return !f.burner.Busy(); }));
    EXPECT_EQ(f.Runs().back(), (std::vector<std::string>{"cdrecord", "again"}));
}

// wodim 1.1.11's -scanbus on a Linux machine with a SATA disc and two optical drives.
TEST(CdrecordWriter, RecordedWodimScanbusIsParsed)
{
    // Only the two Removable CD-ROM lines become drives. The Disk line and every '*' slot are
    // skipped, across all three buses.
    const char* recorded = "scsibus0:\n"
                           "\t0,0,0\t  0) 'ATA     ' 'Samsung SSD 860 ' '4B6Q' Disk\n"
                           "\t0,1,0\t  1) *\n"
                           "\t0,2,0\t  2) *\n"
                           "\t0,3,0\t  3) *\n"
                           "\t0,4,0\t  4) *\n"
                           "\t0,5,0\t  5) *\n"
                           "\t0,6,0\t  6) *\n"
                           "\t0,7,0\t  7) *\n"
                           "scsibus1:\n"
                           "\t1,0,0\t100) 'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM\n"
                           "\t1,1,0\t101) *\n"
                           "\t1,2,0\t102) *\n"
                           "\t1,3,0\t103) *\n"
                           "\t1,4,0\t104) *\n"
                           "\t1,5,0\t105) *\n"
                           "\t1,6,0\t106) *\n"
                           "\t1,7,0\t107) *\n"
                           "scsibus2:\n"
                           "\t2,0,0\t200) 'TSSTcorp' 'CDDVDW SH-224DB ' 'SB00' Removable CD-ROM\n"
                           "\t2,1,0\t201) *\n"
                           "\t2,2,0\t202) *\n"
                           "\t2,3,0\t203) *\n"
                           "\t2,4,0\t204) *\n"
                           "\t2,5,0\t205) *\n"
                           "\t2,6,0\t206) *\n"
                           "\t2,7,0\t207) *\n";
    Fixture f;
    f.Canned("scanbus", recorded);
    f.Scan();
    EXPECT_EQ(f.burner.DeviceIds(), (QStringList{"1,0,0", "2,0,0"}));
    EXPECT_EQ(f.names, (QStringList{"HL-DT-ST DVDRAM GH24NSD1  LG00", "TSSTcorp CDDVDW SH-224DB  SB00"}));
}
