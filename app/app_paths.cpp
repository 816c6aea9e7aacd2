#include "app/app_paths.h"

#include "engine/program_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    const std::string file = config + "/frameloom/Config.ini";
    SeedConfigFile(program + "/Config.ini", file);
    return file;
}

bool SeedConfigFile(const std::string& shipped, const std::string& target)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(target, ec) || !fs::is_regular_file(shipped, ec))
        return false;
    std::ifstream in(shipped, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return false;
    fs::create_directories(fs::path(target).parent_path(), ec);
    // Written under a temporary name and linked into place: a file that appeared meanwhile wins.
    const std::string temp = target + ".seed-" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.good()) {
            fs::remove(temp, ec);
            return false;
        }
    }
    const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
    fs::remove(temp, ec);
    return linked;
}

std::string DefaultWorkFolder()
{
    std::string home = Env("FRAMELOOM_HOME");
    if (home.empty())
        home = Env("HOME");
    return home + "/Slidedisc";
}
