/*
 * Implements the adjustment queries and the TAdjusts list, whose items each sit in their own
 * allocation, so inserting, deleting and moving shift pointers rather than records.
 */
#include "engine/adjust.h"
#include <algorithm>
#include <stdexcept>

int TAdjust::TextCount() const
{
    // Counting stops at the first empty slot, so captions in slots 0, 1 and 3 give 2.
    for (int i = 0; i < MaxTexts; ++i)
        if (Texts[i].Caption.empty())
            return i;
    return MaxTexts;
}

bool TAdjust::IsDefault() const
{
    return Rotate == 0 && Flip == 0 && Brightness == 0 && Contrast == 0 && Gamma == 10 && Red == 0 && Green == 0
        && Blue == 0;
}

bool TAdjust::NoText() const
{
    return std::all_of(Texts.begin(), Texts.end(), [](const TText& t) { return t.Caption.empty(); });
}

TAdjust& TAdjusts::Get(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("TAdjusts::Get: index " + std::to_string(index) + " outside the list");
    return *Items[size_t(index)];
}

// The const overload goes through the checking one, so both throw the same out_of_range.
const TAdjust& TAdjusts::Get(int index) const { return const_cast<TAdjusts*>(this)->Get(index); }

void TAdjusts::Set(int index, const TAdjust& a)
{
    if (index >= 0 && index < Count())
        Items[size_t(index)]->Assign(a);
}

void TAdjusts::Add(const TAdjust& a) { Items.push_back(std::make_unique<TAdjust>(a)); }

void TAdjusts::AddDefault() { Items.push_back(std::make_unique<TAdjust>()); }

void TAdjusts::Insert(int index, const TAdjust& a)
{
    // On a 4-item list, Insert(-3, a) puts a first and Insert(99, a) appends it.
    index = std::clamp(index, 0, Count());
    Items.insert(Items.begin() + index, std::make_unique<TAdjust>(a));
}

void TAdjusts::Delete(int index)
{
    if (index >= 0 && index < Count())
        Items.erase(Items.begin() + index);
}

void TAdjusts::Move(int from, int to)
{
    // Both indexes must already be in range; on A,B,C, Move(0,2) gives B,C,A.
    if (from == to || from < 0 || from >= Count() || to < 0 || to >= Count())
        return;
    // Delete then insert at the target of the shortened list; the item keeps its allocation.
    auto item = std::move(Items[size_t(from)]);
    Items.erase(Items.begin() + from);
    Items.insert(Items.begin() + to, std::move(item));
}

void TAdjusts::AssignFrom(const TAdjusts& other)
{
    // Returning early here matters, because Clear would otherwise destroy the very items about to
    // be copied.
    if (&other == this)
        return;
    Clear();
    Items.reserve(other.Items.size());
    for (const auto& a : other.Items)
        Add(*a);
}

void TAdjusts::Clear()
{
    Items.clear();
    Items.shrink_to_fit();
}
