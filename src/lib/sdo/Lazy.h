// A part of a record that is allocated on first use.
#pragma once

#include <utility>

// Reading (`*`, `->`) never allocates: an absent part reads as a default one. Writing goes through edit().
template <class Part>
class Lazy {
public:
    Lazy() = default;
    Lazy(const Lazy& other) : _part(other._part ? new Part(*other._part) : nullptr) {}
    Lazy(Lazy&& other) noexcept : _part(std::exchange(other._part, nullptr)) {}
    Lazy& operator=(Lazy other) noexcept
    {
        std::swap(_part, other._part);
        return *this;
    }
    ~Lazy() { delete _part; }

    bool allocated() const { return _part != nullptr; }
    const Part& operator*() const { return _part ? *_part : defaults(); }
    const Part* operator->() const { return &**this; }
    Part& edit() { return _part ? *_part : *(_part = new Part()); }
    void reset() { delete std::exchange(_part, nullptr); }

private:
    static const Part& defaults()
    {
        static const Part* const part = new Part();
        return *part;
    }

    Part* _part = nullptr;
};
