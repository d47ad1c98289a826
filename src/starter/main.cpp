// Corval_starter: runs one job step on one node.
#include "starter/Starter.h"

int main(int argc, char** argv)
{
    static starter::Starter process;
    process.main(argc, argv);
}
