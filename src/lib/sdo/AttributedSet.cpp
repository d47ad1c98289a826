// Membership of an attributed set, and its two wire forms.
#include "sdo/AttributedSet.h"

#include "sdo/RecordScope.h"
#include "util/Debug.h"

namespace {

// Both wire forms put this text where the next key would stand, so an object whose string key
// equals it would be read as the end of the set.
constexpr const char* ENDOFATTRIBUTEDSETX = ".end of attributed list.";
constexpr const char* FetchSignature = "Element* AttributedSetX<Object, Attribute>::fetch(QV_Specification) "
                                       "[with Object = QvMachine, Attribute = Status]";
constexpr const char* AssociationLabel =
    "AttributedSetX<Object, Attribute>::AttributedAssociationX::AttributedAssociationX(Object*) "
    "[with Object = QvMachine, Attribute = Status]";

bool failedToDecode(bool fastPath, const char* what)
{
    if (fastPath)
        dprintfx(Debug::Always, "ASX_decodeFastPath: Failed to decode %s\n", what);
    else
        dprintfx(Debug::Always, "ASX_decode: Failed to decode %s\n", what);
    return false;
}

} // namespace

// Resetting the flag along with the members lets a set that held shared objects take bodies again.
// With CLEAR_LIST this happens before the first item is checked.
void AttributedSetBase::clear()
{
    _associations.clear();
    _attrHash.clear();
    _holdsSharedObjects = false;
}

// The pointer goes into the vector, so the next addition or clear() can leave it dangling.
const AttributedSetBase::Association* AttributedSetBase::find(const string& name) const
{
    const int* const position = _attrHash.find(name);
    return position ? &_associations[*position] : nullptr;
}

const AttributedSetBase::Association& AttributedSetBase::associate(const Ref<Context>& object)
{
    // The object's own key is indexed, not the name that a caller looked up. If locateObject()
    // answers an alias with an object that is already a member, the search here finds it and no
    // second association is made.
    const string name = object->key()->text();
    if (const Association* const present = find(name))
        return *present;
    // size() is read before the append, so it is the new element's index: with three members the
    // fourth gets position 3.
    _attrHash.insert(name, size());
    // Stays on until clear(), even if `locate` is switched off later, because the earlier objects
    // are still shared.
    _holdsSharedObjects |= locate != 0;
    return _associations.emplace_back(Ref<Context>(object.get(), AssociationLabel), allocateAttribute());
}

// `locate` and the refresh route go ahead of the items because the receiver handles identifiers as
// they arrive and needs both for the first item.
bool AttributedSetBase::encode(QvStream& stream)
{
    const int sentLocate = stream.locateMode == QvStream::ListsOwnFlag ? locate : stream.locateMode;
    return stream.put(QV_VarAttributedListLocate, QV_IntegerType, sentLocate) &&
           stream.put(QV_VarAttributedListRefreshRoute, QV_IntegerType, stream.refreshRoute) &&
           stream.put(QV_VarAttributedListItems) && encodeItems(stream, Form::Attributes, sentLocate) &&
           stream.put(EndOfUpdate);
}

// No identifiers mark the two leading words here, so their order must match the reads in
// decodeFastPath().
bool AttributedSetBase::routeFastPath(QvStream& stream)
{
    if (stream.decoding())
        return decodeFastPath(stream);
    const int sentLocate = stream.locateMode == QvStream::ListsOwnFlag ? locate : stream.locateMode != 0;
    return stream.put(sentLocate, stream.refreshRoute) && encodeItems(stream, Form::FastPath, sentLocate);
}

bool AttributedSetBase::encodeItems(QvStream& stream, Form form, bool namesOnly)
{
    const bool fastPath = form == Form::FastPath;
    for (const auto& [object, attribute] : _associations) {
        if (!object->enableRoute())
            continue;
        if (!stream.put(object->key()) || (fastPath && !stream.put(object->sub_type())) ||
            !routeObject(*object, stream, form, namesOnly) ||
            !(fastPath ? attribute->routeFastPath(stream) : attribute->route(stream)))
            return false;
    }
    return stream.put(QV_StringType, ENDOFATTRIBUTEDSETX);
}

