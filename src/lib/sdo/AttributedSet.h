// A routable set of named objects, each paired with a record of its own.
#pragma once

#include "sdo/Context.h"
#include "util/Hashtable.h"

#include <vector>

enum : QV_Specification {
    QV_VarAttributedListItems = 2001,
    QV_VarAttributedListRefreshRoute = 2002,
    QV_VarAttributedListLocate = 2003,
};

// What AttributedSetX does whatever its classes. It takes no lock: its holder guards it.
// With `locate` set the objects are those of a process-wide table, shared with other threads. Then only their names
// travel, and decoding never writes to one.
class AttributedSetBase : public Context {
public:
    int size() const { return static_cast<int>(_associations.size()); }
    bool empty() const { return _associations.empty(); }
    void clear();

    bool encode(QvStream& stream) override;
    bool decode(QV_Specification id, QvStream& stream) override;
    bool routeFastPath(QvStream& stream) override;
    bool decodeFastPath(QvStream& stream);
    using Context::fetch;
    Ref<Element> fetch(QV_Specification id) const override;
    bool insert(QV_Specification id, const Ref<Element>& value) override;
    bool holdsDefaults() const override { return empty(); }
    void resetAttributes() override { clear(); }

    int locate = 1;

protected:
    struct Association {
        Ref<Context> _object;
        Ref<Context> _attribute;
    };

    const Association* find(const string& name) const;
    // The object's association, which is made when the set has none of that name.
    const Association& associate(const Ref<Context>& object);

    std::vector<Association> _associations; // in the order of insertion

private:
    enum class Form { Attributes, FastPath };

    virtual Ref<Context> locateObject(const string& name) const = 0;
    virtual Ref<Context> allocateObject(const string& name) const = 0;
    virtual Ref<Context> allocateAttribute() const = 0;

    bool encodeItems(QvStream& stream, Form form, bool namesOnly);
    bool decodeItems(QvStream& stream, Form form);
    Association targetFor(const string& name, int refreshRoute);
    static bool routeObject(Context& object, QvStream& stream, Form form, bool nameOnly);

    Hashtable<string, int> _attrHash; // an association's position, by its object's key
    bool _holdsSharedObjects = false;
};

// Object supplies `static locate(name)` and `static allocate(name)`, and one canonical name as its key.
// Range-for gives pairs: `for (auto [machine, status] : set)`.
template <class Object, class Value>
class AttributedSetX : public AttributedSetBase {
public:
    struct AttributedAssociationX {
        Object& object;
        Value& attribute;
    };

    class Iterator {
    public:
        explicit Iterator(const Association* position) : _position(position) {}

        AttributedAssociationX operator*() const { return typed(*_position); }
        Iterator& operator++()
        {
            ++_position;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

    private:
        const Association* _position;
    };

    Iterator begin() const { return Iterator(_associations.data()); }
    Iterator end() const { return Iterator(_associations.data() + _associations.size()); }
    AttributedAssociationX operator[](int position) const { return typed(_associations[position]); }

    // Adds the object with a new attribute; false when one of its name is there already.
    bool insert_last(Object& object)
    {
        const int before = size();
        associate(&object);
        return size() > before;
    }
    // The object's attribute, after adding the object if need be.
    Value& add(Object& object) { return typed(associate(&object)).attribute; }
    Value* attributeOf(const string& name) const
    {
        const Association* const association = find(name);
        return association ? &typed(*association).attribute : nullptr;
    }

private:
    static AttributedAssociationX typed(const Association& association)
    {
        return {static_cast<Object&>(*association._object), static_cast<Value&>(*association._attribute)};
    }

    Ref<Context> locateObject(const string& name) const override { return Object::locate(name); }
    Ref<Context> allocateObject(const string& name) const override { return Object::allocate(name); }
    Ref<Context> allocateAttribute() const override { return makeRef<Value>(); }
};
