// Owning collections of the document model over the engine's owning object list. Items live behind
// pointers, so a reference returned by New stays valid while later items are appended.
#pragma once

#include <memory>
#include <utility>

#include "platform/object_list.h"

namespace talvane {

template <typename Item>
class TNFSeCollection {
public:
    TNFSeCollection() = default;
    TNFSeCollection(const TNFSeCollection&) = delete;
    TNFSeCollection& operator=(const TNFSeCollection&) = delete;

    int Count() const { return FItens.Count(); }

    // An index outside the list raises EListError.
    Item& Items(int index) { return FItens.Items(index); }
    const Item& Items(int index) const { return FItens.Items(index); }
    Item& operator[](int index) { return FItens.Items(index); }
    const Item& operator[](int index) const { return FItens.Items(index); }

    // Replaces the item at the index; the old one is freed.
    void SetItems(int index, std::unique_ptr<Item> item) { FItens.SetItems(index, std::move(item)); }

    // A new item with its own parts, appended.
    Item& New() { return FItens.New(); }

    void Clear() { FItens.Clear(); }

    auto begin() { return Iterador<decltype(FItens.begin()), Item>{FItens.begin()}; }
    auto end() { return Iterador<decltype(FItens.end()), Item>{FItens.end()}; }
    auto begin() const { return Iterador<decltype(std::as_const(FItens).begin()), const Item>{FItens.begin()}; }
    auto end() const { return Iterador<decltype(std::as_const(FItens).end()), const Item>{FItens.end()}; }

private:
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

    TOwningObjectList<Item> FItens;
};

// The collections that also offer Add (the same as New).
template <typename Item>
class TNFSeCollectionAdd : public TNFSeCollection<Item> {
public:
    Item& Add() { return this->New(); }
};

}  // namespace talvane
