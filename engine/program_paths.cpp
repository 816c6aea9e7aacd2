/*
 * Finds the running program's folder through the link /proc/self/exe, falling back to the working
 * folder, and builds the data folder and the blank music path on it. A mutex guards the
 * data-folder override, so it can be set and read from any thread.
 */
#include "engine/program_paths.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {
std::mutex overrideMutex;
std::string dataOverride;
} // namespace

std::string ProgramFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

std::string ProgramDataFolder()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        // An empty override counts as none set. The lock is released before ProgramFolder runs.
        if (!dataOverride.empty())
            return dataOverride;
    }
    return ProgramFolder() + "/Data";
}

void SetProgramDataFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    dataOverride = folder;
}

std::string BlankMusicPath()
{
    return ProgramDataFolder() + "/Music/blank.mp3";
}
