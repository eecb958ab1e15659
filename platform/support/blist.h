// BList: an ordered list of untyped pointers. It owns the array, never the items.
#pragma once

#include <vector>

#include "platform/support/types.h"

// Copies share their items: the copy constructor and assignment duplicate the pointers, not what
// they point to, so two lists must not both free them. Pointers are stored as given, null and
// duplicates included.
class BList {
  public:
    // The count only reserves room; the list starts empty.
    explicit BList(int32 count = 20);
    BList(const BList& other);
    ~BList();
    BList& operator=(const BList& other);

    bool AddItem(void* item);
    bool AddItem(void* item, int32 index);
    bool AddList(const BList* list);
    void* RemoveItem(int32 index);
    bool RemoveItem(void* item);
    bool RemoveItems(int32 index, int32 count);
    bool ReplaceItem(int32 index, void* item);
    void MakeEmpty();

    void* ItemAt(int32 index) const;
    void* FirstItem() const;
    void* LastItem() const;
    void** Items() const;
    bool HasItem(void* item) const;
    int32 IndexOf(void* item) const;
    int32 CountItems() const;
    bool IsEmpty() const;
    void DoForEach(bool (*func)(void* item));

  private:
    std::vector<void*> fItems;
};
