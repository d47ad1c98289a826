// A new process authentication group.
#include "afs/SetPag.h"

#include "afs/afsgate.h"
#include "util/Debug.h"

void afs_SetPag()
{
    if (!afs_DoSetPag())
        dprintfx(Debug::Afs, "No new AFS process authentication group could be made.\n");
}
