// What an attribute table can do with a member, for each type of member.
#pragma once

#include "sdo/Context.h"

// The functions take untyped pointers and cannot check them: each must point to an object of the
// exact type the table was made for.
struct ValueOperations {
    QV_Type type; // the tag that goes before the value
    bool (*route)(QvStream& stream, void* value);
    bool (*discard)(QvStream& stream);
    // Records and lists held by value are compared with their defaults only, and "copying" resets them.
    bool (*equal)(const void* value, const void* other);
    void (*copy)(void* value, const void* source);
    // Null for a member that has no element form: a record, or a list whose items are not plain.
    Ref<Element> (*toElement)(const void* value);
    // On false the member keeps its old value.
    bool (*fromElement)(void* value, const Element& element);
};

template <class Value>
struct TypedValue {
    static constexpr bool IsRecord = std::derived_from<Value, Context>;

    // An enum, bool, short or int travels as QV_IntegerType, a wider integer as QV_Integer64Type.
    // Records and lists share QV_StructureType, so that tag does not tell which class follows.
    static constexpr QV_Type type()
    {
        if constexpr (std::is_enum_v<Value> || std::is_integral_v<Value>)
            return sizeof(Value) <= sizeof(int) ? QV_IntegerType : QV_Integer64Type;
        else if constexpr (std::is_floating_point_v<Value>)
            return QV_FloatType;
        else
            return std::same_as<Value, string> ? QV_StringType : QV_StructureType;
    }
    // Looks one level deep: a list of ints qualifies, a list of lists does not, as the inner
    // list's own type is QV_StructureType.
    static constexpr bool isListOfPlain()
    {
        if constexpr (requires(Value list, typename Value::value_type item) { list.push_back(item); })
            return TypedValue<typename Value::value_type>::type() != QV_StructureType;
        return false;
    }

    static Value& typed(void* value) { return *static_cast<Value*>(value); }
    static const Value& typed(const void* value) { return *static_cast<const Value*>(value); }

    static bool route(QvStream& stream, void* value)
    {
        if constexpr (IsRecord)
            return typed(value).routeFastPath(stream);
        else
            return stream.route(typed(value));
    }
    static bool discard(QvStream& stream)
    {
        // The value must be read in full to leave the stream at the next one, so it goes into a
        // scratch object. A type without a default constructor cannot be skipped and fails.
        if constexpr (std::is_default_constructible_v<Value>) {
            Value scratch{};
            return route(stream, &scratch);
        }
        return false;
    }
    static bool equal(const void* value, const void* other)
    {
        // Two records with the same contents, or even one compared with itself, count as different
        // unless both hold their defaults.
        if constexpr (IsRecord)
            return typed(value).holdsDefaults() && typed(other).holdsDefaults();
        else
            return typed(value) == typed(other);
    }
    static void copy(void* value, [[maybe_unused]] const void* source)
    {
        if constexpr (IsRecord)
            typed(value).resetAttributes();
        else
            typed(value) = typed(source);
    }

    static Ref<Element> toElement([[maybe_unused]] const void* value)
    {
        if constexpr (type() == QV_IntegerType)
            return Element::allocate_int(static_cast<int>(typed(value)));
        else if constexpr (type() == QV_Integer64Type)
            return Element::allocate_int64(static_cast<long>(typed(value)));
        else if constexpr (type() == QV_FloatType)
            return Element::allocate_float(typed(value));
        else if constexpr (type() == QV_StringType)
            return Element::allocate_string(typed(value));
        else if constexpr (isListOfPlain()) {
            Vector<Ref<Element>> items;
            for (const typename Value::value_type& item : typed(value))
                items.insert(TypedValue<typename Value::value_type>::toElement(&item));
            return Element::allocate_array(std::move(items));
        }
        return nullptr;
    }
    static bool fromElement([[maybe_unused]] void* value, [[maybe_unused]] const Element& element)
    {
        if constexpr (type() == QV_IntegerType || type() == QV_Integer64Type) {
            // An integer member accepts both integer elements, as the number passes through a
            // long; to_int64 refuses a float or a string.
            if (long number = 0; element.to_int64(number))
                return store(value, number);
        } else if constexpr (type() == QV_FloatType) {
            // Integer elements are accepted too: 3 becomes 3.0.
            if (double number = 0; element.to_float(number))
                return store(value, number);
        } else if constexpr (type() == QV_StringType) {
            // text() answers for other types too, so without the type check an integer element 5
            // would be stored as "5".
            return element.type() == QV_StringType && store(value, element.text());
        } else if constexpr (isListOfPlain()) {
            Vector<Ref<Element>> items;
            if (!element.to_vector(items))
                return false;
            // Built aside, so a failure part way leaves the member alone: 1, 2 and "x" given to a
            // list of ints change nothing.
            Value list;
            for (const Ref<Element>& item : items) {
                typename Value::value_type converted{};
                if (!TypedValue<typename Value::value_type>::fromElement(&converted, *item))
                    return false;
                list.push_back(std::move(converted));
            }
            return store(value, std::move(list));
        }
        return false;
    }
    template <class Source>
    static bool store(void* value, Source source)
    {
        typed(value) = static_cast<Value>(std::move(source));
        return true;
    }
};

// The entries follow the order of the fields in ValueOperations; their signatures all differ, so a
// swapped pair does not compile. Another class can be passed as Typed if it offers the same seven
// names.
template <class Value, class Typed = TypedValue<Value>>
inline constexpr ValueOperations valueOperations = {Typed::type(), Typed::route,     Typed::discard,    Typed::equal,
                                                    Typed::copy,   Typed::toElement, Typed::fromElement};
