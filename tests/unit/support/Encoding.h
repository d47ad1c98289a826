// Values to one marked record and back, in memory.
#pragma once

#include "stream/QvStream.h"

#include <gtest/gtest.h>

inline void PrintTo(const datum& bytes, std::ostream* out)
{
    for (int index = 0; index < bytes.dsize(); ++index)
        *out << formatted("%s%02x", index % 4 ? "" : " ", static_cast<unsigned char>(bytes.dptr()[index])).c_str();
}

// The record that `write` makes, given an encoding stream.
template <class Writer>
datum written(Writer write)
{
    datum bytes;
    QvStream stream(bytes);
    EXPECT_TRUE(write(stream) && stream.endofrecord());
    return bytes;
}

template <class... Values>
datum encoded(const Values&... values)
{
    return written([&](QvStream& stream) { return stream.put(values...); });
}

template <class... Values>
bool decode(const datum& bytes, Values&... values)
{
    return QvStream(bytes).receiveRecord(values...);
}

// Expects `read` to take the bytes, and to fail on each beginning of them.
template <class Reader>
void expectFailureAtEveryCut(const datum& bytes, Reader read)
{
    for (int length = 0; length <= bytes.dsize(); ++length) {
        const datum cut(bytes.dptr(), length);
        QvStream stream(cut);
        EXPECT_EQ(read(stream), length == bytes.dsize()) << length << " bytes";
    }
}
