// Corval_resource_mgr, the resource manager daemon.
#include "resmgr/ResMgrDaemon.h"

int main(int argc, char** argv)
{
    (new resmgr::ResMgrDaemon())->main(argc, argv);
}
