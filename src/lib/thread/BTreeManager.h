// An ordered index of reference-counted objects, with its own lock.
#pragma once

#include "thread/Locks.h"
#include "util/Ref.h"

#include <map>
#include <ranges>

// Holds one reference on each object, with no label: the index is no function's holder. A look-up gives the caller
// a copy of it. The do_ operations and walks take no lock: the caller holds lock(), for writing to change the index.
// Every look-up and walk has a cursor of its own.
template <class T, class Key = string>
class BTreeManager {
public:
    explicit BTreeManager(const char* name) : _name(name) {}

    Semaphore& lock() const { return _lock; }
    const char* name() const { return _name; }

    Ref<T> find(const Key& key) const
    {
        const ReadLock hold(_lock, _name);
        return do_find(key);
    }
    Ref<T> do_find(const Key& key) const
    {
        const auto found = List.find(key);
        return found == List.end() ? nullptr : found->second;
    }
    // False, and no change, when the key is there already. The object's count changes only by the index's reference.
    bool do_enqueue(T* object, const Key& key)
    {
        const auto [where, added] = List.try_emplace(key);
        if (added)
            where->second = Ref<T>(object, nullptr);
        return added;
    }
    bool do_enqueue(const Ref<T>& object, const Key& key) { return do_enqueue(object.get(), key); }
    bool do_dequeue(const Key& key) { return List.erase(key) > 0; }

    size_t size() const { return List.size(); }
    // The objects in the order of their keys.
    auto objects() const { return std::views::values(List); }

private:
    mutable Semaphore _lock;
    const char* _name;
    std::map<Key, Ref<T>> List;
};
