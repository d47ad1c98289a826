// Bucket counts, and the reference lines of shared tables.
#include "util/Hashtable.h"

#include "util/Debug.h"

#include <algorithm>

// Chooses bucket counts from an ascending list and logs reference counts as they change. The
// search leaves out the last prime, so a request beyond it yields that prime instead of running
// off the end; 47 gives 47, and 48 gives 113.
size_t next_prime(size_t wanted)
{
    static constexpr size_t Primes[] = {17,        47,        113,       383,       743,        1583,      3191,
                                        6113,      12281,     24499,     49019,     98507,      190063,    394981,
                                        787333,    1574393,   3148697,   6291431,   12382907,   26165849,  50131667,
                                        101131577, 203007929, 406572913, 811482053, 1624299623, 3246913403};
    return *std::lower_bound(std::begin(Primes), std::end(Primes) - 1, wanted);
}

int TableReferences::get_ref(const char* label)
{
    const int count = RefCounted::get_ref(label);
    dprintfx(Debug::References, "+REF(REFCOUNTEDHASHTABLE):0x%p count incremented to %d, label %s.\n",
             static_cast<void*>(this), count, label ? label : "NULL");
    return count;
}

int TableReferences::rel_ref(const char* label)
{
    // Taken beforehand, because dropping the last reference may free this object; afterwards only
    // locals and the label are used.
    const void* const address = this;
    const int count = RefCounted::rel_ref(label);
    dprintfx(Debug::References, "-REF(REFCOUNTEDHASHTABLE):0x%p count decremented to %d, label %s.\n", address, count,
             label ? label : "NULL");
    return count;
}
