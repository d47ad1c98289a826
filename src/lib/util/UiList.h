// A doubly linked list of pointers, with a cursor.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

template <class T>
struct UiLink {
    explicit UiLink(T* element) : elem(element) {}

    UiLink* next = nullptr;
    UiLink* previous = nullptr;
    T* elem;
};

template <class T>
class UiListIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;

    explicit UiListIterator(UiLink<T>* link = nullptr) : _link(link) {}

    T* operator*() const { return _link->elem; }
    UiListIterator& operator++()
    {
        _link = _link->next;
        return *this;
    }
    UiListIterator operator++(int) { return UiListIterator(std::exchange(_link, _link->next)); }
    bool operator==(const UiListIterator&) const = default;

private:
    UiLink<T>* _link;
};

// Owns its links, never its elements. A cursor is the link last visited or inserted; a null one stands before the
// first. The list has one of its own; walks that may overlap keep theirs, or use range-for.
template <class T>
class UiList {
public:
    using cursor_t = UiLink<T>*;

    UiList() = default;
    UiList(const UiList& other)
    {
        for (T* element : other)
            insert_last(element);
        reset();
    }
    UiList(UiList&& other) noexcept { swap(other); }
    UiList& operator=(UiList other) noexcept
    {
        swap(other);
        return *this;
    }
    ~UiList() { destroy(); }

    int size() const { return count; }
    bool empty() const { return count == 0; }
    T* first() const { return listFirst ? listFirst->elem : nullptr; }
    T* last() const { return listLast ? listLast->elem : nullptr; }
    UiListIterator<T> begin() const { return UiListIterator<T>(listFirst); }
    UiListIterator<T> end() const { return UiListIterator<T>(); }

    cursor_t& get_cur() { return _cur; }
    void reset() { _cur = nullptr; }
    // At the end gives null and leaves the cursor on the last link.
    T* next(cursor_t& cursor) const
    {
        const cursor_t following = cursor ? cursor->next : listFirst;
        return following ? (cursor = following)->elem : nullptr;
    }
    T* next() { return next(_cur); }

    void insert_first(T* element) { _cur = link(element, nullptr, listFirst); }
    void insert_last(T* element, cursor_t& cursor) { cursor = link(element, listLast, nullptr); }
    void insert_last(T* element) { insert_last(element, _cur); }

    T* delete_first() { return listFirst ? unlink(listFirst) : nullptr; }
    // Removes the link at the cursor, which moves to the link before.
    T* delete_next(cursor_t& cursor) { return cursor ? unlink(std::exchange(cursor, cursor->previous)) : nullptr; }
    // Leaves the cursor before the removed link or, when the element is not there, on the last link visited.
    T* delete_elem(T* element, cursor_t& cursor)
    {
        cursor = nullptr;
        while (T* candidate = next(cursor))
            if (candidate == element)
                return delete_next(cursor);
        return nullptr;
    }
    T* delete_elem(T* element) { return delete_elem(element, _cur); }
    void destroy()
    {
        while (listFirst)
            unlink(listFirst);
    }

private:
    cursor_t link(T* element, cursor_t before, cursor_t after)
    {
        auto* const added = new UiLink<T>(element);
        added->previous = before;
        added->next = after;
        (before ? before->next : listFirst) = added;
        (after ? after->previous : listLast) = added;
        ++count;
        return added;
    }
    T* unlink(cursor_t removed)
    {
        (removed == listFirst ? listFirst : removed->previous->next) = removed->next;
        (removed->next ? removed->next->previous : listLast) = removed->previous;
        if (_cur == removed)
            _cur = removed->previous;
        --count;
        T* const element = removed->elem;
        delete removed;
        return element;
    }
    void swap(UiList& other) noexcept
    {
        std::swap(listFirst, other.listFirst);
        std::swap(listLast, other.listLast);
        std::swap(count, other.count);
        std::swap(_cur, other._cur);
    }

    cursor_t listFirst = nullptr;
    cursor_t listLast = nullptr;
    int count = 0;
    cursor_t _cur = nullptr;
};
