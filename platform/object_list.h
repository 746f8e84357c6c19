// The owning object list of the engine: items held by unique_ptr, a flag that tells whether the list
// is in the order of its last Sort (anything that adds or replaces an item clears it), and a binary
// search that lands on the first of the equal items.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace talvane {

class EListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
class TOwningObjectList {
public:
    // Negative, zero or positive as a sorts before, with or after b.
    using Comparer = std::function<int(const T& a, const T& b)>;

    TOwningObjectList() = default;
    virtual ~TOwningObjectList() = default;
    TOwningObjectList(const TOwningObjectList&) = delete;
    TOwningObjectList& operator=(const TOwningObjectList&) = delete;
    TOwningObjectList(TOwningObjectList&&) noexcept = default;
    TOwningObjectList& operator=(TOwningObjectList&&) noexcept = default;

    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    bool Sorted() const { return sorted_; }

    T& Items(int index) { return *items_[Checked(index)]; }
    const T& Items(int index) const { return *items_[Checked(index)]; }
    T& operator[](int index) { return Items(index); }
    const T& operator[](int index) const { return Items(index); }
    T& First() { return Items(0); }
    T& Last() { return Items(Count() - 1); }

    // Replaces (and frees) the item at index.
    void SetItems(int index, std::unique_ptr<T> item) {
        items_[Checked(index)] = Require(std::move(item));
        sorted_ = false;
    }

    // Appends; returns the new item's index.
    int Add(std::unique_ptr<T> item) {
        items_.push_back(Require(std::move(item)));
        sorted_ = false;
        return Count() - 1;
    }

    // Creates an item from the arguments, appends it and returns it.
    template <class... Args>
    T& New(Args&&... args) {
        items_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        sorted_ = false;
        return *items_.back();
    }

    // index may be Count() (append).
    void Insert(int index, std::unique_ptr<T> item) {
        if (index < 0 || index > Count()) {
            OutOfBounds(index);
        }
        items_.insert(items_.begin() + index, Require(std::move(item)));
        sorted_ = false;
    }

    // Removes and frees.
    void Delete(int index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(Checked(index))); }

    // Removes without freeing: the caller takes it.
    std::unique_ptr<T> Extract(int index) {
        std::size_t i = Checked(index);
        std::unique_ptr<T> item = std::move(items_[i]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        return item;
    }

    void Clear() {
        items_.clear();
        sorted_ = false;
    }

    // -1 when the object is not in the list.
    int IndexOf(const T* item) const {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].get() == item) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Equal items keep their relative order.
    void Sort(const Comparer& compare) {
        std::stable_sort(items_.begin(), items_.end(),
                         [&compare](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
                             return compare(*a, *b) < 0;
                         });
        sorted_ = true;
    }

    // Index of the first item equal to the probe under the comparer the list was sorted with, or -1.
    // Raises EListError when the list is not sorted.
    int Search(const T& probe, const Comparer& compare) const {
        if (!sorted_) {
            throw EListError("Lista de Objetos não foi ordenada por chamada ao método \"Sort\"");
        }
        auto it = std::lower_bound(items_.begin(), items_.end(), probe,
                                   [&compare](const std::unique_ptr<T>& item, const T& p) {
                                       return compare(*item, p) < 0;
                                   });
        if (it == items_.end() || compare(**it, probe) != 0) {
            return -1;
        }
        return static_cast<int>(it - items_.begin());
    }

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::size_t Checked(int index) const {
        if (index < 0 || index >= Count()) {
            OutOfBounds(index);
        }
        return static_cast<std::size_t>(index);
    }
    [[noreturn]] static void OutOfBounds(int index) {
        throw EListError("Índice da lista fora dos limites (" + std::to_string(index) + ")");
    }
    static std::unique_ptr<T> Require(std::unique_ptr<T> item) {
        if (!item) {
            throw EListError("Item nulo na lista de objetos");
        }
        return item;
    }

    std::vector<std::unique_ptr<T>> items_;
    bool sorted_ = false;
};

}  // namespace talvane
