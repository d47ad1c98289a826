// Attribute tables: one row for each attribute of a record type. Include this in the record's source file only.
//
//     const AttributeTable& QvRegion::attributes() const
//     {
//         static const AttributeTable table = AttributeTable::of<QvRegion>({
//             ATTRIBUTE(QV_VarRegionName, &QvRegion::name),
//             ATTRIBUTE(QV_VarRegionActiveRegionMgr, &QvRegion::_activeRegMgr).from(QV_XactResd),
//             ATTRIBUTE(QV_VarRegionRetries, &QvRegion::_heartbeat, &Heartbeat::retries).notTo(QV_XactCommand),
//         });
//         return table;
//     }
//
// Several member pointers lead into a nested structure or a Lazy part. A member can be anything that a stream routes
// and == compares, or a record or list held by value. Its default is its value in a default-constructed record.
#pragma once

#include "sdo/ChangeBits.h"
#include "sdo/Context.h"
#include "sdo/Lazy.h"
#include "sdo/ValueOperations.h"

#include <array>
#include <vector>

#define ATTRIBUTE(id, ...) Attribute::of<__VA_ARGS__>(id, #id)

class Attribute {
public:
    template <auto First, auto... Rest>
    static constexpr Attribute of(QV_Specification id, const char* name);

    // Who may send it, and who is sent it. A stream without a route flag carries every attribute.
    constexpr Attribute from(RouteDaemons senders) const { return with(&Attribute::_senders, senders); }
    constexpr Attribute to(RouteDaemons receivers) const { return with(&Attribute::_receivers, receivers); }
    constexpr Attribute notTo(RouteDaemons receivers) const { return to(~receivers); }

    QV_Specification id() const { return _id; }
    const char* name() const { return _name; }
    QV_Type type() const { return _operations->type; }
    bool travels(QV_RouteDaemon sender, QV_RouteDaemon receiver) const
    {
        return (sender == QV_XactIgnore && receiver == QV_XactIgnore) ||
               (_senders.contains(sender) && _receivers.contains(receiver));
    }

    bool encode(const Context& record, QvStream& stream) const;
    // Drops a value that is not the sender's to give.
    bool decode(Context& record, QvStream& stream) const;
    Ref<Element> fetch(const Context& record) const { return _operations->toElement(_read(record)); }
    bool insert(Context& record, const Element& value) const;
    // Whether two records of the table's type hold the same value, and making it so.
    bool equal(const Context& left, const Context& right) const;
    void copy(Context& target, const Context& source) const;

private:
    template <class Member, class Value>
    constexpr Attribute with(Member member, Value value) const
    {
        Attribute changed = *this;
        changed.*member = value;
        return changed;
    }
    void markChanged(Context& record) const;

    template <class Class, class Member>
    static Class* classOf(Member Class::*);
    template <class Part>
    static const Part& open(const Lazy<Part>& part)
    {
        return *part;
    }
    template <class Part>
    static Part& open(Lazy<Part>& part)
    {
        return part.edit();
    }
    template <class Part>
    static Part& open(Part& part)
    {
        return part;
    }
    template <auto Member, auto... Rest, class Holder>
    static auto& follow(Holder& holder)
    {
        if constexpr (sizeof...(Rest) == 0)
            return open(holder.*Member);
        else
            return follow<Rest...>(open(holder.*Member));
    }

    QV_Specification _id = 0;
    RouteDaemons _senders = RouteDaemons::all();
    RouteDaemons _receivers = RouteDaemons::all();
    const char* _name = nullptr;
    const ValueOperations* _operations = nullptr;
    const void* (*_read)(const Context&) = nullptr;
    void* (*_write)(Context&) = nullptr; // allocates the Lazy parts on the way
};

class AttributeTable {
public:
    static constexpr size_t MostRows = 255;
    static constexpr size_t NoRow = MostRows;

    AttributeTable() = default;
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;
    // With `base`, its rows come first.
    template <class Record>
    static AttributeTable of(std::initializer_list<Attribute> rows, const AttributeTable* base = nullptr)
    {
        return AttributeTable(rows, base, []() -> const Context& {
            static const Context* const prototype = new Record();
            return *prototype;
        });
    }

    size_t size() const { return _size; }
    const Attribute* begin() const { return _rows; }
    const Attribute* end() const { return _rows + _size; }
    size_t rowOf(QV_Specification id) const;
    const Attribute* find(QV_Specification id) const;
    const Attribute* findByName(std::string_view name) const;
    // A record with every default. Only a table with rows has one.
    const Context& defaults() const { return _defaults(); }

private:
    static constexpr size_t IndexSize = 512;

    AttributeTable(std::initializer_list<Attribute> rows, const AttributeTable* base, const Context& (*defaults)());
    friend const char* specification_name(QV_Specification id);

    // Never freed: other threads may still route records while the process exits.
    Attribute* _rows = nullptr;
    size_t _size = 0;
    const Context& (*_defaults)() = nullptr;
    std::array<unsigned char, IndexSize> _index{}; // row + 1 by identifier, with linear probing
    const AttributeTable* _previousTable = nullptr;
};

template <auto First, auto... Rest>
constexpr Attribute Attribute::of(QV_Specification id, const char* name)
{
    using Record = std::remove_pointer_t<decltype(classOf(First))>;
    using Value = std::remove_reference_t<decltype(follow<First, Rest...>(std::declval<Record&>()))>;

    Attribute attribute;
    attribute._id = id;
    attribute._name = name;
    attribute._operations = &valueOperations<Value>;
    attribute._read = [](const Context& record) -> const void* {
        return &follow<First, Rest...>(static_cast<const Record&>(record));
    };
    attribute._write = [](Context& record) -> void* { return &follow<First, Rest...>(static_cast<Record&>(record)); };
    return attribute;
}
