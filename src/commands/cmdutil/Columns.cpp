// Padding and cutting cells.
#include "commands/cmdutil/Columns.h"

#include "util/Printer.h"

#include <algorithm>
#include <cstdlib>

void resize_disp_rec(DISPLAY_RECORD& column, std::string_view text)
{
    const int width = std::max(std::abs(column.width), static_cast<int>(shownLength(visibleInColumn(text))));
    column.width = column.width < 0 ? -width : width;
}

void print_with_width(string& line, const DISPLAY_RECORD& column, std::string_view value, AdjustType adjust)
{
    const string shown = visibleInColumn(value);
    std::string_view text = shown;
    if (column.width > 0)
        text = shownPrefix(text, column.width);
    const int padding =
        adjust == UNADJUSTED ? 0 : std::max(std::abs(column.width) - static_cast<int>(shownLength(text)), 0);
    if (adjust == LEFT_ADJUSTED)
        line.append(text).append(padding, ' ');
    else
        line.append(padding, ' ').append(text);
}

void print_separator(string& line, const DISPLAY_RECORD& column)
{
    line.append(std::max(std::abs(column.width), 1), '-');
}

void printText(const string& text)
{
    if (const Ref<Printer> printer = Printer::defPrinter())
        printer->print(Debug::Output, text);
}

void printLine(const string& text)
{
    printText(text + '\n');
}
