// Routing, fetching and storing a record's attributes through its table; the record factories.
#include "sdo/Context.h"

#include "sdo/Attribute.h"

#include <algorithm>
#include <bitset>
#include <span>

namespace {

// Atomic, so that a factory can be registered while another thread looks one up. Static storage
// starts as null, which means no factory.
std::atomic<ContextFactory::Allocator> allocators[QV_MaxType];

using RowSet = std::bitset<AttributeTable::MostRows + 1>;

// The rows of the table that the stream's filter names; none means all. Worked out once for each stream and table.
const std::vector<unsigned char>& selectedRows(const AttributeTable& table, QvStream& stream)
{
    // Never deleted, so references to it stay valid even while static objects are destroyed at
    // exit.
    static const auto* const all = new std::vector<unsigned char>();
    const Vector<int>* const wanted = stream.filter() ? stream.filter()->specificationVector() : nullptr;
    if (!wanted || wanted->empty())
        return *all;

    auto& selections = stream.recordState().selections;
    for (const auto& selection : selections)
        if (selection.table == &table)
            return selection.rows;
    // Holds row numbers, not identifiers: if the filter names the third and fifth rows, this
    // becomes {2, 4}.
    std::vector<unsigned char> rows;
    for (const Attribute& attribute : table)
        if (wanted->find(attribute.id()))
            rows.push_back(&attribute - table.begin());
    return selections.emplace_back(&table, std::move(rows)).rows;
}

// A whole record that arrived without these attributes says that they have their defaults.
void resetAbsent(Context& record, const RowSet& received, const QvStream& stream)
{
    // An attribute that does not travel between these two daemons keeps its value, since its
    // absence says nothing.
    const AttributeTable& table = record.attributes();
    for (const Attribute& attribute : table)
        if (!received[&attribute - table.begin()] && attribute.travels(stream.sender(), stream.receiver()))
            attribute.copy(record, table.defaults());
}

} // namespace

void ContextFactory::add_context_allocator(QV_Type type, Allocator allocator)
{
    allocators[type] = allocator;
}

Ref<Context> Context::allocate_context(QV_Type type)
{
    // The range is tested before the type is used as an index. The pointer is loaded once, so the
    // one tested is the one called.
    const ContextFactory::Allocator allocator = type >= 0 && type < QV_MaxType ? allocators[type].load() : nullptr;
    return allocator ? allocator() : nullptr;
}

Ref<Context> Context::allocate_context(QV_Type type, Expected expected)
{
    // A factory's record of an unexpected class is refused, not replaced. expected.make() is tried
    // only when there is no record, and its result counts only if it has the requested type.
    Ref<Context> record = allocate_context(type);
    if (record)
        return expected.accepts(record.get()) ? std::move(record) : nullptr;
    if (expected.make)
        record = Ref<Element>(expected.make()).as<Context>();
    return record && record->sub_type() == type ? std::move(record) : nullptr;
}

const AttributeTable& Context::attributes() const
{
    static const AttributeTable none;
    return none;
}

bool encodeAlone(QvStream& stream, Context& record)
{
    const ContextLock hold(record, ContextLock::Read, &stream);
    return record.route(stream);
}

bool Context::routeBody(QvStream& stream)
{
    return stream.encoding() ? encode(stream) : decodeBody(stream);
}

