// Which attributes of a record have changed since they were last sent.
#pragma once

#include "sdo/Types.h"

#include <bitset>
#include <utility>

// One bit for each identifier above `specOrigin`, up to `specMax`; others are ignored. The record's lock guards it.
class ChangeBits {
public:
    // Hears of the first bit that is set after it last rearmed the bits, so that the record's owner can keep a list of
    // the changed records.
    class Watcher {
    public:
        // Called with the record's lock held, as the bits are.
        virtual void changed() = 0;

    protected:
        ~Watcher() = default;
    };

    static constexpr int Capacity = 256;

    constexpr ChangeBits(QV_Specification origin, QV_Specification last, Watcher* watcher = nullptr)
        : specOrigin(origin), specMax(last < origin + Capacity ? last : origin + Capacity), _watcher(watcher)
    {}
    // A copy belongs to another record, which the original's watcher does not know.
    constexpr ChangeBits(const ChangeBits& other)
        : specOrigin(other.specOrigin), specMax(other.specMax), _changebits(other._changebits), _watcher(nullptr)
    {}
    ChangeBits& operator=(const ChangeBits&) = delete;

    void setChangeBit(QV_Specification id) { assign(id, true); }
    void resetChangeBit(QV_Specification id) { assign(id, false); }
    void setAllChangeBits()
    {
        _changebits = ~std::bitset<Capacity>() >> (Capacity - (specMax - specOrigin));
        tellWatcher();
    }
    // The watcher is to hear of the next bit that is set.
    void rearm() { _told = false; }
    // The watcher hears now of the bits that are set, unless it has heard since it last rearmed them.
    void remind()
    {
        if (anyChanged())
            tellWatcher();
    }
    void resetAllChangeBits() { _changebits.reset(); }
    bool isChanged(QV_Specification id) const { return covers(id) && _changebits[id - specOrigin - 1]; }
    bool anyChanged() const { return _changebits.any(); }

    // The body of a setter: stores and marks a value that differs.
    template <class Member, class Value>
    void update(QV_Specification id, Member& member, const Value& value)
    {
        if (member == value)
            return;
        member = value;
        setChangeBit(id);
    }

private:
    bool covers(QV_Specification id) const { return id > specOrigin && id <= specMax; }
    void assign(QV_Specification id, bool changed)
    {
        if (!covers(id))
            return;
        _changebits[id - specOrigin - 1] = changed;
        if (changed)
            tellWatcher();
    }
    void tellWatcher()
    {
        if (_watcher && !std::exchange(_told, true))
            _watcher->changed();
    }

    QV_Specification specOrigin;
    QV_Specification specMax;
    std::bitset<Capacity> _changebits;
    Watcher* const _watcher;
    bool _told = false;
};
