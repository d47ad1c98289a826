// The benchmark's load generator. Like a stand-in, it takes its orders from "standin load ORDER".
#include "bench/load/Fleet.h"
#include "bench/load/JobFeed.h"

namespace bench {

class Load : public standin::StandIn {
public:
    Load() : StandIn("load", QV_XactStartd, &Settings::startd, &Ports::startd) {}

private:
    void setUp() override
    {
        _fleet.setUp(*this);
        _jobs.setUp(*this);
    }

    Fleet _fleet;
    JobFeed _jobs;
};

} // namespace bench

int main(int argc, char** argv)
{
    (new bench::Load)->main(argc, argv);
}
