#pragma once
// Options of the long drive jobs (erase, image burn, DVD-Video burn); the jobs themselves are
// operations of CDevice (drive_access.h), implemented in disc_ops.cpp.
#include <cstdint>

#include "burn/write_speeds.h"

struct TBurnOptions {
    bool OPC = false;
    TSpeed Speed;                // KBps is overwritten with the speed the drive took
    std::uint8_t WriteMode = 0;  // 0 Track-At-Once, 1 Session-At-Once, 2 Disc-At-Once PQ, 3 Disc-At-Once raw P-W
    bool TestWrite = false;
};

struct TEraseOptions {
    std::uint32_t BlankMode = 1; // the low byte goes to the library
    TSpeed Speed;
};
