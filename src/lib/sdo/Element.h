// Values that carry their type on the wire.
#pragma once

#include "sdo/Types.h"
#include "stream/QvStream.h"
#include "util/Ref.h"
#include "util/String.h"
#include "util/Vector.h"

class Context;

const char* type_to_string(QV_Type type);

// The root of all self-describing values: numbers, texts, arrays of those, and records (Context). On the wire an
// element is its type tag, for a record its sub-type too, and its body.
class Element : public RefCounted {
public:
    static Ref<Element> allocate_int(int value);
    static Ref<Element> allocate_int64(long value);
    static Ref<Element> allocate_float(double value);
    static Ref<Element> allocate_string(const string& text);
    static Ref<Element> allocate_array(Vector<Ref<Element>> items);

    // Reads one element: into `element` when that is set and of the received type, else into a new one made by the
    // tag. Fails, before reading the body, on one that is not a T. A null element gives null.
    template <class T>
    static bool route_decode(QvStream& stream, Ref<T>& element);
    // Reads one element that is not a record.
    static bool decodePlain(QvStream& stream, Ref<Element>& element);
    // Routes a value as an element, without making one.
    static bool routeInt(QvStream& stream, int& value);

    virtual QV_Type type() const = 0;
    virtual QV_Type sub_type() const { return type(); }
    virtual const char* type_name() const { return type_to_string(type()); }

    // The conversions leave their argument alone and answer false when there is none.
    virtual string& to_string(string& text) const { return text = string(); }
    virtual bool to_int(int&) const { return false; }
    virtual bool to_int64(long&) const { return false; }
    virtual bool to_float(double&) const { return false; }
    virtual bool to_vector(Vector<Ref<Element>>&) const { return false; }
    string text() const;

    // The whole element. Decoding goes into this object, and fails when another type arrives.
    bool route(QvStream& stream);

    // Which class a decoder expects.
    struct Expected {
        bool (*accepts)(const Element* element);
        Element* (*make)(); // serves when no factory is registered; null for an abstract class

        template <class T>
        static constexpr Expected of();
    };

protected:
    virtual bool routeBody(QvStream& stream) = 0;

private:
    static bool decodeExpected(QvStream& stream, Ref<Element>& element, Expected expected);
};

template <class T>
constexpr Element::Expected Element::Expected::of()
{
    Expected expected{[](const Element* element) { return dynamic_cast<const T*>(element) != nullptr; }, nullptr};
    if constexpr (std::is_default_constructible_v<T>)
        expected.make = []() -> Element* { return new T(); };
    return expected;
}

template <class T>
bool Element::route_decode(QvStream& stream, Ref<T>& element)
{
    Ref<Element> decoded = element;
    if (!decodeExpected(stream, decoded, Expected::of<T>()))
        return false;
    element = static_cast<T*>(decoded.get());
    return true;
}

// Writes a record that travels on its own under its read lock, as a list does with its members.
bool encodeAlone(QvStream& stream, Context& record);

// Lets streams and containers route references, null ones too. Decoding replaces the element with a new one.
template <std::derived_from<Element> T>
bool routeValue(QvStream& stream, Ref<T>& element)
{
    if (stream.encoding()) {
        if (!element)
            return stream.put(QV_NullType);
        if constexpr (std::is_base_of_v<Context, T>)
            return encodeAlone(stream, *element);
        else
            return element->route(stream);
    }
    Ref<T> received;
    if (!Element::route_decode(stream, received))
        return false;
    element = std::move(received);
    return true;
}
