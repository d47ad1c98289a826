// Membership of a record list, and its three wire forms.
#include "sdo/ContextList.h"

#include "sdo/RecordScope.h"
#include "util/Debug.h"

#include <algorithm>
#include <cstdio>
#include <cxxabi.h>
#include <memory>
#include <unordered_map>

namespace {

// Closes the members wherever no count is sent, in the place of a key.
constexpr const char* EndMarker = "ENDOFCONTEXTLIST";
constexpr int FirstVersionWithLocate = 100;
constexpr int HalvernVersion = 200; // the first whose fast path ends with the marker instead of beginning with a count

constexpr const char* InsertLabel =
    "void ContextList<Object>::insert_last(Object*, typename UiList<Element>::cursor_t&)";
constexpr const char* ClearLabel = "void ContextList<Object>::clearList()";
constexpr const char* EncodeSignature = "int ContextList<Object>::encode(QvStream&)";
constexpr const char* InsertSignature = "int ContextList<Object>::insert(QV_Specification, Element*)";

enum class Form { Attributes, FastPath };

// An operation's signature as messages have it: with the members' class, and without that one's namespace.
string signatureFor(const char* operation, const std::type_info& member)
{
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(member.name(), nullptr, nullptr, nullptr), free);
    const string name = demangled.get();
    // Cuts after the last colon, so `a::Machine` gives `Machine`. Without a colon rfind() returns
    // npos, and adding 1 wraps it to 0, which keeps the whole name.
    return formatted("%s [with Object = %s]", operation, name.substr(name.rfind(':') + 1).c_str());
}

// An explicit mode overrides the list's flag and is reduced to 0 or 1.
int flagToSend(int mode, int own)
{
    return mode == QvStream::ListsOwnFlag ? own : mode != 0;
}

bool isSent(Context& member, QvStream& stream)
{
    return member.enableRoute() && (!stream.filter() || stream.filter()->enableRoute(&member));
}

bool encodeMember(Context& member, QvStream& stream, Form form)
{
    // The fast path writes the type here because its body lacks it. The other form leaves it to
    // route(), and decodeMember() reads it after the kind.
    if (!stream.put(member.key()) || (form == Form::FastPath && !stream.put(member.sub_type())))
        return false;
    // Each member's lock is dropped before the list takes the next one.
    const ContextLock hold(member, ContextLock::Read, &stream);
    return form == Form::FastPath ? member.routeFastPath(stream) : member.route(stream);
}

// An empty link ends the list.
bool encodeMembersAndMarker(const UiList<Context>& list, QvStream& stream, Form form)
{
    for (UiLink<Context>* cursor = nullptr; Context* const member = list.next(cursor);)
        if (isSent(*member, stream) && !encodeMember(*member, stream, form))
            return false;
    return stream.put(QV_StringType, EndMarker);
}

} // namespace

// Takes received members into the list, as the stream's refresh route says.
class ContextListBase::Decoder {
public:
    static constexpr int UntilMarker = -1;

    // The refresh route is copied, because lists nested in the members overwrite the stream's
    // while they are decoded.
    Decoder(ContextListBase& list, QvStream& stream, Form form)
        : _list(list), _stream(stream), _form(form), _refresh(stream.refreshRoute)
    {}

    bool decodeMembers(int count)
    {
        // UntilMarker skips the decrement, so that loop ends only at the marker or on a failure.
        while (count == UntilMarker || count-- > 0) {
            Ref<Element> key;
            if (!decodePlain(_stream, key))
                return false;
            // The marker has no type or body, so it must be recognised before decodeMember() reads
            // on.
            if (!canCarry(*key))
                return true;
            if (!decodeMember(*key))
                return false;
        }
        return true;
    }

private:
    bool decodeMember(const Element& key)
    {
        QV_Type kind = QV_ContextType;
        QV_Type type = QV_NullType;
        // The fast path sends no kind, so `kind` keeps its preset value and passes the test.
        if ((_form == Form::Attributes && !_stream.route(kind)) || kind != QV_ContextType || !_stream.route(type))
            return false;
        if (Context* const member = findMatch(key))
            return decodeBody(*member, false);

        const Ref<Context> added = allocate_context(type, _list.memberClass());
        // The body is decoded before the member joins the list, so a failure leaves no half-read
        // member there. UPDATE_ONLY needs the decoding too, to bring the stream to the next key.
        if (!added || !decodeBody(*added, true))
            return false;
        if (_refresh == QvStream::UPDATE_ONLY)
            return true;
        // A list that counts references takes its own in append(), through hold(); a second one
        // from here would never be released. `added` gives up its reference on return.
        if (!_list._refcnt)
            added->get_ref(InsertLabel); // keeps it alive; such a list deletes it, or leaves that to its user
        _list.append(added.get());
        return true;
    }

