#pragma once
// Write speeds of a drive: a drive only tells the speed it took after one was requested, so the
// list is built by requesting every speed of a fixed table and naming what the drive took.
#include <array>
#include <cstdint>
#include <vector>

class CDevice;

struct TSpeed {
    std::uint32_t KBps = 0;
    const char* Name = ""; // always one of the table texts
};
using TSpeeds = std::vector<TSpeed>;

struct TSpeedRow {
    std::uint32_t KBps;
    const char* Name;
};

// The values stand as drives report them, not as exact multiples of 176.
inline constexpr std::array<TSpeedRow, 16> CdSpeedTable{{
    {176, "1.0x"}, {353, "2.0x"}, {387, "2.2x"}, {528, "3.0x"}, {706, "4.0x"}, {1400, "8.0x"},
    {1760, "10.0x"}, {2112, "12.0x"}, {2800, "16.0x"}, {3250, "20.0x"}, {4224, "24.0x"},
    {5632, "32.0x"}, {7040, "40.0x"}, {7744, "44.0x"}, {8448, "48.0x"}, {9152, "52.0x"},
}};

inline constexpr std::array<TSpeedRow, 10> DvdSpeedTable{{
    {1385, "1.0x"}, {2770, "2.0x"}, {3324, "2.4x"}, {4155, "3.0x"}, {5540, "4.0x"},
    {6925, "5.0x"}, {8310, "6.0x"}, {11080, "8.0x"}, {16620, "12.0x"}, {22160, "16.0x"},
}};

// Rebuilds the device's speed list for the inserted disc (by its last refreshed media type).
// False when the drive cannot be opened or its speed query fails.
bool GetWriteSpeeds(CDevice& device);
