// A routable list of records.
#pragma once

#include "sdo/Context.h"
#include "util/UiList.h"

#include <typeinfo>

enum : QV_Specification {
    QV_VarContextListItems = 5001,
    QV_VarContextListRefreshRoute = 5002,
    QV_VarContextListOwner = 5003,
    QV_VarContextListLocate = 5004,
};

// What ContextList does whatever its members' class. The list takes no lock: its holder guards it.
class ContextListBase : public Context {
public:
    int size() const { return list.size(); }
    bool empty() const { return list.empty(); }
    void clearList();

    void isOwner() { owner = 1; }
    void notOwner() { owner = 0; }
    // From now on the list holds no references; if it is the owner, it deletes the members that leave it.
    void noReferences() { _refcnt = false; }
    void doLocate() { locate = 1; }
    void donotLocate() { locate = 0; }

    bool encode(QvStream& stream) override;
    bool decode(QV_Specification id, QvStream& stream) override;
    bool routeFastPath(QvStream& stream) override;
    bool encodeFastPath(QvStream& stream);
    bool encodeFastPathToPreHalvern(QvStream& stream);
    bool decodeFastPath(QvStream& stream);
    using Context::fetch;
    Ref<Element> fetch(QV_Specification id) const override;
    bool insert(QV_Specification id, const Ref<Element>& value) override;
    bool holdsDefaults() const override { return empty(); }
    void resetAttributes() override { clearList(); }

    // False for a key that reads as the end of the list: a member with that key cannot be sent or stored.
    static bool canCarry(const Element& key);

protected:
    ContextListBase() = default;
    // A copy shares the members, and so needs their references.
    ContextListBase(const ContextListBase& other) : Context(other) { *this = other; }
    ContextListBase& operator=(const ContextListBase& other);
    ~ContextListBase() override { clearList(); }

    void append(Context* member);
    void prepend(Context* member);
    bool remove(Context* member);
    void removeAt(UiLink<Context>*& cursor) { release(list.delete_next(cursor)); }

    UiList<Context> list;

private:
    class Decoder;

    virtual Expected memberClass() const = 0;
    virtual const std::type_info& memberType() const = 0;
    virtual void inserted(Context*) {}
    virtual void deleted(Context*) {}
    void hold(Context* member);
    void release(Context* member);
    bool encodeFastPathHeader(QvStream& stream) const;
    bool encodeFlag(QvStream& stream, QV_Specification id, int mode);

    int owner = 1;
    int locate = 1;
    bool _refcnt = true;
};

// Holds a reference on each member. Range-for gives the members as pointers.
template <class T>
class ContextList : public ContextListBase {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T*;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        explicit Iterator(UiListIterator<Context> position) : _position(position) {}

        T* operator*() const { return static_cast<T*>(*_position); }
        Iterator& operator++()
        {
            ++_position;
            return *this;
        }
        Iterator operator++(int) { return Iterator(_position++); }
        bool operator==(const Iterator&) const = default;

    private:
        UiListIterator<Context> _position;
    };

    Iterator begin() const { return Iterator(list.begin()); }
    Iterator end() const { return Iterator(list.end()); }
    T* first() const { return static_cast<T*>(list.first()); }
    T* last() const { return static_cast<T*>(list.last()); }

    void insert_last(T* member) { append(member); }
    void insert_last(const Ref<T>& member) { append(member.get()); }
    void insert_first(T* member) { prepend(member); }
    bool delete_elem(T* member) { return remove(member); }
    template <class Predicate>
    void delete_if(Predicate condemned)
    {
        for (UiLink<Context>* cursor = nullptr; Context* const member = list.next(cursor);)
            if (condemned(*static_cast<T*>(member)))
                removeAt(cursor);
    }

protected:
    // A subclass that overrides actionOnDelete calls clearList in its own destructor.
    virtual void actionOnInsert(T*) {}
    virtual void actionOnDelete(T*) {}

private:
    Expected memberClass() const override { return Expected::of<T>(); }
    const std::type_info& memberType() const override { return typeid(T); }
    void inserted(Context* member) final { actionOnInsert(static_cast<T*>(member)); }
    void deleted(Context* member) final { actionOnDelete(static_cast<T*>(member)); }
};
