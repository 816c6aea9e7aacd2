/*
 * Builds and serves a device's write-speed list. GetWriteSpeeds reads the drive's maximum write
 * speed, then ProbePass requests each row of the CD or DVD table through SetSpeed, which reports
 * the speed the drive actually took. Each distinct result is stored under the name of the nearer
 * table row. GetSpeeds builds the list on first use and hands out a copy.
 */
#include "burn/write_speeds.h"

#include <algorithm>

#include "burn/drive_access.h"

bool CDevice::SetSpeed(TSpeed& speed)
{
    if (!OpenOnDemand())
        return false;
    // On success, speed is overwritten with the current write speed the drive reports back, which
    // may differ from the one requested.
    LastException = DriveLibrary().SetSpeeds(Grabber, Err(), 0xFFFF, speed.KBps);
    if (LastException != 0)
        return false;
    std::uint32_t curRead = 0, maxRead = 0, curWrite = 0, maxWrite = 0;
    LastException = DriveLibrary().GetSpeeds(Grabber, Err(), &curRead, &maxRead, &curWrite, &maxWrite);
    if (LastException != 0)
        return false;
    speed.KBps = curWrite;
    return true;
}

bool CDevice::GetSpeeds(TSpeeds& out)
{
    // Whether the rebuild succeeds is not checked, so this returns true even with an empty list.
    if (Speeds.empty())
        GetWriteSpeeds(*this);
    out = Speeds;
    return true;
}

namespace {
// Example: 3000 lies between 2800 and 3250, at 200 against 250, so it is named "16.0x"; a tie
// takes the lower row. With earlyStop, the pass ends at the row equal to maxWrite.
template <size_t N>
void ProbePass(CDevice& device, TSpeeds& speeds, const std::array<TSpeedRow, N>& table, bool earlyStop,
               std::uint32_t maxWrite)
{
    TSpeed probe;
    std::uint32_t previous = 0;
    for (size_t k = 0; k < N; ++k) {
        // probe holds the speed the drive last took. If a request for 1400 yields 2112, the rows
        // 1760 and 2112 are skipped.
        if (probe.KBps < table[k].KBps) {
            previous = probe.KBps;
            probe.KBps = table[k].KBps;
            if (device.SetSpeed(probe)) {
                // A value on a row boundary fits two brackets; the known check stores it once. A
                // result equal to the previous one is not named at all.
                for (size_t j = 1; j < N && probe.KBps != previous; ++j) {
                    const std::uint32_t low = table[j - 1].KBps, high = table[j].KBps;
                    if (low <= probe.KBps && probe.KBps <= high) {
                        const char* name = (probe.KBps - low <= high - probe.KBps) ? table[j - 1].Name : table[j].Name;
                        const bool known = std::any_of(speeds.begin(), speeds.end(),
                                                       [&](const TSpeed& s) { return s.KBps == probe.KBps; });
                        if (!known)
                            speeds.push_back(TSpeed{probe.KBps, name});
                    }
                }
            }
        }
        if (earlyStop && table[k].KBps == maxWrite)
            break;
    }
}
} // namespace

bool GetWriteSpeeds(CDevice& device)
{
    device.Speeds.clear();
    if (!device.OpenOnDemand())
        return false;
    std::uint32_t curRead = 0, maxRead = 0, curWrite = 0, maxWrite = 0;
    device.LastException =
        DriveLibrary().GetSpeeds(device.Grabber, device.Err(), &curRead, &maxRead, &curWrite, &maxWrite);
    if (device.LastException != 0) {
        LogPrint(0, 0,
                 "\n\nGetWriteSpeeds(): StarBurn_CdvdBurnerGrabber_GetSpeeds() failed, exception %ld, status %ld, "
                 "text '%s'\n",
                 (long)device.LastException, (long)device.Status, device.ExceptionText);
        return false;
    }
    // Probe into a list of our own: SetSpeed may not touch the one being built.
    TSpeeds speeds;
    const std::uint8_t type = device.MediaType;
    if (IsCdSpeedMedia(type)) {
        ProbePass(device, speeds, CdSpeedTable, true, maxWrite);
    } else if (IsDvdSpeedMedia(type)) {
        ProbePass(device, speeds, DvdSpeedTable, false, maxWrite);
    } else if (type == kMediaNoDisc) {
        // With no disc nothing is probed, and the CD rows up to maxWrite are listed as they stand.
        for (const TSpeedRow& row : CdSpeedTable) {
            if (row.KBps > maxWrite)
                break;
            speeds.push_back(TSpeed{row.KBps, row.Name});
        }
    }
    device.Speeds = speeds;
    return true;
}
