#include "bench/bench_util.h"
#include <sys/resource.h>

namespace flbench {

double peakRssMb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0; // ru_maxrss is in KiB on Linux
}

} // namespace flbench
