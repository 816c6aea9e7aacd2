#pragma once
// Caption and adjustment records of a picture, and the per-album list of adjustments.
#include "platform/tcolor.h"
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One caption. Plain value: copying copies every field.
struct TText {
    std::int32_t X = -99;
    std::int32_t Y = -99;
    std::int32_t Trans = 255;  // opacity; its low byte is the alpha
    std::int32_t Rotate = 0;   // kept and saved, never drawn
    std::string Caption;       // UTF-8; empty means the slot holds no caption
    TColor bColor = 0;         // shadow colour
    std::int32_t bX = 2;
    std::int32_t bY = 2;
    QString FName = QStringLiteral("Arial");
    std::int32_t FSize = 20;   // points
    TColor FColor = 0xFFFF;    // yellow
    std::int32_t FStyle = 1;   // 1 bold, 2 italic, 4 underline

    void Reset() { *this = TText(); }
    void Assign(const TText& src) { *this = src; }
    bool operator==(const TText&) const = default;
};

// Colour and geometry adjustment of one picture, with its ten caption slots.
struct TAdjust {
    static constexpr int MaxTexts = 10;

    std::int32_t Rotate = 0;      // 0 none, 1 = 90, 2 = 180, 3 = 270 degrees counter-clockwise
    std::int32_t Flip = 0;        // 0 none, 1 left-right, 2 top-bottom
    std::int32_t Brightness = 0;
    std::int32_t Contrast = 0;
    std::int32_t Gamma = 10;      // gamma x 10
    std::int32_t Red = 0;
    std::int32_t Green = 0;
    std::int32_t Blue = 0;
    std::array<TText, MaxTexts> Texts{};

    void Reset() { *this = TAdjust(); }
    void Assign(const TAdjust& src) { *this = src; }
    // Number of leading captions: the index of the first empty slot, or 10.
    int TextCount() const;
    // The eight values are the defaults (captions are not looked at).
    bool IsDefault() const;
    // All ten captions are empty.
    bool NoText() const;

    // Sidecar file beside a picture ("sea.jpg" -> "sea.ini").
    static std::string SidecarPath(const std::string& picturePath);
    // Reads the picture's sidecar; false (record untouched) when there is none.
    // Throws EIniError / EConvertError on an unreadable value.
    bool LoadIni(const std::string& picturePath);
    // Writes all values and all ten captions; throws EIniError when it cannot write.
    void SaveIni(const std::string& picturePath) const;

    bool operator==(const TAdjust&) const = default;
};

// Ordered list of adjustments, one per photo of an album. References returned by Get stay
// valid while the list grows or shrinks around them (items are held one per allocation).
class TAdjusts {
public:
    TAdjusts() = default;
    TAdjusts(const TAdjusts&) = delete;
    TAdjusts& operator=(const TAdjusts&) = delete;

    int Count() const { return int(Items.size()); }
    // The item itself. Throws std::out_of_range outside 0..Count-1.
    TAdjust& Get(int index);
    const TAdjust& Get(int index) const;
    // Out-of-range indexes leave the list unchanged.
    void Set(int index, const TAdjust& a);
    void Add(const TAdjust& a);
    void AddDefault();
    // index is clamped to 0..Count.
    void Insert(int index, const TAdjust& a);
    void Delete(int index);
    void Move(int from, int to);
    void AssignFrom(const TAdjusts& other);
    void Clear();

    std::vector<std::unique_ptr<TAdjust>> Items;
};
