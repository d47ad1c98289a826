// Arrays that grow when they are indexed past their end.
#pragma once

#include <initializer_list>
#include <type_traits>
#include <utility>

class QvStream;

class GenericVector {
public:
    virtual ~GenericVector() = default;

    virtual int size() const = 0;
    // Only a Vector has something to route.
    bool route(QvStream&) { return true; }
    // Moves the contents into a vector of the same element type.
    virtual void assign(GenericVector* destination) = 0;
};

// `max` default-constructed elements, of which the first `count` are in use. `increment` is only a switch: above 0
// the array doubles when it must, otherwise its size is fixed. A slot keeps its value when it falls out of use.
template <class T>
class SimpleVector : public GenericVector {
public:
    using value_type = T;
    using Comparison = int (*)(const T&, const T&);
    static constexpr int DefaultIncrement = 5;

    SimpleVector() = default;
    explicit SimpleVector(int initial, int growth = DefaultIncrement) : increment(growth) { reallocate(initial); }
    SimpleVector(std::initializer_list<T> values) : SimpleVector(static_cast<int>(values.size()))
    {
        for (const T& value : values)
            insert(value);
    }
    SimpleVector(const SimpleVector& source) : SimpleVector(source.max, source.increment)
    {
        for (const T& value : source)
            rep[count++] = value;
    }
    SimpleVector(SimpleVector&& source) noexcept { source.SimpleVector::assign(this); }
    SimpleVector& operator=(const SimpleVector& source) { return *this = SimpleVector(source); }
    SimpleVector& operator=(SimpleVector&& source) noexcept
    {
        source.SimpleVector::assign(this);
        return *this;
    }
    ~SimpleVector() override { delete[] rep; }

    int size() const final { return count; }
    bool empty() const { return count == 0; }
    int allocatedSize() const { return max; }
    T* begin() { return rep; }
    T* end() { return rep + count; }
    const T* begin() const { return rep; }
    const T* end() const { return rep + count; }

    // Grows to hold the index. A negative index gives the first element; a fixed vector gives its last.
    T& operator[](int index)
    {
        if (index >= 0 && (index < max || resize(index) >= 0)) {
            if (index >= count)
                count = index + 1;
            return rep[index];
        }
        return rep ? rep[index < 0 ? 0 : max - 1] : outsider();
    }
    // Never grows: an index that is not in use gives a default element.
    const T& operator[](int index) const { return index >= 0 && index < count ? rep[index] : outsider(); }

    // Sets the count, leaving room for one more; -1 when that cannot be done.
    int resize(int newCount)
    {
        if (newCount < 0 || (newCount >= max && increment <= 0))
            return -1;
        if (newCount >= max)
            reallocate(newCount >= 2L * max ? newCount + 1 : 2 * max);
        return count = newCount;
    }
    // Replaces the array with an empty one of a fixed size.
    int newsize(int fixedSize)
    {
        if (fixedSize <= 0)
            return -1;
        *this = SimpleVector(fixedSize, 0);
        return 0;
    }

    // Appends, and gives the index; -1 when the vector is full and fixed.
    int insert(T value)
    {
        if (resize(count) < 0)
            return -1;
        rep[count] = std::move(value);
        return count++;
    }
    SimpleVector& insert(const SimpleVector& other)
    {
        for (int index = 0, added = other.count; index < added; ++index)
            insert(other.rep[index]);
        return *this;
    }
    void push_back(T value) { insert(std::move(value)); }

    int remove(int index)
    {
        if (index < 0 || index >= count)
            return -1;
        for (--count; index < count; ++index)
            rep[index] = rep[index + 1];
        return 0;
    }
    void clear()
    {
        delete[] std::exchange(rep, nullptr);
        max = count = 0;
    }
    void assign(GenericVector* destination) override
    {
        auto& target = static_cast<SimpleVector&>(*destination);
        if (&target == this)
            return;
        delete[] std::exchange(target.rep, std::exchange(rep, nullptr));
        target.max = std::exchange(max, 0);
        target.count = std::exchange(count, 0);
        target.increment = increment;
    }

    // The index of the first equal element, or -1. Without a comparison the elements' own == decides.
    int locate(const T& value, int from = 0, Comparison compare = nullptr) const
    {
        for (int index = from; index < count; ++index)
            if (compare ? compare(value, rep[index]) == 0 : value == rep[index])
                return index;
        return -1;
    }
    bool find(const T& value, Comparison compare = nullptr) const { return locate(value, 0, compare) >= 0; }

    bool operator==(const SimpleVector& other) const requires requires(const T& value) { value == value; }
    {
        if (count != other.count)
            return false;
        for (int index = 0; index < count; ++index)
            if (!(rep[index] == other.rep[index]))
                return false;
        return true;
    }

protected:
    void reallocate(int capacity)
    {
        if (capacity <= 0)
            return;
        T* const array = new T[capacity]();
        for (int index = 0; index < count; ++index)
            array[index] = std::move(rep[index]);
        delete[] std::exchange(rep, array);
        max = capacity;
    }

    int max = 0;
    int count = 0;
    int increment = DefaultIncrement;
    T* rep = nullptr;

private:
    // What indexing gives when there is no element to give.
    static T& outsider()
    {
        static thread_local T element;
        return element = T();
    }
};

// A vector that travels: its count, its increment, its items.
template <class T>
class Vector : public SimpleVector<T> {
public:
    using SimpleVector<T>::SimpleVector;

    // Routes the count and the increment; on decoding, `announced` is the count of the items that follow.
    template <class Stream>
    bool route_size(Stream& stream, int& announced)
    {
        announced = this->count;
        if (!stream.route(announced) || announced < 0)
            return false;
        if (stream.decoding())
            this->clear();
        return stream.route(this->increment);
    }

    // A template, so that only vectors that travel need items that can.
    template <class Stream>
    bool route(Stream& stream)
    {
        int announced = 0;
        if (!route_size(stream, announced))
            return false;
        for (int index = 0; index < announced; ++index) {
            // The array grows with the items that really arrive, whatever the peer announced.
            if (index == this->max)
                this->reallocate(announced - index > index + FirstBlock ? 2 * index + FirstBlock : announced);
            if (!stream.route(this->rep[index]))
                return false;
            if (index == this->count)
                ++this->count;
        }
        return true;
    }

private:
    static constexpr int FirstBlock = 64;
};
