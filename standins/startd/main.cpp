// The entry point of the stand-in for the execution daemon.
#include "standins/startd/Startd.h"

int main(int argc, char** argv)
{
    (new standin::Startd)->main(argc, argv);
}
