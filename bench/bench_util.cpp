/*
 * Helpers for the bench programs: peak memory from getrusage, environment defaults, and locating
 * the program's data folder, which unattended reuses after pointing settings at `home` and routing
 * message boxes to standard error.
 */
#include "bench/bench_util.h"
#include "engine/program_paths.h"
#include "platform/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace flbench {

double peakRssMb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0; // ru_maxrss is in KiB on Linux
}

void headless()
{
    // The last argument 0 is what leaves a value already set untouched.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
}

void useProgramData()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable folder from throwing.
    if (fs::is_directory(ProgramDataFolder(), ec))
        return;
    const fs::path program = fs::path(ProgramFolder()).parent_path();
    if (fs::is_directory(program / "Data", ec))
        SetProgramDataFolder((program / "Data").string());
}

void unattended(const char* home, int shownChars)
{
    // Overwrite 1 here: `home` always wins over the caller's environment.
    setenv("FRAMELOOM_CONFIG_DIR", home, 1);
    setenv("FRAMELOOM_HOME", home, 1);
    useProgramData();
    SetMessageHandler([shownChars](const TMessageRequest& r) {
        std::fprintf(stderr, "message: %.*s\n", shownChars, r.text.toStdString().c_str());
        return int(mbNo);
    });
}

} // namespace flbench
