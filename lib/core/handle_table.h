// The library's handle tables. A handle holds the slot of its record in bits 0-15, a check value
// (0-2047, stored in the record) in bits 16-26 and its kind in bits 27-30, so a handle whose record
// was deleted and whose slot was taken again no longer finds a record.
#pragma once

constexpr int MakeLibraryHandle(int kind, int slot, int check) { return (kind << 27) | ((check & 0x7ff) << 16) | slot; }
constexpr int LibraryHandleSlot(int handle) { return handle & 0xffff; }
constexpr int LibraryHandleCheck(int handle) { return (handle >> 16) & 0x7ff; }
constexpr int LibraryHandleKind(int handle) { return (handle >> 27) & 0xf; }

// Size slots of Record pointers for handles of one Kind (0-15); the check value lives in the record's
// CheckField. All zeros is an empty table. New records take
// the slot above the highest one in use (the high water) while there is one, else the first free
// slot, and the check values count up through 0-2047 and round again.
template <typename Record, int Size, auto CheckField, int Kind>
class HandleTable {
public:
    void Clear()
    {
        for (Record*& r : records_) r = nullptr;
        count_ = highWater_ = checkCounter_ = 0;
    }
    int Count() const { return count_; }
    int HighWater() const { return highWater_; }
    bool Full() const { return count_ >= Size; }
    Record* InSlot(int slot) const { return slot >= 0 && slot < Size ? records_[slot] : nullptr; }
    int HandleOf(int slot) const { return MakeLibraryHandle(Kind, slot, records_[slot]->*CheckField); }

    // The slot the next record takes, -1 when the table is full.
    int NextSlot() const
    {
        if (Full()) return -1;
        if (highWater_ < Size) return highWater_;
        int slot = 0;
        while (records_[slot]) ++slot;
        return slot;
    }

    // Puts the record in a free slot with the next check value and returns its handle.
    int Place(int slot, Record* record)
    {
        int check = checkCounter_;
        checkCounter_ = checkCounter_ >= 2047 ? 0 : checkCounter_ + 1;
        return PlaceWithCheck(slot, record, check);
    }

    // Puts the record in a free slot with the given check value (a handle chosen by the caller).
    int PlaceWithCheck(int slot, Record* record, int check)
    {
        record->*CheckField = check;
        records_[slot] = record;
        ++count_;
        if (slot >= highWater_) highWater_ = slot + 1;
        return MakeLibraryHandle(Kind, slot, check);
    }

    // The slot a handle of this kind names, -1 when it is no handle of this table.
    int SlotOf(int handle) const
    {
        if (handle < 0 || LibraryHandleKind(handle) != Kind) return -1;
        int slot = LibraryHandleSlot(handle);
        return slot < Size ? slot : -1;
    }

    Record* Find(int handle) const
    {
        int slot = SlotOf(handle);
        if (slot < 0) return nullptr;
        Record* r = records_[slot];
        return r && r->*CheckField == LibraryHandleCheck(handle) ? r : nullptr;
    }

    // Empties the slot (the record is the caller's to free) and lowers the high water.
    void Remove(int slot)
    {
        records_[slot] = nullptr;
        --count_;
        if (slot == highWater_ - 1) {
            int top = slot;
            while (top > 0 && !records_[top - 1]) --top;
            highWater_ = count_ == 0 ? 0 : top;
        }
    }

private:
    Record* records_[Size] = {};
    int count_ = 0;
    int highWater_ = 0;
    int checkCounter_ = 0;
};
