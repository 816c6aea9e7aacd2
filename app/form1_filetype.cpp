// The project file type ".sdz", registered for this user at every start.
#include "app/form1.h"

#include "engine/program_paths.h"
#include "platform/file_type.h"

#include <filesystem>
#include <system_error>

namespace {

// The running program file.
std::string ProgramFile()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

} // namespace

TFileType TForm1::ProjectFileType()
{
    TFileType type;
    type.Extension = ".sdz";
    type.MimeType = "application/x-frameloom-project";
    type.Description = "Slidedisc Studeo Project File";
    type.ProgramPath = ProgramFile();
    type.ProgramName = "Slidedisc Studio";
    type.AppId = "frameloom";
    type.IconFile = ProgramDataFolder() + "/Skin/icon.png";
    type.IconSize = 256;
    return type;
}

void TForm1::RegisterProjectFileType()
{
    // Without the association the program works on; nothing is reported.
    RegisterFileType(ProjectFileType());
}
