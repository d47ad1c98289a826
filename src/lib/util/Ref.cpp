// The release of a reference.
#include "util/Ref.h"

int RefCounted::rel_ref(const char* /*label*/)
{
    const int count = _refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count < 0)
        abort();
    if (count == 0)
        delete this;
    return count;
}
