// A record stream over a descriptor or a memory buffer, and what it knows about its two ends.
#pragma once

#include "stream/NetStream.h"
#include "stream/RouteFlag.h"

class FileDesc;

// The protocol version that this system speaks.
inline constexpr int ProtocolVersion = 238;

// Borrows its descriptor or buffer, which must outlive it. A new stream encodes; one over a constant buffer decodes.
class NetRecordStream : public NetStream {
public:
    // What a received list does with the list that is there.
    enum refresh_values { CLEAR_LIST = 0, UPDATE_OR_APPEND = 1, UPDATE_ONLY = 2 };
    // The locate or owner mode that sends a list's own flag; mode 0 sends 0 and any other 1.
    static constexpr int ListsOwnFlag = 2;

    // A route flag names a request's ends, and replies run the other way. Records in files and buffers run one way.
    enum class Side { OneWay, Caller, Server };

    explicit NetRecordStream(FileDesc& connection) : _connection(&connection) {}
    // Encoding appends to the buffer; decoding reads it from its start.
    explicit NetRecordStream(datum& buffer) : _source(&buffer), _sink(&buffer) {}
    explicit NetRecordStream(const datum& buffer) : _source(&buffer) { decode(); }
    explicit NetRecordStream(datum&&) = delete;

    // Null for a buffer, and once closed.
    FileDesc* connection() const { return _connection; }
    void close();
    int get_fd() const override;
    ssize_t read(void* buffer, size_t length) override;
    ssize_t write(const void* buffer, size_t length) override;

    RouteFlag routeFlag() const { return _routeFlag; }
    void setRouteFlag(RouteFlag flag) { _routeFlag = flag; }
    void setSide(Side side) { _side = side; }
    // The two ends of what is being routed now.
    QV_RouteDaemon sender() const { return isReply() ? _routeFlag.destination() : _routeFlag.origin(); }
    QV_RouteDaemon receiver() const { return isReply() ? _routeFlag.origin() : _routeFlag.destination(); }

    // The lower of this system's version and the peer's.
    int getCommonVersion() const { return _commonVersion; }
    void setPeerVersion(int version) { _commonVersion = version < ProtocolVersion ? version : ProtocolVersion; }

    int refreshRoute = UPDATE_OR_APPEND;
    int locateMode = ListsOwnFlag;
    int ownerMode = ListsOwnFlag;

private:
    bool isReply() const { return _side == (encoding() ? Side::Server : Side::Caller); }

    FileDesc* _connection = nullptr;
    const datum* _source = nullptr;
    datum* _sink = nullptr;
    size_t _position = 0;
    RouteFlag _routeFlag;
    Side _side = Side::OneWay;
    int _commonVersion = ProtocolVersion;
};
