/*
 * Implements a list of pointers over a std::vector, with int32 indexes and counts outside and
 * size_t inside. A bad index is refused with false or null and leaves the list as it was. Removing
 * an item takes only its pointer out and closes the gap, so later items move down by one; the
 * caller still has to free what it pointed to.
 */
#include "platform/support/blist.h"

#include <algorithm>

BList::BList(int32 count) {
    if (count > 0)
        fItems.reserve(static_cast<size_t>(count));
}

BList::BList(const BList& other) = default;

BList::~BList() = default;

BList& BList::operator=(const BList& other) = default;

bool BList::AddItem(void* item) {
    fItems.push_back(item);
    return true;
}

bool BList::AddItem(void* item, int32 index) {
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > CountItems())
        return false;
    fItems.insert(fItems.begin() + index, item);
    return true;
}

bool BList::AddList(const BList* list) {
    if (list == nullptr)
        return false;
    // A copy first, so that a list can be appended to itself.
    std::vector<void*> items = list->fItems;
    fItems.insert(fItems.end(), items.begin(), items.end());
    return true;
}

void* BList::RemoveItem(int32 index) {
    if (index < 0 || index >= CountItems())
        return nullptr;
    void* item = fItems[static_cast<size_t>(index)];
    fItems.erase(fItems.begin() + index);
    return item;
}

bool BList::RemoveItem(void* item) {
    // Items are compared by address, and only the first match goes; a pointer added twice stays in
    // the list once.
    auto it = std::find(fItems.begin(), fItems.end(), item);
    if (it == fItems.end())
        return false;
    fItems.erase(it);
    return true;
}

bool BList::RemoveItems(int32 index, int32 count) {
    if (index < 0 || index >= CountItems() || count < 0)
        return false;
    // The count is cut to what is left before it is added, so a huge count cannot overflow. With 5
    // items, index 3 and count 10, end is 3 + 2 = 5.
    int32 end = std::min(CountItems(), index + std::min(count, CountItems() - index));
    fItems.erase(fItems.begin() + index, fItems.begin() + end);
    return true;
}

bool BList::ReplaceItem(int32 index, void* item) {
    if (index < 0 || index >= CountItems())
        return false;
    fItems[static_cast<size_t>(index)] = item;
    return true;
}

void BList::MakeEmpty() {
    fItems.clear();
}

void* BList::ItemAt(int32 index) const {
    // Null can also be a stored item, so a caller that stores nulls must check the index against
    // CountItems().
    if (index < 0 || index >= CountItems())
        return nullptr;
    return fItems[static_cast<size_t>(index)];
}

void* BList::FirstItem() const {
    return fItems.empty() ? nullptr : fItems.front();
}

void* BList::LastItem() const {
    return fItems.empty() ? nullptr : fItems.back();
}

void** BList::Items() const {
    // The array belongs to the vector: the pointer may dangle once the list grows, is assigned to
    // or is destroyed.
    return const_cast<void**>(fItems.data());
}

bool BList::HasItem(void* item) const {
    return IndexOf(item) >= 0;
}

int32 BList::IndexOf(void* item) const {
    auto it = std::find(fItems.begin(), fItems.end(), item);
    return it == fItems.end() ? -1 : static_cast<int32>(it - fItems.begin());
}

int32 BList::CountItems() const {
    return static_cast<int32>(fItems.size());
}

bool BList::IsEmpty() const {
    return fItems.empty();
}

void BList::DoForEach(bool (*func)(void* item)) {
    if (func == nullptr)
        return;
    // Stops at the first item for which func returns true.
    for (size_t i = 0; i < fItems.size(); i++) {
        // The size is read anew for each pass, so items that func appends are visited too.
        if (func(fItems[i]))
            break;
    }
}
