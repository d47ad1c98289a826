// XDR values and record marking.
#pragma once

#include "stream/Datum.h"
#include "stream/MarkReader.h"
#include "util/String.h"

#include <sys/types.h>

struct __rpc_xdr;
struct XdrRecords;

// Routes plain values in the current direction: the same call encodes or decodes. It never reads past the end of the
// current record, so its descriptor can be handed on between records. One thread uses a stream at a time.
class NetStream {
public:
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;
    virtual ~NetStream();

    void encode();
    void decode();
    bool encoding() const { return _encoding; }
    bool decoding() const { return !_encoding; }

    bool route(int& value);
    bool route(unsigned& value);
    bool route(long& value);
    bool route(unsigned long& value);
    bool route(double& value);
    bool route(bool& value);
    // Both are a count and padded bytes. Memory grows with the bytes that arrive; a text ends at its first NUL.
    bool route(string& text);
    bool route(datum& bytes);
    // Bytes whose number both sides know, padded.
    bool routeBytes(void* bytes, unsigned count);

    // Ends the record being written; `flush` sends it at once.
    bool endofrecord(bool flush = true);
    // Drops the rest of the record being read. Does nothing when nothing was read since the last skip.
    bool skiprecord();

    virtual int get_fd() const { return -1; }
    // The bytes underneath the records: their count, 0 at the end, -1 on failure.
    virtual ssize_t read(void* buffer, size_t length) = 0;
    virtual ssize_t write(const void* buffer, size_t length) = 0;

protected:
    NetStream();

private:
    friend XdrRecords;

    static int readCallback(void* self, void* buffer, int length);
    static int writeCallback(void* self, void* buffer, int length);
    bool routeCounted(string& bytes);
    // Notes what a transfer leaves in the record stream, and passes its result on.
    bool track(bool transferred);
    // Between records, with nothing failed: the record stream can serve another NetStream.
    bool betweenRecords() const { return !_failed && !_unsent && !_readSinceSkip; }

    XdrRecords* _records;
    __rpc_xdr* stream;
    MarkReader _marks;
    bool _encoding = true;
    bool _readSinceSkip = false;
    bool _unsent = false;
    bool _failed = false;
};
