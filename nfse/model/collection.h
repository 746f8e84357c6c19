// Owning collections of the document model. Items live behind pointers, so a reference returned by
// New stays valid while later items are appended.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace talvane {

template <typename Item>
class TNFSeCollection {
public:
    TNFSeCollection() = default;
    TNFSeCollection(const TNFSeCollection&) = delete;
    TNFSeCollection& operator=(const TNFSeCollection&) = delete;

    int Count() const noexcept { return static_cast<int>(FItens.size()); }

    Item& Items(int index) { return *FItens.at(Indice(index)); }
    const Item& Items(int index) const { return *FItens.at(Indice(index)); }
    Item& operator[](int index) { return Items(index); }
    const Item& operator[](int index) const { return Items(index); }

    // Replaces the item at the index; the old one is freed.
    void SetItems(int index, std::unique_ptr<Item> item) {
        if (!item) throw std::invalid_argument("TNFSeCollection: item vazio");
        FItens.at(Indice(index)) = std::move(item);
    }

    // A new item with its own parts, appended.
    Item& New() {
        FItens.push_back(std::make_unique<Item>());
        return *FItens.back();
    }

    void Clear() noexcept { FItens.clear(); }

    auto begin() noexcept { return Iterador<typename Lista::iterator, Item>{FItens.begin()}; }
    auto end() noexcept { return Iterador<typename Lista::iterator, Item>{FItens.end()}; }
    auto begin() const noexcept { return Iterador<typename Lista::const_iterator, const Item>{FItens.begin()}; }
    auto end() const noexcept { return Iterador<typename Lista::const_iterator, const Item>{FItens.end()}; }

private:
    using Lista = std::vector<std::unique_ptr<Item>>;

    template <typename It, typename T>
    struct Iterador {
        It it;
        T& operator*() const { return **it; }
        T* operator->() const { return it->get(); }
        Iterador& operator++() {
            ++it;
            return *this;
        }
        bool operator==(const Iterador& o) const { return it == o.it; }
    };

    static std::size_t Indice(int index) {
        if (index < 0) throw std::out_of_range("TNFSeCollection: índice fora dos limites");
        return static_cast<std::size_t>(index);
    }

    Lista FItens;
};

// The collections that also offer Add (the same as New).
template <typename Item>
class TNFSeCollectionAdd : public TNFSeCollection<Item> {
public:
    Item& Add() { return this->New(); }
};

}  // namespace talvane
