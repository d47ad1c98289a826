// The starter's process tracking directory: a freezer group that the execution daemon makes for it.
#pragma once

#include "util/String.h"

namespace starter {

class ProcessTracking {
public:
    ProcessTracking() = default;
    // `root` is the value of -f.
    explicit ProcessTracking(const string& root);

    const string& directory() const { return _directory; }

    // Both do nothing while the cluster has tracking off. Failures are only logged.
    void registerChild(int pid) const;
    // A frozen group could not receive a signal.
    void resumeForSignal() const;

private:
    string _directory;
};

} // namespace starter
