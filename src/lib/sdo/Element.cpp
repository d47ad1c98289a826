// Plain elements, and the tags that open every element.
#include "sdo/Element.h"

#include "sdo/Context.h"
#include "sdo/RecordScope.h"

namespace {

template <class Value, QV_Type Tag>
class PlainElement : public Element {
public:
    explicit PlainElement(Value value = {}) : _value(std::move(value)) {}

    QV_Type type() const final { return Tag; }

protected:
    bool routeBody(QvStream& stream) override { return stream.route(_value); }

    Value _value;
};

template <class Value, QV_Type Tag>
class NumberElement final : public PlainElement<Value, Tag> {
public:
    using PlainElement<Value, Tag>::PlainElement;

    string& to_string(string& text) const override
    {
        // The %g form keeps six significant digits: 1234567.0 reads as 1.23457e+06, so the text
        // does not always give the number back.
        if constexpr (std::is_integral_v<Value>)
            return text = string(this->_value);
        else
            return text = formatted("%g", this->_value);
    }
    bool to_int(int& number) const override { return convert(number); }
    bool to_int64(long& number) const override { return convert(number); }
    bool to_float(double& number) const override { return convert(number); }

private:
    template <class Number>
    bool convert(Number& number) const
    {
        // A float element refuses to become an integer and leaves the argument alone; an integer
        // element does convert to a float.
        if constexpr (std::is_floating_point_v<Value> && std::is_integral_v<Number>)
            return false;
        number = static_cast<Number>(this->_value);
        return true;
    }
};

using IntegerElement = NumberElement<int, QV_IntegerType>;
using Integer64Element = NumberElement<long, QV_Integer64Type>;
using FloatElement = NumberElement<double, QV_FloatType>;

class StringElement final : public PlainElement<string, QV_StringType> {
public:
    using PlainElement::PlainElement;

    string& to_string(string& text) const override { return text = _value; }
};

class ArrayElement final : public PlainElement<Vector<Ref<Element>>, QV_ArrayType> {
public:
    using PlainElement::PlainElement;

    string& to_string(string& text) const override
    {
        text.clear();
        // Only the first item's address equals begin(), so only it gets no leading space: 1, 2 and
        // 3 give "1 2 3". A nested array adds no brackets.
        for (const Ref<Element>& item : _value)
            text += (&item == _value.begin() ? "" : " ") + item->text();
        return text;
    }
    bool to_vector(Vector<Ref<Element>>& items) const override
    {
        items = _value;
        return true;
    }

private:
    // Received items go through decodePlain, which has no element for a record or null tag, so an
    // array that contains either is refused.
    bool routeBody(QvStream& stream) override
    {
        if (stream.encoding())
            return stream.route(_value);
        // decodePlain enters this body directly, so the array must count its own level, or nested
        // arrays could recurse without limit. Read through Element::route from depth 0, the
        // outermost array reaches depth 2, and the 64th level fails at 65.
        const RecordScope scope(stream, true);
        int count = 0;
        if (scope.tooDeep() || !_value.route_size(stream, count))
            return false;
        // The object may already hold items. If an item fails to decode, those read before it
        // stay.
        _value = {};
        for (Ref<Element> item; count--; _value.insert(std::move(item)))
            if (!decodePlain(stream, item))
                return false;
        return true;
    }
};

// Null for a tag without a plain class, QV_NullType and QV_ContextType included; callers take that
// as a failed read.
Ref<Element> allocatePlain(QV_Type type)
{
    switch (type) {
    case QV_IntegerType:
        return makeRef<IntegerElement>();
    case QV_Integer64Type:
        return makeRef<Integer64Element>();
    case QV_FloatType:
        return makeRef<FloatElement>();
    case QV_StringType:
        return makeRef<StringElement>();
    case QV_ArrayType:
        return makeRef<ArrayElement>();
    default:
        return nullptr;
    }
}

struct Tags {
    QV_Type type = QV_NullType;
    QV_Type subType = QV_NullType;

    static Tags of(const Element& element) { return {element.type(), element.sub_type()}; }
    bool operator==(const Tags&) const = default;
    bool route(QvStream& stream)
    {
        if (!stream.route(type))
            return false;
        if (type == QV_ContextType)
            return stream.route(subType);
        // Matches Element::sub_type, which answers type() for plain elements, so received tags can
        // equal Tags::of. An integer sends just 2; a record of sub-type 30 sends 17, then 30.
        subType = type;
        return true;
    }
};

} // namespace

const char* type_to_string(QV_Type type)
{
    switch (type) {
    case QV_IntegerType:
        return "Integer";
    case QV_Integer64Type:
        return "Integer64";
    case QV_FloatType:
        return "Float";
    case QV_StringType:
        return "String";
    case QV_ArrayType:
        return "Array";
    case QV_ContextType:
        return "Context";
    default:
        return "Unknown";
    }
}

Ref<Element> Element::allocate_int(int value)
{
    return makeRef<IntegerElement>(value);
}

Ref<Element> Element::allocate_int64(long value)
{
    return makeRef<Integer64Element>(value);
}

Ref<Element> Element::allocate_float(double value)
{
    return makeRef<FloatElement>(value);
}

Ref<Element> Element::allocate_string(const string& text)
{
    return makeRef<StringElement>(text);
}

Ref<Element> Element::allocate_array(Vector<Ref<Element>> items)
{
    return makeRef<ArrayElement>(std::move(items));
}

string Element::text() const
{
    string result;
    to_string(result);
    return result;
}

bool Element::route(QvStream& stream)
{
    Tags tags = Tags::of(*this);
    // Decoding overwrites the local tags, which must then still match this object. On a mismatch
    // the tags are consumed and the object is untouched.
    if (!tags.route(stream) || (stream.decoding() && tags != Tags::of(*this)))
        return false;
    const RecordScope scope(stream, false);
    return !scope.tooDeep() && routeBody(stream);
}

bool Element::routeInt(QvStream& stream, int& value)
{
    QV_Type type = QV_IntegerType;
    // The same form as an IntegerElement: tag 2, then the number. When decoding, another tag fails
    // before value is touched.
    return stream.route(type) && type == QV_IntegerType && stream.route(value);
}

bool Element::decodePlain(QvStream& stream, Ref<Element>& element)
{
    QV_Type type = QV_NullType;
    // A null tag fails here, unlike in decodeExpected. If the body fails, element keeps the partly
    // read object.
    return stream.get(type) && (element = allocatePlain(type)) && element->routeBody(stream);
}

bool Element::decodeExpected(QvStream& stream, Ref<Element>& element, Expected expected)
{
    Tags tags;
    if (!stream.get(tags))
        return false;
    const bool isNew = !element;
    // Null is accepted only when the caller passed no element; an existing one fails on it below,
    // as its tags differ.
    if (isNew && tags.type == QV_NullType)
        return true;
    if (isNew && tags.type == QV_ContextType)
        element = Context::allocate_context(tags.subType, expected);
    else if (isNew)
        element = allocatePlain(tags.type);
    // An existing element needs equal tags as well as an accepted class, since its class cannot
    // change to suit the stream.
    if (!element || !expected.accepts(element.get()) || (!isNew && tags != Tags::of(*element)))
        return false;
    const RecordScope scope(stream, isNew);
    return !scope.tooDeep() && element->routeBody(stream);
}
