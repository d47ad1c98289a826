// Numbers and states as the listings write them.
#pragma once

#include "cluster/QvMachine.h"

namespace qvrstatus {

inline constexpr int LargestCount = 999'999;
inline constexpr double JoulesPerKilowattHour = 3'600'000;
inline constexpr double KilohertzPerGigahertz = 1'000'000;

// Before each record of a long listing.
inline constexpr const char* SeparatorLine =
    "===============================================================================\n";

// The value, from 0 to the cap.
int p_imax(int value, int cap);
double p_dmax(double value, double cap);
// The decimal digits of a count, from 0 to LargestCount.
string countText(int count);
// As "%.*f" writes it.
string withDecimals(double value, int decimals);

// Each item and a blank after it.
template <class Items>
string eachWithBlank(const Items& items)
{
    return items.empty() ? string() : join(items) + ' ';
}

// A startd that reports "Drain" is draining as long as it runs something, and drained after that.
string startdStateText(const string& state, int running);
const char* scheddStateText(ScheddState state);
// The form for narrow columns.
const char* ShortenState(const string& state);

// The lines of a long listing, each a label and a value.
class LabelledLines {
public:
    template <class Value>
    void add(std::string_view label, const Value& value, std::string_view unit = {})
    {
        _text += label;
        if constexpr (std::is_floating_point_v<Value>)
            _text += withDecimals(value, 6);
        else if constexpr (std::is_same_v<Value, bool>)
            _text += value ? '1' : '0';
        else
            _text += value;
        _text.append(unit) += '\n';
    }
    // Prints them after the separator line, and starts anew.
    void print();

private:
    string _text;
};

// A schedd's steps by state. Machines and groups spell one of the labels differently.
void addStepCounts(LabelledLines& lines, const QvMachine::ScheddCounts& steps, std::string_view removePendingLabel);

} // namespace qvrstatus
