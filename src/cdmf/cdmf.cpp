// The cipher under a shortened key.
#include "cdmf/cdmf.h"

#include <optional>

namespace {

std::optional<DesBlock> ref_key;
KeySchedule ktable;

} // namespace

void cdmf(Cipher direction, DesBlock key, DesBlock vector, size_t length, void* buffer)
{
    if (ref_key != key) {
        ref_key = key;
        ktable = initktab(shortnkey(key));
    }
    encstring(direction, ktable, vector, length, buffer);
}
