// What a piece of code prints through the default printer.
#pragma once

#include "util/Printer.h"

#include <string>
#include <vector>

template <class Code>
std::string printedBy(Code code)
{
    struct Collector : PrinterToStdout {
        int(dprintfx)(const string& text) override
        {
            printed += text.view();
            return text.length();
        }
        std::string printed;
    };
    const Ref<Collector> collector = makeRef<Collector>();
    Printer::setDefPrinter(makeRef<Printer>(collector, PrintFlags{Debug::Output}));
    code();
    Printer::setDefPrinter(nullptr);
    return collector->printed;
}

// A text for each call, of what the code logs at the given flags.
template <class Code>
std::vector<std::string> callsLoggedBy(DebugFlags flags, Code code)
{
    struct Collector : PrinterToStdout {
        int(dprintfx)(const string& text) override
        {
            calls.emplace_back(text.view());
            return text.length();
        }
        std::vector<std::string> calls;
    };
    const Ref<Collector> collector = makeRef<Collector>();
    Printer::setDefPrinter(makeRef<Printer>(collector, PrintFlags{flags}));
    code();
    Printer::setDefPrinter(nullptr);
    return collector->calls;
}
