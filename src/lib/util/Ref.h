// Reference counting, and the scoped holder of one reference.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdlib>
#include <source_location>
#include <utility>

// An object that lives until its last holder lets go. It starts with no holder, so one that lives by value must
// never be given to a Ref. The label names the holder for subclasses that trace. Copies start a count of their own.
class RefCounted {
public:
    virtual ~RefCounted() = default;

    virtual int get_ref(const char* /*label*/) { return _refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual int rel_ref(const char* label);
    virtual int display_ref() const { return _refCount.load(std::memory_order_relaxed); }

protected:
    RefCounted() = default;
    RefCounted(const RefCounted&) noexcept {}
    RefCounted& operator=(const RefCounted&) noexcept { return *this; }

private:
    std::atomic<int> _refCount = 0;
};

// Holds one reference, labelled with the function that took it.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* object, const char* label = std::source_location::current().function_name()) : _object(object), _label(label)
    {
        if (_object)
            _object->get_ref(_label);
    }
    Ref(const Ref& other) : Ref(other._object, other._label) {}
    Ref(Ref&& other) noexcept : _object(std::exchange(other._object, nullptr)), _label(other._label) {}
    template <class Derived>
    requires(!std::same_as<Derived, T> && std::convertible_to<Derived*, T*>) Ref(Ref<Derived> other)
    noexcept : _object(std::exchange(other._object, nullptr)), _label(other._label) {}
    Ref& operator=(Ref other) noexcept
    {
        std::swap(_object, other._object);
        std::swap(_label, other._label);
        return *this;
    }
    ~Ref() { reset(); }

    void reset()
    {
        if (T* object = std::exchange(_object, nullptr))
            object->rel_ref(_label);
    }
    T* get() const { return _object; }
    T* operator->() const { return _object; }
    T& operator*() const { return *_object; }
    explicit operator bool() const { return _object != nullptr; }

    // Another reference to the same object; null unless it is a Derived.
    template <class Derived>
    Ref<Derived> as() const
    {
        return Ref<Derived>(dynamic_cast<Derived*>(_object), _label);
    }

    friend bool operator==(const Ref& left, const Ref& right) { return left._object == right._object; }
    friend bool operator==(const Ref& left, const T* right) { return left._object == right; }
    friend bool operator==(const Ref& left, std::nullptr_t) { return !left._object; }

private:
    template <class>
    friend class Ref;

    T* _object = nullptr;
    const char* _label = nullptr;
};

template <class T, class... Arguments>
Ref<T> makeRef(Arguments&&... arguments)
{
    return Ref<T>(new T(std::forward<Arguments>(arguments)...), nullptr);
}
