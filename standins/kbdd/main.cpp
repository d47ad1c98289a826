// Stands in for the keyboard daemon, which only has to run.
#include "standins/common/StandIn.h"

namespace standin {

struct Kbdd : StandIn {
    Kbdd() : StandIn("kbdd", QV_XactCommand, &Settings::kbdd, nullptr) {}
};

} // namespace standin

int main(int argc, char** argv)
{
    (new standin::Kbdd)->main(argc, argv);
}
