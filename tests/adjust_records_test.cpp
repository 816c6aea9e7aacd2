/*
 * Tests the TAdjust record's defaults and caption counting, and the TAdjusts list's move, insert,
 * delete, get, set and copy rules. Each list item is tagged through its Brightness, so a list's
 * order can be spelled as letters and compared as a string. Abcd refills a list with tags 0 to 3
 * before each step, so every case starts from "ABCD" whatever the previous case left.
 */
#include "engine/adjust.h"
#include <gtest/gtest.h>
#include <string>

namespace {

TAdjust Tagged(int brightness)
{
    TAdjust a;
    a.Brightness = brightness;
    return a;
}

std::string Order(const TAdjusts& l)
{
    std::string s;
    for (int i = 0; i < l.Count(); ++i)
        s += char('A' + l.Get(i).Brightness);
    return s;
}

TAdjusts& Abcd(TAdjusts& l)
{
    // Clearing first makes every case start from the same four items; returning the list lets the
    // next call chain onto it.
    l.Clear();
    for (int i = 0; i < 4; ++i)
        l.Add(Tagged(i));
    return l;
}

} // namespace

TEST(AdjustRecords, DefaultsAndReset)
{
    TAdjust a;
    a.Rotate = 3;
    a.Gamma = 55;
    a.Texts[4].Caption = "x";
    a.Texts[4].FSize = 80;
    a.Texts[4].FName = "Courier New";
    a.Reset();
    EXPECT_TRUE(a.IsDefault());
    EXPECT_TRUE(a.NoText());
    for (const TText& t : a.Texts) {
        EXPECT_EQ(t.X, -99);
        EXPECT_EQ(t.Y, -99);
        EXPECT_EQ(t.Trans, 255);
        EXPECT_EQ(t.bX, 2);
        EXPECT_EQ(t.bY, 2);
        EXPECT_EQ(t.FName, "Arial");
        EXPECT_EQ(t.FSize, 20);
        EXPECT_EQ(t.FColor, 0xFFFF);
        EXPECT_EQ(t.FStyle, 1);
        EXPECT_TRUE(t.Caption.empty());
    }
}

TEST(AdjustRecords, CaptionListStopsAtFirstEmptySlot)
{
    TAdjust a;
    a.Texts[3].Caption = "late";
    // TextCount counts captions from slot 0 up to the first empty slot, so a caption in slot 3
    // alone counts 0, while NoText still sees it.
    EXPECT_EQ(a.TextCount(), 0);
    EXPECT_FALSE(a.NoText());
    for (int i = 0; i < 3; ++i)
        a.Texts[i].Caption = "c";
    EXPECT_EQ(a.TextCount(), 4);
    EXPECT_TRUE(a.IsDefault()); // captions are not looked at
    for (auto& t : a.Texts)
        t.Caption = "c";
    EXPECT_EQ(a.TextCount(), 10);
}

TEST(AdjustRecords, ListMoveInsertDelete)
{
    struct Case { int from, to; const char* expect; };
    // Each move takes the item out and puts it back at the target index: {0, 2} removes A and
    // inserts it at index 2 of BCD, giving BCAD. Out-of-range ends (-1, 4) leave the order as it
    // was.
    const Case moves[] = {{0, 2, "BCAD"}, {3, 1, "ADBC"}, {1, 3, "ACDB"}, {2, 2, "ABCD"}, {0, 3, "BCDA"},
                          {-1, 2, "ABCD"}, {0, 4, "ABCD"}};
    TAdjusts l;
    for (const auto& m : moves) {
        Abcd(l).Move(m.from, m.to);
        EXPECT_EQ(Order(l), m.expect) << m.from << "->" << m.to;
    }
    Abcd(l).Insert(4, Tagged(4));
    EXPECT_EQ(Order(l), "ABCDE");
    Abcd(l).Insert(0, Tagged(4));
    EXPECT_EQ(Order(l), "EABCD");
    // An insert index past the end appends, and a delete index past the end changes nothing.
    Abcd(l).Insert(99, Tagged(4));
    EXPECT_EQ(Order(l), "ABCDE");
    Abcd(l).Delete(1);
    EXPECT_EQ(Order(l), "ACD");
    Abcd(l).Delete(7);
    EXPECT_EQ(Order(l), "ABCD");
    EXPECT_THROW(l.Get(4), std::out_of_range);
    EXPECT_THROW(l.Get(-1), std::out_of_range);
}

TEST(AdjustRecords, GetIsLiveSetCopiesAndReferencesSurviveGrowth)
{
    TAdjusts l;
    l.AddDefault();
    TAdjust& first = l.Get(0);
    for (int i = 0; i < 1000; ++i)
        l.Insert(0, Tagged(1));
    // The reference was taken before 1000 inserts, so the list must keep each item at a fixed
    // address while it grows.
    first.Contrast = 42; // still the same item after the list grew
    EXPECT_EQ(l.Get(1000).Contrast, 42);

    TAdjust src = Tagged(7);
    // Set stores a copy, so later changes to src do not reach the list.
    l.Set(0, src);
    src.Brightness = 9;
    EXPECT_EQ(l.Get(0).Brightness, 7);

    TAdjusts empty, other;
    Abcd(other).AssignFrom(empty);
    EXPECT_EQ(other.Count(), 0);
    Abcd(other);
    l.AssignFrom(other);
    EXPECT_EQ(Order(l), "ABCD");
    other.Get(0).Brightness = 3;
    EXPECT_EQ(Order(l), "ABCD");
}
