// The stream that every transaction and encoder takes.
#pragma once

#include "stream/NetRecordStream.h"
#include "util/Vector.h"

#include <concepts>
#include <type_traits>
#include <vector>

class Element;

// What the transaction that uses a stream wants sent.
class RouteFilter {
public:
    // Whether a list member is sent.
    virtual bool enableRoute(Element*) { return true; }
    // The attributes wanted. A record type of which it names none is sent whole; null or empty names none at all.
    virtual const Vector<int>* specificationVector() { return nullptr; }

protected:
    ~RouteFilter() = default;
};

// Routes any value: numbers, enumerations, texts, pairs, arrays, optionals, standard containers (a count, then the
// items; decoding replaces them), anything with a `route(QvStream&)` member or a `routeValue(QvStream&, T&)`
// function, and, when encoding, pointers to those.
class QvStream : public NetRecordStream {
public:
    using NetRecordStream::NetRecordStream;
    using NetRecordStream::route;

    template <class T>
    bool route(T& value);
    // Several values in the current direction, up to the first failure.
    template <class... T>
    bool routeAll(T&... values)
    {
        return (route(values) && ...);
    }

    // These turn the stream to encoding or decoding first.
    template <class... T>
    bool put(const T&... values)
    {
        encode();
        return (putOne(values) && ...);
    }
    template <class... T>
    bool get(T&... values)
    {
        decode();
        return routeAll(values...);
    }
    // These also end the record and send it, or skip what is left of it.
    template <class... T>
    bool sendRecord(const T&... values)
    {
        return put(values...) && endofrecord();
    }
    template <class... T>
    bool receiveRecord(T&... values)
    {
        return get(values...) && skiprecord();
    }

    // The filter is borrowed; null sends everything.
    void setFilter(RouteFilter* filter)
    {
        _filter = filter;
        _records.selections.clear();
    }
    RouteFilter* filter() const { return _filter; }

    // What the record encoders of sdo/ keep from one record to the next.
    struct RecordState {
        struct Selection {
            const void* table;
            std::vector<unsigned char> rows;
        };
        std::vector<Selection> selections; // the rows of each attribute table that the filter names
        int depth = 0;                     // records open around the one being decoded
        bool intoNewRecord = false;        // nothing needs a reset
    };
    RecordState& recordState() { return _records; }

private:
    template <class T>
    bool putOne(const T& value)
    {
        if constexpr (std::is_convertible_v<const T&, const char*>)
            return putOne(string(value));
        else
            return route(const_cast<T&>(value));
    }
    template <class Wire, class T>
    bool routeAs(T& value);
    template <class Optional>
    bool routeOptional(Optional& value);
    template <class Container>
    bool routeItems(Container& items);

    RouteFilter* _filter = nullptr;
    RecordState _records;
};

// Has the wire form of its container, but decoding appends.
template <class Container>
struct RoutableContainer : Container {
    using Container::Container;

    bool route(QvStream& stream)
    {
        if (stream.encoding())
            return stream.route(static_cast<Container&>(*this));
        Container received;
        const bool complete = stream.route(received);
        for (auto& item : received)
            this->insert(this->end(), std::move(item));
        return complete;
    }
};

template <class T>
bool QvStream::route(T& value)
{
    if constexpr (std::is_const_v<T>)
        return encoding() && route(const_cast<std::remove_const_t<T>&>(value));
    else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>)
        return routeAs<std::conditional_t<sizeof(T) <= sizeof(int), int, long>>(value);
    else if constexpr (std::is_floating_point_v<T>)
        return routeAs<double>(value);
    else if constexpr (std::is_pointer_v<T>)
        return encoding() && value && route(*value);
    else if constexpr (requires { value.route(*this); })
        return value.route(*this);
    else if constexpr (requires { routeValue(*this, value); })
        return routeValue(*this, value);
    else if constexpr (requires { value.first, value.second; })
        return routeAll(value.first, value.second);
    else if constexpr (requires { value.has_value(); })
        return routeOptional(value);
    else if constexpr (requires { value.clear(); })
        return routeItems(value);
    else {
        for (auto& item : value)
            if (!route(item))
                return false;
        return true;
    }
}

template <class Wire, class T>
bool QvStream::routeAs(T& value)
{
    Wire wire = encoding() ? static_cast<Wire>(value) : Wire();
    if (!route(wire))
        return false;
    if (decoding())
        value = static_cast<T>(wire);
    return true;
}

template <class Optional>
bool QvStream::routeOptional(Optional& value)
{
    bool present = value.has_value();
    if (!route(present))
        return false;
    if (decoding() && present)
        value.emplace();
    else if (decoding())
        value.reset();
    return !present || route(*value);
}

template <class Container>
bool QvStream::routeItems(Container& items)
{
    int count = static_cast<int>(items.size());
    if (!route(count) || count < 0)
        return false;
    if (encoding()) {
        for (auto& item : items)
            if (!route(item))
                return false;
        return true;
    }
    items.clear();
    while (count--) {
        auto item = [] {
            if constexpr (requires { typename Container::mapped_type; })
                return std::pair<typename Container::key_type, typename Container::mapped_type>();
            else
                return typename Container::value_type();
        }();
        if (!route(item))
            return false;
        items.insert(items.end(), std::move(item));
    }
    return true;
}
