// Corval_region_mgr, the region manager.
#include "regmgr/RegMgrDaemon.h"

int main(int argc, char** argv)
{
    (new regmgr::RegMgrDaemon())->main(argc, argv);
}
