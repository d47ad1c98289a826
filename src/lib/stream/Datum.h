// A counted byte buffer.
#pragma once

#include "util/String.h"

// Owns its bytes. A whole encoded record can travel as one and be decoded later, by a stream over it.
class datum {
public:
    datum() = default;
    datum(const void* bytes, size_t size) { append(bytes, size); }

    const char* dptr() const { return _bytes.c_str(); }
    int dsize() const { return _bytes.length(); }
    bool empty() const { return _bytes.empty(); }
    void append(const void* bytes, size_t size) { _bytes.append({static_cast<const char*>(bytes), size}); }
    void clear() { _bytes.clear(); }
    bool operator==(const datum&) const = default;

private:
    friend class NetStream;

    string _bytes;
};
