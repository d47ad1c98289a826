// The entry point of the stand-in for the scheduler daemon.
#include "standins/schedd/Schedd.h"

int main(int argc, char** argv)
{
    (new standin::Schedd)->main(argc, argv);
}