    bool decodeBody(Context& member, bool isNew)
    {
        const RecordScope scope(_stream, isNew);
        return !scope.tooDeep() &&
               (_form == Form::FastPath ? member.routeFastPath(_stream) : member.routeBody(_stream));
    }

    // Members are indexed by their key's text as they are first needed, so that a long list is merged in linear time.
    Context* findMatch(const Element& key)
    {
        // The other refresh routes do not merge, so a received key may repeat one that is in the
        // list.
        if (_refresh != QvStream::UPDATE_OR_APPEND && _refresh != QvStream::UPDATE_ONLY)
            return nullptr;
        // emplace() keeps the first member with a given key text. If that one's matches() refuses
        // the key, later members with the same text are not tried.
        while (Context* const member = _list.list.next(_lastIndexed))
            _index.emplace(member->key()->text(), member);
        const auto found = _index.find(key.text());
        return found != _index.end() && found->second->matches(key) ? found->second : nullptr;
    }

    ContextListBase& _list;
    QvStream& _stream;
    const Form _form;
    const int _refresh;
    std::unordered_map<string, Context*> _index;
    UiLink<Context>* _lastIndexed = nullptr;
};

// Only a string key can be taken for the marker; a key of another type with the same text still
// names a member.
bool ContextListBase::canCarry(const Element& key)
{
    return key.type() != QV_StringType || key.text() != EndMarker;
}

ContextListBase& ContextListBase::operator=(const ContextListBase& other)
{
    // Without this test clearList() would empty the source before it is copied.
    if (this == &other)
        return *this;
    // The old members must be released under the flags they were taken in with, so this comes
    // before `_refcnt` and `owner` change.
    clearList();
    locate = other.locate;
    _refcnt = other._refcnt;
    // Both lists now hold the same members. Without reference counts two owners would delete each
    // of them twice, so the copy then owns nothing.
    owner = _refcnt && other.owner;
    for (Context* const member : other.list)
        append(member);
    return *this;
}

void ContextListBase::append(Context* member)
{
    list.insert_last(member);
    hold(member);
}

void ContextListBase::prepend(Context* member)
{
    list.insert_first(member);
    hold(member);
}

bool ContextListBase::remove(Context* member)
{
    // Null means that nothing was removed, and release() passes over it. After release() the
    // object may be gone, so the pointer is only compared.
    Context* const removed = list.delete_elem(member);
    release(removed);
    return removed != nullptr;
}

void ContextListBase::clearList()
{
    while (Context* const member = list.delete_first())
        release(member);
}

void ContextListBase::hold(Context* member)
{
    if (!member)
        return;
    inserted(member);
    if (_refcnt)
        member->get_ref(InsertLabel);
}

void ContextListBase::release(Context* member)
{
    if (!member)
        return;
    // Called first, while the member still exists. Reference counts take precedence over `owner`;
    // with neither, the member is left to its user.
    deleted(member);
    if (_refcnt)
        member->rel_ref(ClearLabel);
    else if (owner)
        delete member;
}

bool ContextListBase::routeFastPath(QvStream& stream)
{
    return stream.encoding() ? encodeFastPath(stream) : decodeFastPath(stream);
}

// A common version of 99 gives owner, refresh route, count, members. Version 100 puts `locate` in
// front, and version 200 drops the count and ends the members with the marker.
bool ContextListBase::encodeFastPathHeader(QvStream& stream) const
{
    return (stream.getCommonVersion() < FirstVersionWithLocate || stream.put(flagToSend(stream.locateMode, locate))) &&
           stream.put(flagToSend(stream.ownerMode, owner), stream.refreshRoute);
}

bool ContextListBase::encodeFastPath(QvStream& stream)
{
    if (stream.getCommonVersion() < HalvernVersion)
        return encodeFastPathToPreHalvern(stream);
    return encodeFastPathHeader(stream) && encodeMembersAndMarker(list, stream, Form::FastPath);
}

