// Chained hash tables with prime bucket counts.
#pragma once

#include "util/Ref.h"
#include "util/String.h"

#include <cstddef>
#include <utility>
#include <vector>

// The smallest bucket count that is at least `wanted`, or the largest there is.
size_t next_prime(size_t wanted);

template <class Key>
struct hashfunction;

template <>
struct hashfunction<int> {
    size_t operator()(int key) const { return static_cast<size_t>(static_cast<long>(key)); }
};

// Weak on numbered host names, but it fixes the order in which a table is walked, and so that of some listings.
template <>
struct hashfunction<string> {
    size_t operator()(const string& key) const
    {
        size_t hash = 0;
        for (const char* byte = key.c_str(); *byte; ++byte)
            hash = 5 * hash + static_cast<unsigned char>(*byte);
        return hash;
    }
};

template <class Key, class Value>
class HashNode {
public:
    HashNode(const Key& key, Value value, size_t hash) : _key(key), _value(std::move(value)), _hash(hash) {}

    const Key& key() const { return _key; }
    Value& value() { return _value; }
    const Value& value() const { return _value; }
    size_t hash() const { return _hash; }

private:
    template <class, class, class, class>
    friend class Hashtable;

    Key _key;
    Value _value;
    size_t _hash;
    HashNode* _next = nullptr;
};

// Walks give the nodes bucket by bucket, each bucket in insertion order. Values never move, and an empty table
// allocates nothing.
template <class Key, class Value, class Hash = hashfunction<Key>, class Equal = std::equal_to<Key>>
class Hashtable {
public:
    using Node = HashNode<Key, Value>;

    template <class Visited>
    class Iterator {
    public:
        Iterator(const Hashtable& table, size_t bucket) : _table(&table) { enter(bucket); }

        Visited& operator*() const { return *_node; }
        Visited* operator->() const { return _node; }
        Iterator& operator++()
        {
            if (!(_node = _node->_next))
                enter(_bucket + 1);
            return *this;
        }
        bool operator==(const Iterator& other) const { return _node == other._node; }

    private:
        void enter(size_t bucket)
        {
            for (_bucket = bucket; _bucket < _table->_buckets.size(); ++_bucket)
                if ((_node = _table->_buckets[_bucket]))
                    return;
        }

        const Hashtable* _table;
        size_t _bucket = 0;
        Node* _node = nullptr;
    };
    using iterator = Iterator<Node>;
    using const_iterator = Iterator<const Node>;

    Hashtable() = default;
    Hashtable(const Hashtable& other) : _buckets(other._buckets.size())
    {
        for (const Node& node : other)
            append(new Node(node._key, node._value, node._hash));
    }
    Hashtable(Hashtable&& other) noexcept { swap(other); }
    Hashtable& operator=(Hashtable other) noexcept
    {
        swap(other);
        return *this;
    }
    ~Hashtable() { clear(); }

    size_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    size_t bucket_count() const { return _buckets.empty() ? FirstBucketCount : _buckets.size(); }
    iterator begin() { return {*this, 0}; }
    iterator end() { return {*this, _buckets.size()}; }
    const_iterator begin() const { return {*this, 0}; }
    const_iterator end() const { return {*this, _buckets.size()}; }

    // Adds the entry or replaces its value. A nearly full table grows even for a key that it holds.
    Value& insert(const Key& key, Value value)
    {
        if (_buckets.empty())
            _buckets.resize(FirstBucketCount);
        if (_count + 1 >= static_cast<size_t>(static_cast<float>(_buckets.size()) * LoadFactor))
            grow();
        const size_t hash = Hash()(key);
        Node*& slot = slotOf(key, hash);
        if (slot)
            return slot->_value = std::move(value);
        slot = new Node(key, std::move(value), hash);
        ++_count;
        return slot->_value;
    }

    Value* find(const Key& key)
    {
        Node* const node = empty() ? nullptr : slotOf(key, Hash()(key));
        return node ? &node->_value : nullptr;
    }
    const Value* find(const Key& key) const { return const_cast<Hashtable*>(this)->find(key); }
    bool contains(const Key& key) const { return find(key) != nullptr; }

    bool erase(const Key& key)
    {
        if (empty())
            return false;
        Node*& slot = slotOf(key, Hash()(key));
        if (!slot)
            return false;
        --_count;
        delete std::exchange(slot, slot->_next);
        return true;
    }
    void clear()
    {
        for (Node*& first : _buckets)
            while (first)
                delete std::exchange(first, first->_next);
        _count = 0;
    }
    void swap(Hashtable& other) noexcept
    {
        _buckets.swap(other._buckets);
        std::swap(_count, other._count);
    }

private:
    static constexpr size_t FirstBucketCount = 47;
    static constexpr float LoadFactor = 0.75F;

    // The link to the key's node, or the null link that ends its bucket.
    Node*& slotOf(const Key& key, size_t hash)
    {
        Node** slot = &_buckets[hash % _buckets.size()];
        while (*slot && !Equal()((*slot)->_key, key))
            slot = &(*slot)->_next;
        return *slot;
    }
    void append(Node* node)
    {
        Node** slot = &_buckets[node->_hash % _buckets.size()];
        while (*slot)
            slot = &(*slot)->_next;
        *slot = node;
        ++_count;
    }
    void grow()
    {
        const std::vector<Node*> old = std::exchange(_buckets, std::vector<Node*>(next_prime(_buckets.size() + 1)));
        _count = 0;
        for (Node* node : old)
            while (node) {
                Node* const following = std::exchange(node->_next, nullptr);
                append(node);
                node = following;
            }
    }

    std::vector<Node*> _buckets;
    size_t _count = 0;
};

// The traced reference count of a shared table.
class TableReferences : public RefCounted {
public:
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;
};

// A table that is handed between threads and freed by its last holder.
template <class Key, class Value, class Hash = hashfunction<Key>, class Equal = std::equal_to<Key>>
class RefcountedHashtable : public TableReferences, public Hashtable<Key, Value, Hash, Equal> {};
