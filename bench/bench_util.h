#pragma once
// Measuring helpers for the bench programs.
#include <chrono>

namespace flbench {

// Peak resident memory of this process so far, in MiB.
double peakRssMb();

// No display needed: Qt's offscreen platform and a silent audio driver, unless the environment
// names others. Call before the application object is made.
void headless();

// The program's data (skin, music, menu backgrounds) where the program finds it: the benches sit
// in a folder of their own beside the program (build/bench next to build/frameloom), so the data
// folder beside them is the program's one folder up. Kept when one exists beside the bench.
void useProgramData();

// For a main window that runs unattended: settings and work folder in the throw-away folder
// `home`, the program's data where the program finds it, and every message box printed (at most
// `shownChars` of its text) and answered No.
void unattended(const char* home, int shownChars = 2000);

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double ms() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }
private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace flbench