bool ContextListBase::encodeFastPathToPreHalvern(QvStream& stream)
{
    // The count goes ahead of the members, so they are chosen first. Asking isSent() once for each
    // keeps the count true even if an answer changes meanwhile.
    std::vector<Context*> sent;
    for (UiLink<Context>* cursor = nullptr; Context* const member = list.next(cursor);)
        if (isSent(*member, stream))
            sent.push_back(member);
    return encodeFastPathHeader(stream) && stream.put(static_cast<int>(sent.size())) &&
           std::ranges::all_of(sent, [&](Context* member) { return encodeMember(*member, stream, Form::FastPath); });
}

bool ContextListBase::decodeFastPath(QvStream& stream)
{
    const int version = stream.getCommonVersion();
    stream.refreshRoute = QvStream::UPDATE_OR_APPEND;
    if ((version >= FirstVersionWithLocate && !stream.route(locate)) || !stream.routeAll(owner, stream.refreshRoute))
        return false;
    if (stream.refreshRoute == QvStream::CLEAR_LIST)
        clearList();

    Decoder decoder(*this, stream, Form::FastPath);
    if (version >= HalvernVersion)
        return decoder.decodeMembers(Decoder::UntilMarker);
    int count = 0;
    // A received count of -1 equals UntilMarker and would make the decoder look for a marker that
    // this version does not send; max() turns it into 0, an empty list.
    return stream.route(count) && decoder.decodeMembers(std::max(count, 0));
}

bool ContextListBase::encodeFlag(QvStream& stream, QV_Specification id, int mode)
{
    // A mode imposed by the stream is sent without touching the list's flag. Otherwise
    // route_variable() supplies the flag.
    if (mode != QvStream::ListsOwnFlag)
        return stream.put(id, QV_IntegerType, mode != 0);
    if (!route_variable(stream, id)) {
        dprintfx(Debug::Error, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
                 specification_name(id), static_cast<long>(id), signatureFor(EncodeSignature, memberType()).c_str());
        return false;
    }
    dprintfx(Debug::Routing, "%s: Routed %s (%ld) in %s\n", dprintf_command(), specification_name(id),
             static_cast<long>(id), signatureFor(EncodeSignature, memberType()).c_str());
    return true;
}

bool ContextListBase::encode(QvStream& stream)
{
    // The refresh route must precede the items, because the decoder copies it when it starts on
    // them. The items' identifier has no value of its own; the members follow it directly.
    return (stream.getCommonVersion() < FirstVersionWithLocate ||
            encodeFlag(stream, QV_VarContextListLocate, stream.locateMode)) &&
           encodeFlag(stream, QV_VarContextListOwner, stream.ownerMode) &&
           stream.put(QV_VarContextListRefreshRoute, QV_IntegerType, stream.refreshRoute, QV_VarContextListItems) &&
           encodeMembersAndMarker(list, stream, Form::Attributes) && stream.put(EndOfUpdate);
}

bool ContextListBase::decode(QV_Specification id, QvStream& stream)
{
    if (id == QV_VarContextListItems)
        return Decoder(*this, stream, Form::Attributes).decodeMembers(Decoder::UntilMarker);
    // An identifier without a table row goes on from Context::decode() to insert().
    if (id != QV_VarContextListRefreshRoute)
        return Context::decode(id, stream);
    if (!routeInt(stream, stream.refreshRoute))
        return false;
    if (stream.refreshRoute == QvStream::CLEAR_LIST)
        clearList();
    return true;
}

Ref<Element> ContextListBase::fetch(QV_Specification id) const
{
    if (id == QV_VarContextListOwner || id == QV_VarContextListLocate)
        return allocate_int(id == QV_VarContextListOwner ? owner : locate);
    dprintfx(Debug::Always, "%s: 2539-591 %s (%d) not recognized by fetch()\n", dprintf_command(),
             specification_name(id), id);
    return nullptr;
}

bool ContextListBase::insert(QV_Specification id, const Ref<Element>& value)
{
    if (id == QV_VarContextListItems)
        abort(); // members arrive only through decode
    if (id == QV_VarContextListOwner || id == QV_VarContextListLocate) {
        value->to_int(id == QV_VarContextListOwner ? owner : locate);
        return true;
    }
    // An unknown identifier is reported but not refused, and nothing is stored.
    fprintf(stderr, "%s(%d) not recognized by %s\n", specification_name(id), id,
            signatureFor(InsertSignature, memberType()).c_str());
    dprintfx(Debug::Always, "%s: 2539-592 %s (%d) not recognized by insert()\n", dprintf_command(),
             specification_name(id), id);
    return true;
}
