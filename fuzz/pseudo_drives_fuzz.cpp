// The pseudo-drive description file on any text: the drives read come in section order, each
// with a name, every drive left out is named in one problem line, and listing the same file again
// keeps every drive as it was.
#include "burn/pseudo_drives.h"
#include "burn/writing_control.h"
#include "fuzz/fuzz_util.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

using flfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = flfuzz::WriteInput("drives.ini", data, size);
    try {
        std::vector<std::string> problems;
        const auto drives = ReadPseudoDrives(path, &problems);
        for (const std::string& p : problems)
            Check(p.rfind("Pseudo-drive file " + path + ", drive [Drive", 0) == 0);
        int last = -1;
        for (const TPseudoDriveInfo& d : drives) {
            Check(!d.name.empty());
            Check(d.section.rfind("Drive", 0) == 0);
            const int n = std::stoi(d.section.substr(5));
            Check(n > last);
            last = n;
        }
        // Every numbered section up to the first gap is a drive or a problem.
        const TIniFile ini(path);
        size_t sections = 0;
        while (ini.SectionExists("Drive" + std::to_string(sections)))
            ++sections;
        Check(drives.size() + problems.size() == sections);

        // The devices over the same file: their queries, a refresh of each, then a second
        // listing that keeps every one of them.
        problems.clear();
        const auto devices = MakePseudoDevices(nullptr, path, {}, &problems);
        Check(devices.size() == drives.size());
        for (const auto& device : devices) {
            device->Refresh(false);
            const IDiscInfoX disc = device->GetDiscInfo();
            (void)disc.IsOpen();
            for (int i = -1; i <= device->GetWriteSpeedCount(); ++i)
                (void)device->CalculateDisplaySpeed(device->GetWriteSpeedValue(i));
            (void)device->IsFeatureSupported(dfWriteDVDR);
            (void)device->GetMaxWriteSpeed();
            Check(!device->GetDeviceString().empty());
        }
        const auto again = MakePseudoDevices(nullptr, path, devices, &problems);
        Check(again == devices);
    } catch (const EIniError&) {
    }
    return 0;
}
