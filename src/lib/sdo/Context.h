// Records: elements whose attributes are addressed by identifiers.
#pragma once

#include "sdo/Element.h"
#include "thread/Semaphore.h"

class Attribute;
class AttributeTable;
class ChangeBits;

// How a record is sent this time.
struct RoutePlan {
    enum Form {
        Whole,     // attributes with default values are left out; the receiver resets what is absent
        Update,    // the changed attributes, whatever their values; the receiver keeps the rest
        Everything // an update as if every attribute had changed
    };

    Form form = Whole;
    bool clearsChangeBits = false; // of the attributes sent
    bool (*includes)(const Attribute& attribute) =
        nullptr; // narrows the attributes further; such a whole record resets nothing
};

// A record type overrides sub_type() and attributes(); routing, fetch and insert follow from its table. A record's
// body is a run of identifiers with their values, ended by EndOfUpdate or EndOfWholeRecord. Whoever routes a record
// holds its lock, except that lists read-lock their members and a stream read-locks a record that it routes through a
// reference (encodeAlone); a holder of the lock routes the record itself, since the lock does not nest. Copies share
// neither the lock nor the reference count.
class Context : public Element {
public:
    static constexpr QV_Specification EndOfUpdate = 0;
    static constexpr QV_Specification EndOfWholeRecord = 1;

    Context() = default;
    Context(const Context& other) noexcept : Element(other) {}
    Context& operator=(const Context&) noexcept { return *this; }

    // A new record from the type's factory; null for a type that has none.
    static Ref<Context> allocate_context(QV_Type type);
    // The same, but of the expected class, which also stands in for a missing factory.
    static Ref<Context> allocate_context(QV_Type type, Expected expected);

    QV_Type type() const final { return QV_ContextType; }
    const char* type_name() const override { return "Context"; }

    virtual const AttributeTable& attributes() const;
    // Decoding and insert mark what they store here, equal or not.
    virtual ChangeBits* changeBits() { return nullptr; }
    virtual RoutePlan routePlan(QvStream&) { return {}; }

    // Writes the attributes and the word that ends them.
    virtual bool encode(QvStream& stream);
    // Reads the value of one attribute. An override sees every attribute that arrives.
    virtual bool decode(QV_Specification id, QvStream& stream);
    // Runs when a body has been decoded; false fails the decoding.
    virtual bool verify_content() { return true; }
    // The body alone, for a reader that knows the type. Only lists have a fast path that differs from it.
    bool routeBody(QvStream& stream) final;
    virtual bool routeFastPath(QvStream& stream) { return routeBody(stream); }
    // Writes one attribute: its identifier and its value.
    bool route_variable(QvStream& stream, QV_Specification id);

    // A copy of a number, a text or a list of those; null for any other attribute.
    virtual Ref<Element> fetch(QV_Specification id) const;
    Ref<Element> fetch(const char* name) const;
    virtual bool insert(QV_Specification id, const Ref<Element>& value) { return Context::do_insert(id, value); }
    virtual bool do_insert(QV_Specification id, const Ref<Element>& value);

    // Whether every attribute has its default value, and making it so.
    virtual bool holdsDefaults() const;
    virtual void resetAttributes();

    // For members of lists: what identifies the record, whether a received key names it, whether it is sent.
    virtual Ref<Element> key() const { return allocate_string({}); }
    virtual bool matches(const Element& /*key*/) const { return false; }
    virtual bool enableRoute() { return true; }

    // Lists call these around each member that they encode. The stream may be null.
    virtual void contextLock(QvStream*) {}
    virtual void contextReadLock(QvStream*) {}
    virtual void contextUnLock(QvStream*) {}
    Semaphore& lock() const { return _lock; }

private:
    bool decodeBody(QvStream& stream);

    mutable Semaphore _lock;
};

// Holds a record's contextReadLock or contextLock.
class ContextLock {
public:
    enum Mode { Read, Write };

    ContextLock(Context& record, Mode mode, QvStream* stream = nullptr) : _record(record), _stream(stream)
    {
        mode == Read ? record.contextReadLock(stream) : record.contextLock(stream);
    }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;
    ~ContextLock() { _record.contextUnLock(_stream); }

private:
    Context& _record;
    QvStream* _stream;
};

// Which class the decoders make for a type. Needed only where the reader expects a base of that class.
class ContextFactory {
public:
    using Allocator = Context* (*)();

    static void add_context_allocator(QV_Type type, Allocator allocator);
    template <class Record>
    static void add(QV_Type type)
    {
        add_context_allocator(type, []() -> Context* { return new Record(); });
    }
};

// The name of an identifier of a list or of a table that has been used; "UNKNOWN" for any other.
const char* specification_name(QV_Specification id);
