// The command-line writer's reading of tool output on any bytes: the lines, the drives of a scan
// (one name per address, every address five characters with commas in their places), the disc
// type and the searches a write's end makes.
#include "burn/cdrecord_writer.h"
#include "fuzz/fuzz_util.h"

using flfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList lines = CutLines(std::string(reinterpret_cast<const char*>(data), size));
    for (qsizetype i = 1; i < lines.size(); ++i)
        Check(lines[i].startsWith(QLatin1Char('\n')));

    QStringList ids, names;
    ParseScanbus(lines, ids, names);
    Check(ids.size() == names.size());
    for (const QString& id : ids)
        Check(id.size() == 5 && id[1] == QLatin1Char(',') && id[3] == QLatin1Char(','));

    Check(FindStr(QStringLiteral("Current:"), lines, 11, 6).size() <= 6);
    (void)FindStr(QStringLiteral("error"), lines);
    const QString rest = FindStr(QStringLiteral("CD-ROM"), lines, QStringLiteral("'"));
    Check(rest.isEmpty() || rest.startsWith(QLatin1Char('\'')));
    QStringList out;
    FindStr(QStringLiteral("CD-ROM"), lines, out, 3, 5);
    Check(out.size() >= ids.size());
    return 0;
}
