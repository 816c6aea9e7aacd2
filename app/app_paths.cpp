#include "app/app_paths.h"

#include "engine/program_paths.h"

#include <cstdlib>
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
