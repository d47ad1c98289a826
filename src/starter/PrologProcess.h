// The user environment prolog, whose output the starter reads.
#pragma once

#include "starter/PrologOutput.h"
#include "starter/StarterProcess.h"

namespace starter {

// It is finished when the process has ended and its pipe has too, in either order.
class PrologProcess : public StarterProcess {
public:
    PrologProcess(JobMgr& manager, PrologOutput::Receiver receiver)
        : StarterProcess(UE_PROLOG, manager), _output(std::move(receiver))
    {}
    ~PrologProcess() override { closePipe(); }

    // The end that the child writes to; not open after a failure.
    FileDesc initPipe();

private:
    void terminated() override;
    void awaitOutput();
    void readPipe();
    void closePipe();

    FileDesc _pipe;
    PrologOutput _output;
};

} // namespace starter
