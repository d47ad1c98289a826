// Which transaction class serves which command code.
#pragma once

#include "fwork/TransAction.h"

#include <array>

template <class CMD>
struct CommandDriver {
    // True when the connection can carry another request.
    static bool run(QvStream& stream, Machine& machine, const Caller& caller)
    {
        return makeRef<CMD>()->serve(stream, machine, caller, __PRETTY_FUNCTION__);
    }
};

struct CommandTableMember {
    const char* name = nullptr;
    bool (*run)(QvStream&, Machine&, const Caller&) = nullptr;
};

// Filled before the first listener opens, and only read afterwards.
class CommandTable {
public:
    template <class CMD>
    void add(AllCommands code, const char* name)
    {
        table[code] = {name, CommandDriver<CMD>::run};
    }

    // Reads a request's code and route flag, and runs its transaction. False when the connection is to end.
    bool serveRequest(QvStream& stream, Machine& machine, const Caller& caller) const;

private:
    std::array<CommandTableMember, EndOfCommands> table;
};
