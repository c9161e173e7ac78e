// A first-in first-out queue of at most a fixed number of items, its storage
// taken once when it is made: pushing and popping never allocate, so the
// devices can move characters at any safe point, also where memory has run
// out and no exception may leave (an interrupt guard's end).
#pragma once
#include <cstddef>
#include <memory>

namespace pc {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : items_(std::make_unique<T[]>(capacity)), capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == capacity_; }

    T& front() { return items_[first_]; }
    const T& front() const { return items_[first_]; }
    T& back() { return (*this)[size_ - 1]; }
    T& operator[](std::size_t i) { return items_[(first_ + i) % capacity_]; }
    const T& operator[](std::size_t i) const { return items_[(first_ + i) % capacity_]; }

    // Only while not full.
    void push_back(const T& item) {
        items_[(first_ + size_) % capacity_] = item;
        ++size_;
    }
    void pop_front() {
        first_ = (first_ + 1) % capacity_;
        --size_;
    }
    // Keeps the first `n` items.
    void truncate(std::size_t n) {
        if (n < size_) size_ = n;
    }
    void clear() { size_ = 0; }

private:
    std::unique_ptr<T[]> items_;
    std::size_t capacity_;
    std::size_t first_ = 0, size_ = 0;
};

}  // namespace pc