// With `nameOnly` the same lines serve both directions: encoding writes the locals, decoding
// overwrites them and leaves the object untouched. An end word other than EndOfUpdate, such as an
// attribute's identifier, fails the decoding.
bool AttributedSetBase::routeObject(Context& object, QvStream& stream, Form form, bool nameOnly)
{
    if (!nameOnly)
        return form == Form::FastPath ? object.routeFastPath(stream) : object.route(stream);
    // The body is an update without attributes.
    QV_Type type = object.type();
    QV_Type subType = object.sub_type();
    QV_Specification end = EndOfUpdate;
    return (form == Form::FastPath || stream.routeAll(type, subType)) && stream.route(end) && end == EndOfUpdate;
}

bool AttributedSetBase::decode(QV_Specification id, QvStream& stream)
{
    if (id == QV_VarAttributedListItems)
        return decodeItems(stream, Form::Attributes);
    // `locate` has no case of its own. Without a table row for it, Context::decode() reads it as a
    // plain value and passes it to insert(), which stores it.
    if (id != QV_VarAttributedListRefreshRoute)
        return Context::decode(id, stream) || failedToDecode(false, specification_name(id));
    if (!routeInt(stream, stream.refreshRoute))
        return false;
    if (stream.refreshRoute == QvStream::CLEAR_LIST)
        clear();
    return true;
}

bool AttributedSetBase::decodeFastPath(QvStream& stream)
{
    if (!stream.route(locate))
        return failedToDecode(true, "locate");
    if (!stream.route(stream.refreshRoute))
        return failedToDecode(true, "refreshRoute");
    if (stream.refreshRoute == QvStream::CLEAR_LIST)
        clear();
    return decodeItems(stream, Form::FastPath);
}

bool AttributedSetBase::decodeItems(QvStream& stream, Form form)
{
    const bool fastPath = form == Form::FastPath;
    // Copied because a list nested in an object or attribute overwrites the stream's refresh route
    // while it is decoded.
    const int refreshRoute = stream.refreshRoute;
    for (Ref<Element> key; decodePlain(stream, key);) {
        const string name = key->text();
        if (key->type() == QV_StringType && name == ENDOFATTRIBUTEDSETX)
            return true;
        if (QV_Type unused = QV_NullType; fastPath && !stream.route(unused))
            return failedToDecode(fastPath, "type");

        if (!locate && _holdsSharedObjects) // a body would go into a record that other threads use
            return failedToDecode(fastPath, "object");

        const int sizeBefore = size();
        const auto [object, attribute] = targetFor(name, refreshRoute);
        if (!object) {
            dprintfx(Debug::Always, "%s: Unable to locate object with key %s\n",
                     fastPath ? "ASX_decodeFastPath" : "ASX_decode", name.c_str());
            return false;
        }
        // A size that grew shows that targetFor() added a member. A pair that is thrown away under
        // UPDATE_ONLY does not count as new. The scope covers the attribute as well as the object.
        const RecordScope scope(stream, size() > sizeBefore);
        if (scope.tooDeep() || !routeObject(*object, stream, form, locate))
            return failedToDecode(fastPath, "object");
        if (!(fastPath ? attribute->routeFastPath(stream) : attribute->route(stream)))
            return failedToDecode(fastPath, "attribute");
    }
    return failedToDecode(fastPath, "key");
}

// Under UPDATE_ONLY an unknown name still gets a pair to read into, because the stream must move
// past both bodies to reach the next key.
AttributedSetBase::Association AttributedSetBase::targetFor(const string& name, int refreshRoute)
{
    if (const Association* const member = find(name))
        return *member;
    if (refreshRoute == QvStream::UPDATE_ONLY)
        return {allocateObject(name), allocateAttribute()}; // read, then thrown away
    const Ref<Context> object = locate ? locateObject(name) : allocateObject(name);
    return object ? associate(object) : Association();
}

Ref<Element> AttributedSetBase::fetch(QV_Specification id) const
{
    // The refresh route lives in the stream, not in the set, so it cannot be fetched here.
    if (id == QV_VarAttributedListLocate)
        return allocate_int(locate);
    dprintfx(Debug::Progress | Debug::Output, "%1$s: %2$s does not recognize specification %3$s(%4$ld)\n",
             dprintf_command(), FetchSignature, specification_name(id), static_cast<long>(id));
    dprintfx(Debug::Progress | Debug::Output,
             "%1$s: 2539-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n", dprintf_command(),
             FetchSignature, specification_name(id), static_cast<long>(id));
    return nullptr;
}

bool AttributedSetBase::insert(QV_Specification id, const Ref<Element>& value)
{
    if (id == QV_VarAttributedListLocate)
        value->to_int(locate);
    return true;
}
