// Which transaction class serves which command code.
#pragma once

#include "fwork/TransAction.h"

#include <array>
#include <string_view>

template <class CMD>
struct CommandDriver {
    // True when the connection can carry another request. The driver's text names it in the reference lines.
    static bool run(QvStream& stream, Machine& machine, const Caller& caller, const char* driver)
    {
        return makeRef<CMD>()->serve(stream, machine, caller, driver);
    }
};

// A class's name as the logs show it: without its namespace.
template <class CMD>
constexpr std::string_view commandClassName()
{
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr size_t start = signature.find("CMD = ") + 6;
    constexpr std::string_view name = signature.substr(start, signature.find_first_of(";]", start) - start);
    constexpr size_t qualified = name.substr(0, name.find('<')).rfind("::");
    return qualified == std::string_view::npos ? name : name.substr(qualified + 2);
}

struct CommandTableMember {
    const char* name = nullptr;
    string driver;
    bool (*run)(QvStream&, Machine&, const Caller&, const char*) = nullptr;
};

// Filled before the first listener opens, and only read afterwards.
class CommandTable {
public:
    // A class that serves several codes, or a template, is given the name of the command that it serves.
    template <class CMD>
    void add(AllCommands code, const char* name, std::string_view className = commandClassName<CMD>())
    {
        table[code] = {name, driverText(className), CommandDriver<CMD>::run};
    }

    // Reads a request's code and route flag, and runs its transaction. False when the connection is to end.
    bool serveRequest(QvStream& stream, Machine& machine, const Caller& caller) const;

private:
    static string driverText(std::string_view className);

    std::array<CommandTableMember, EndOfCommands> table;
};
