// Which attributes of a record have changed since they were last sent.
#pragma once

#include "sdo/Types.h"

#include <bitset>

// One bit for each identifier above `specOrigin`, up to `specMax`; others are ignored. The record's lock guards it.
class ChangeBits {
public:
    static constexpr int Capacity = 256;

    constexpr ChangeBits(QV_Specification origin, QV_Specification last)
        : specOrigin(origin), specMax(last < origin + Capacity ? last : origin + Capacity)
    {}

    void setChangeBit(QV_Specification id) { assign(id, true); }
    void resetChangeBit(QV_Specification id) { assign(id, false); }
    void setAllChangeBits() { _changebits = ~std::bitset<Capacity>() >> (Capacity - (specMax - specOrigin)); }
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
        if (covers(id))
            _changebits[id - specOrigin - 1] = changed;
    }

    QV_Specification specOrigin;
    QV_Specification specMax;
    std::bitset<Capacity> _changebits;
};
