// Marks on a stream that a record is being routed inside the current one.
#pragma once

#include "stream/QvStream.h"

// Bounds the nesting that a peer can ask for, and keeps what the inner record sets from reaching the outer one.
class RecordScope {
public:
    RecordScope(QvStream& stream, bool intoNewRecord)
        : _stream(stream),
          _refreshRoute(stream.refreshRoute),
          _intoNewRecord(std::exchange(stream.recordState().intoNewRecord, intoNewRecord))
    {
        ++_stream.recordState().depth;
    }
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;
    ~RecordScope()
    {
        --_stream.recordState().depth;
        _stream.recordState().intoNewRecord = _intoNewRecord;
        _stream.refreshRoute = _refreshRoute;
    }

    bool tooDeep() const { return _stream.recordState().depth > DeepestNesting; }

private:
    static constexpr int DeepestNesting = 64;

    QvStream& _stream;
    int _refreshRoute;
    bool _intoNewRecord;
};
