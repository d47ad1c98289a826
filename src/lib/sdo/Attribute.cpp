// Rows of attribute tables, and their look-up.
#include "sdo/Attribute.h"

#include "sdo/AttributedSet.h"
#include "sdo/ContextList.h"
#include "sdo/RecordScope.h"
#include "util/Mutex.h"

#include <algorithm>
#include <cstdio>

namespace {

// Moves single attributes between records, streams and elements through the accessors and value
// operations in their table rows. Each table copies its rows into an array and finds them by
// identifier through a small hash index. As it is built, it also joins a global chain under this
// lock, which specification_name walks to name an identifier. A table built on first use is
// therefore unknown to that search until then.
Mutex tablesLock;
const AttributeTable* latestTable = nullptr;

} // namespace

bool Attribute::encode(const Context& record, QvStream& stream) const
{
    if (!stream.routeAll(_id, _operations->type))
        return false;
    // Lists inside the value go out under CLEAR_LIST; the setting of the list around this record
    // is put back afterwards, even when routing fails.
    const int outerRefresh = std::exchange(stream.refreshRoute, QvStream::CLEAR_LIST);
    const bool sent = _operations->route(stream, const_cast<void*>(_read(record)));
    stream.refreshRoute = outerRefresh;
    return sent;
}

bool Attribute::decode(Context& record, QvStream& stream) const
{
    QV_Type received = QV_NullType;
    if (!stream.route(received) || received != type())
        return false;
    const RecordScope scope(stream, stream.recordState().intoNewRecord);
    // The value must still be read off the stream, or the next attribute would start in the middle
    // of it.
    if (!travels(stream.sender(), stream.receiver()))
        return _operations->discard(stream);
    // Marked before routing, so a value that fails halfway, and may be partly overwritten, counts
    // as changed too.
    markChanged(record);
    return _operations->route(stream, _write(record));
}

bool Attribute::insert(Context& record, const Element& value) const
{
    if (!_operations->fromElement(_write(record), value))
        return false;
    markChanged(record);
    return true;
}

bool Attribute::equal(const Context& left, const Context& right) const
{
    const void* const value = _read(left);
    const void* const other = _read(right);
    return value == other || _operations->equal(value, other);
}

void Attribute::copy(Context& target, const Context& source) const
{
    // Stopping here keeps an equal value from setting a change bit, and from allocating a Lazy
    // part through _write.
    if (equal(target, source))
        return;
    _operations->copy(_write(target), _read(source));
    markChanged(target);
}

void Attribute::markChanged(Context& record) const
{
    if (ChangeBits* const changes = record.changeBits())
        changes->setChangeBit(_id);
}

AttributeTable::AttributeTable(std::initializer_list<Attribute> rows, const AttributeTable* base,
                               const Context& (*defaults)())
    : _rows(new Attribute[rows.size() + (base ? base->size() : 0)]), _defaults(defaults)
{
    const auto add = [this](const Attribute& row) {
        // The index holds row + 1 in one byte with 0 for a free slot, hence at most 255 rows. A
        // repeated identifier, also one that the base has, ends the program.
        if (_size == MostRows || row.id() <= Context::EndOfWholeRecord || find(row.id())) {
            fprintf(stderr, "%s cannot be a row of its attribute table.\n", row.name());
            abort();
        }
        // Identifiers 5000 and 5512 both start at slot 392; the second one added moves on to 393.
        // After slot 511 comes slot 0.
        size_t slot = row.id() % IndexSize;
        while (_index[slot])
            slot = (slot + 1) % IndexSize;
        _rows[_size] = row;
        _index[slot] = ++_size;
    };
    // Base rows go first, so they have the same row numbers here as in the base table.
    if (base)
        std::for_each(base->begin(), base->end(), add);
    std::for_each(rows.begin(), rows.end(), add);

    const MutexLock hold(tablesLock);
    // The chain keeps this object's address, so a table must stay where it was built and outlive
    // every search.
    _previousTable = std::exchange(latestTable, this);
}

size_t AttributeTable::rowOf(QV_Specification id) const
{
    // With 512 slots for at most 255 rows there is always a free one, which ends the search for an
    // identifier that is absent.
    for (size_t slot = id % IndexSize; _index[slot]; slot = (slot + 1) % IndexSize)
        if (_rows[_index[slot] - 1].id() == id)
            return _index[slot] - 1;
    return NoRow;
}

const Attribute* AttributeTable::find(QV_Specification id) const
{
    const size_t row = rowOf(id);
    return row == NoRow ? nullptr : &_rows[row];
}

const Attribute* AttributeTable::findByName(std::string_view name) const
{
    const Attribute* const row = std::find_if(begin(), end(), [&](const Attribute& one) { return name == one.name(); });
    return row == end() ? nullptr : row;
}

const char* specification_name(QV_Specification id)
{
    static constexpr std::pair<QV_Specification, const char*> ListNames[] = {
        {QV_VarAttributedListItems, "QV_VarAttributedListItems"},
        {QV_VarAttributedListRefreshRoute, "QV_VarAttributedListRefreshRoute"},
        {QV_VarAttributedListLocate, "QV_VarAttributedListLocate"},
        {QV_VarContextListItems, "QV_VarContextListItems"},
        {QV_VarContextListRefreshRoute, "QV_VarContextListRefreshRoute"},
        {QV_VarContextListOwner, "QV_VarContextListOwner"},
        {QV_VarContextListLocate, "QV_VarContextListLocate"},
    };
    for (const auto& [listId, name] : ListNames)
        if (listId == id)
            return name;

    const MutexLock hold(tablesLock);
    for (const AttributeTable* table = latestTable; table; table = table->_previousTable)
        if (const Attribute* const row = table->find(id))
            return row->name();
    return "UNKNOWN";
}