bool Context::encode(QvStream& stream)
{
    const AttributeTable& table = attributes();
    const RoutePlan plan = routePlan(stream);
    ChangeBits* const changes = changeBits();
    const Context* const defaults = table.size() ? &table.defaults() : nullptr;
    const QV_RouteDaemon sender = stream.sender();
    const QV_RouteDaemon receiver = stream.receiver();

    const auto send = [&](const Attribute& attribute) {
        if (!attribute.travels(sender, receiver) || (plan.includes && !plan.includes(attribute)))
            return true;
        // Take an attribute that was set back to its default. A whole record leaves it out, and
        // the receiver resets it; an update sends it because its bit is set, as the receiver would
        // otherwise keep the old value. A record without change bits sends every attribute in an
        // update.
        const bool due = plan.form == RoutePlan::Whole
                             ? !attribute.equal(*this, *defaults)
                             : plan.form == RoutePlan::Everything || !changes || changes->isChanged(attribute.id());
        if (due && !attribute.encode(*this, stream))
            return false;
        // Reached also when nothing had to be written, but not for attributes that do not travel
        // or that the plan excludes: their bits stay set for a later send.
        if (plan.clearsChangeBits && changes)
            changes->resetChangeBit(attribute.id());
        return true;
    };

    // Nested records add selections, which moves the vectors but not their rows.
    const std::span<const unsigned char> rows = selectedRows(table, stream);
    const bool sent = rows.empty() ? std::all_of(table.begin(), table.end(), send)
                                   : std::ranges::all_of(rows, [&](size_t row) { return send(table.begin()[row]); });
    // A narrowed record must not end as a whole one, or the receiver would reset the attributes
    // that the filter or the plan left out.
    const bool whole = plan.form == RoutePlan::Whole && rows.empty() && !plan.includes;
    return sent && stream.put(whole ? EndOfWholeRecord : EndOfUpdate);
}

bool Context::decodeBody(QvStream& stream)
{
    const AttributeTable& table = attributes();
    RowSet received;
    // A body succeeds only at one of the two end words; a failed read of an identifier or value
    // ends in false.
    for (QV_Specification id = EndOfUpdate; stream.route(id);) {
        // The reset comes before verify_content(), which therefore judges the record in its final
        // state.
        if (id == EndOfWholeRecord && !stream.recordState().intoNewRecord)
            resetAbsent(*this, received, stream);
        if (id == EndOfWholeRecord || id == EndOfUpdate)
            return verify_content();
        received.set(table.rowOf(id));
        if (!decode(id, stream))
            break;
    }
    return false;
}

bool Context::decode(QV_Specification id, QvStream& stream)
{
    if (const Attribute* const attribute = attributes().find(id))
        return attribute->decode(*this, stream);
    // A newer peer may know more attributes. Plain ones can be passed over.
    Ref<Element> value;
    if (!decodePlain(stream, value))
        return false;
    // insert() is virtual, and lists receive flags such as `locate` this way. The result is
    // ignored, because an identifier that is unknown there too is no error.
    insert(id, value);
    return true;
}

bool Context::route_variable(QvStream& stream, QV_Specification id)
{
    if (const Attribute* const attribute = attributes().find(id))
        return attribute->encode(*this, stream);
    // Lists supply their flags here through their own fetch(). A null value fails the routing, and
    // nothing is written.
    const Ref<Element> value = fetch(id);
    return value && stream.put(id, value);
}

Ref<Element> Context::fetch(QV_Specification id) const
{
    const Attribute* const attribute = attributes().find(id);
    return attribute ? attribute->fetch(*this) : nullptr;
}

Ref<Element> Context::fetch(const char* name) const
{
    const Attribute* const attribute = attributes().findByName(name);
    // Goes through the virtual fetch by identifier, so that an override is honoured for names as
    // well.
    return attribute ? fetch(attribute->id()) : nullptr;
}

bool Context::do_insert(QV_Specification id, const Ref<Element>& value)
{
    const Attribute* const attribute = attributes().find(id);
    return attribute && value && attribute->insert(*this, *value);
}

bool Context::holdsDefaults() const
{
    // An empty table gives true without being asked for its defaults.
    const AttributeTable& table = attributes();
    return std::ranges::all_of(table, [&](const Attribute& row) { return row.equal(*this, table.defaults()); });
}

void Context::resetAttributes()
{
    const AttributeTable& table = attributes();
    for (const Attribute& attribute : table)
        attribute.copy(*this, table.defaults());
}
