#pragma once
// libburn is one library per process: the writing control and the drive layer start it through
// here, once, and take the one lock around its drive list (scans, grabs, releases).
#include <mutex>
#include <string>

// Starts libburn once (false and a reason when it cannot), keeping the program's signal handlers
// as they were.
bool StartLibburn(std::string& why);
// Held around every libburn scan, grab and release.
std::mutex& LibburnMutex();
