// What a piece of code prints through the default printer.
#pragma once

#include "util/Printer.h"

#include <string>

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
