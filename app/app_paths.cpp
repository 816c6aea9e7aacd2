#include "app/app_paths.h"

#include "engine/program_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

std::string ConfigFileName()
{
    const std::string dir = Env("FRAMELOOM_CONFIG_DIR");
    if (!dir.empty())
        return dir + "/Config.ini";
    const std::string program = ProgramFolder();
    if (access(program.c_str(), W_OK) == 0)
        return program + "/Config.ini";
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') // relative values are to be ignored
        config = Env("HOME") + "/.config";
    return config + "/frameloom/Config.ini";
}

std::string DefaultWorkFolder()
{
    std::string home = Env("FRAMELOOM_HOME");
    if (home.empty())
        home = Env("HOME");
    return home + "/Slidedisc";
}

namespace {

// Can a file be made in folder? (access() says yes to root for read-only media too.)
bool CanWriteIn(const std::string& folder)
{
    const std::string probe = folder + "/.frameloom-write-test-" + std::to_string(getpid());
    bool ok = bool(std::ofstream(probe));
    std::error_code ec;
    std::filesystem::remove(probe, ec);
    return ok;
}

} // namespace

std::string WritableDataFolder(const std::string& programData, const std::string& userData, bool programWritable)
{
    namespace fs = std::filesystem;
    if (programWritable)
        return programData;
    std::error_code ec;
    if (fs::is_directory(userData, ec))
        return userData;
    // Copied under a temporary name and renamed, so a copy cut short is never taken for one.
    const std::string temp = userData + ".copying-" + std::to_string(getpid());
    fs::remove_all(temp, ec);
    fs::create_directories(fs::path(temp).parent_path(), ec);
    fs::copy(programData, temp, fs::copy_options::recursive, ec);
    if (!ec)
        fs::rename(temp, userData, ec);
    if (ec) {
        fs::remove_all(temp, ec);
        return programData;
    }
    return userData;
}

void UseWritableDataFolder()
{
    const std::string program = ProgramFolder() + "/Data";
    std::string home = Env("XDG_DATA_HOME");
    if (home.empty() || home[0] != '/')
        home = Env("HOME") + "/.local/share";
    const std::string folder = WritableDataFolder(program, home + "/frameloom/Data", CanWriteIn(program + "/MenuBack"));
    if (folder != program)
        SetProgramDataFolder(folder);
}
