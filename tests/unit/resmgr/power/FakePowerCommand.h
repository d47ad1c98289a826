// A stand-in for the power command.
#pragma once

#include "tests/unit/support/TemporaryDirectory.h"

// Found on the search path while it lives.
class FakePowerCommand {
public:
    explicit FakePowerCommand(const char* script) : _searchPath(getenv("PATH"))
    {
        _directory.write("zanvil", formatted("#!/bin/sh\n%s\n", script), 0700);
        setenv("PATH", _directory.path().c_str(), true);
    }
    FakePowerCommand(const FakePowerCommand&) = delete;
    ~FakePowerCommand() { setenv("PATH", _searchPath.c_str(), true); }

private:
    const TemporaryDirectory _directory;
    const string _searchPath;
};
