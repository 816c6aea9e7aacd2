#include "dvd/manager_ifo.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Places in the manager's information table (VMGI_MAT) and the title set's (VTSI_MAT).
constexpr size_t kLastSectorOfSet = 0x0C;   // last sector of the manager, VIDEO_TS.BUP included
constexpr size_t kLastSectorOfInfo = 0x1C;  // last sector of VIDEO_TS.IFO
constexpr size_t kMenuVobsSector = 0xC0;    // first sector of VIDEO_TS.VOB, 0 for none
constexpr size_t kMenuVideoAttributes = 0x100;
constexpr size_t kHeaderSize = 0x200;

bool ReadFile(const fs::path& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

bool HasMagic(const std::vector<uint8_t>& b, const char* magic)
{
    return b.size() >= kHeaderSize && std::equal(magic, magic + 12, b.begin());
}

bool Failed(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool FixManagerHeader(const std::string& dvdFolder, std::string* error)
{
    const fs::path dir = fs::path(dvdFolder) / "VIDEO_TS";
    std::vector<uint8_t> vmg, vts;
    if (!ReadFile(dir / "VIDEO_TS.IFO", vmg) || !HasMagic(vmg, "DVDVIDEO-VMG"))
        return Failed(error, "no video manager in " + dir.string());
    if (!ReadFile(dir / "VTS_01_0.IFO", vts) || !HasMagic(vts, "DVDVIDEO-VTS"))
        return Failed(error, "no title set in " + dir.string());

    vmg[kMenuVideoAttributes] = vts[kMenuVideoAttributes];
    vmg[kMenuVideoAttributes + 1] = vts[kMenuVideoAttributes + 1];
    std::error_code ec;
    if (!fs::exists(dir / "VIDEO_TS.VOB", ec) && Get32(vmg, kMenuVobsSector) != 0) {
        const uint32_t lastOfInfo = Get32(vmg, kLastSectorOfInfo);
        if (lastOfInfo >= 0x7FFFFFFF || (uint64_t(lastOfInfo) + 1) * 2048 != vmg.size()
            || Get32(vmg, kLastSectorOfSet) < 2 * lastOfInfo + 1)
            return Failed(error, "the video manager's size does not match its header");
        // Only the announcement goes. The room dvdauthor kept for the VOB stays: it pads the
        // manager to two ECC blocks, so that the information and its backup never share one
        // and a single unreadable block cannot take both.
        Put32(vmg, kMenuVobsSector, 0);
    }
    for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP"})
        if (!WriteFile(dir / name, vmg))
            return Failed(error, std::string("cannot write ") + (dir / name).string());
    return true;
}
