// The columns of tabular listings.
#pragma once

#include "util/Text.h"

#include <functional>

enum AdjustType { LEFT_ADJUSTED = 0, RIGHT_ADJUSTED = 1, UNADJUSTED };

struct DISPLAY_RECORD {
    const char* title = "";
    // A positive width pads and cuts, a negative one only pads, and 0 does neither. It counts the characters that a
    // cell shows: a letter of UTF-8 once, and a control character as the "?" that stands for it.
    int width = 0;
};

// Widens the column to fit the text. The width keeps its sign.
void resize_disp_rec(DISPLAY_RECORD& column, std::string_view text);
// Both append one cell to the line.
void print_with_width(string& line, const DISPLAY_RECORD& column, std::string_view text,
                      AdjustType adjust = LEFT_ADJUSTED);
void print_separator(string& line, const DISPLAY_RECORD& column);

// Both print through the default printer, the second with a line end.
void printText(const string& text);
void printLine(const string& text = {});

template <class Row>
struct Column {
    DISPLAY_RECORD display;
    std::function<string(const Row&)> value;
    AdjustType adjust = LEFT_ADJUSTED;
};

// Lines of cells with one blank between them. No column is narrower than its title, and titles stand at the left.
template <class Row>
class Table {
public:
    explicit Table(std::vector<Column<Row>> columns) : _columns(std::move(columns))
    {
        for (Column<Row>& column : _columns)
            resize_disp_rec(column.display, column.display.title);
    }

    // Makes one column as wide as its widest value.
    template <class Rows>
    void widen(size_t index, const Rows& rows)
    {
        for (const Row& row : rows)
            resize_disp_rec(_columns[index].display, _columns[index].value(row));
    }

    string header() const
    {
        return line([](string& to, const Column<Row>& of) { print_with_width(to, of.display, of.display.title); });
    }
    string separator() const
    {
        return line([](string& to, const Column<Row>& of) { print_separator(to, of.display); });
    }
    string row(const Row& row) const
    {
        return line(
            [&](string& to, const Column<Row>& of) { print_with_width(to, of.display, of.value(row), of.adjust); });
    }

    template <class Rows>
    void printRows(const Rows& rows) const
    {
        for (const Row& one : rows)
            printLine(row(one));
    }

private:
    template <class AppendCell>
    string line(AppendCell appendCell) const
    {
        string text;
        for (const Column<Row>& column : _columns) {
            if (&column != _columns.data())
                text += ' ';
            appendCell(text, column);
        }
        return text;
    }

    std::vector<Column<Row>> _columns;
};
