// Follows the record marks in a run of received bytes.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>

class MarkReader {
public:
    // How much can be read without touching the next record.
    size_t readable() const
    {
        return _markBytesLeft ? _markBytesLeft : _fragmentBytesLeft + (_mark & LastFragment ? 0 : MarkSize);
    }
    // Whether the last byte consumed ended a record.
    bool atEndOfRecord() const { return _markBytesLeft == MarkSize && _mark & LastFragment; }

    void consume(const void* received, size_t count)
    {
        const auto* bytes = static_cast<const unsigned char*>(received);
        for (const unsigned char* const end = bytes + count; bytes < end;) {
            if (_markBytesLeft) {
                _mark = _mark << CHAR_BIT | *bytes++;
                if (--_markBytesLeft)
                    continue;
                _fragmentBytesLeft = _mark & ~LastFragment;
            }
            const unsigned taken = std::min<size_t>(_fragmentBytesLeft, end - bytes);
            bytes += taken;
            _fragmentBytesLeft -= taken;
            if (!_fragmentBytesLeft)
                _markBytesLeft = MarkSize;
        }
    }

private:
    static constexpr unsigned MarkSize = 4;
    static constexpr unsigned LastFragment = 0x80000000;

    unsigned _mark = 0;
    unsigned _markBytesLeft = MarkSize;
    unsigned _fragmentBytesLeft = 0;
};
