#pragma once
// Measuring helpers for the bench programs.
#include <chrono>

namespace flbench {

// Peak resident memory of this process so far, in MiB.
double peakRssMb();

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
