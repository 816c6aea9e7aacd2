#pragma once
// One album of the project: its photos, their effects and adjustments, its music, timing,
// MPEG file and menu button.
#include "engine/adjust.h"
#include "platform/tcolor.h"
#include <QFont>
#include <cstdint>
#include <string>
#include <vector>

// A title font: the Qt font together with the colour and character set it is drawn and saved
// with (a QFont holds neither). Made from a plain QFont it is black with the default set.
class TFont : public QFont {
public:
    TFont() = default;
    TFont(const QFont& font) : QFont(font) {} // NOLINT: a QFont converts, as an assignment would
    TColor Color = 0;   // 0x00BBGGRR
    int Charset = 1;    // 0..255; 1 is the default set
};

// A plain record; its users read and write the fields directly. Photos, Effects and Adjusts
// keep the same length, one item per photo at the same index. Texts are UTF-8; paths are the
// file system's bytes, which need not be UTF-8.
class TSlideLists {
public:
    TSlideLists() = default;
    TSlideLists(const TSlideLists&) = delete;
    TSlideLists& operator=(const TSlideLists&) = delete;

    std::vector<std::string> Photos;  // photo paths in play order
    std::vector<std::string> Effects; // motion effect number per photo, as decimal text
    std::vector<std::string> Audios;  // music files in play order
    TAdjusts Adjusts;                 // one per photo
    std::int32_t Index = 0;           // photo shown as thumbnail and menu button picture
    std::int32_t PhotoDuration = 0;   // seconds; set by the owner from the settings
    std::int32_t TransDuration = 0;   // seconds of each cross-fade
    std::string VideoFile;            // the album's MPEG file, see VideoFileFor
    std::string ThumbText;            // title on the menu button
    TFont ThumbFont;                  // font and colour of the title
    std::int32_t ThumbX = 0;          // menu button rectangle, in pixels of the full-size menu
    std::int32_t ThumbY = 0;
    std::int32_t ThumbW = 0;
    std::int32_t ThumbH = 0;
};

// The MPEG file of album albumIndex (0..8) in the work folder: "<work>/album<index>.mpg".
std::string VideoFileFor(const std::string& workFolder, int albumIndex);
