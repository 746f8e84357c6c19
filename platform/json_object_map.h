// The object type of the engine's JSON trees: members kept in the order written, as
// nlohmann::ordered_map keeps them, with a hash index over the names so that finding and adding a
// member does not scan the object (parsing an object of n members is linear, not quadratic).
// Every change of the members goes through the operations below, which keep the index in step.
#pragma once

#include <nlohmann/ordered_map.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/keyed_hash.h"

namespace talvane::json_detail {

// Keyed per process: member names come from outside and could be chosen to collide under a hash
// with a fixed seed.
using HashTexto = TKeyedTextHash;

// The base is a vector of pairs, and indice_ maps a name to its position in it. Additions at the
// end may leave the index behind, since Posicao catches up on the next lookup; an operation that
// moves or replaces members must call Esquecer, or old positions would lead to the wrong member.
// These operations hide those of the base and do not override them, so a call through a base
// reference bypasses the index.
template <class Key, class T, class IgnoredLess, class Allocator>
struct IndexedOrderedMap : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
    using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
    using Container = typename Base::Container;
    using iterator = typename Base::iterator;
    using const_iterator = typename Base::const_iterator;
    using size_type = typename Base::size_type;
    using value_type = typename Base::value_type;
    using key_type = typename Base::key_type;
    using mapped_type = typename Base::mapped_type;

    using Base::Base;
    IndexedOrderedMap() = default;
    // Only the members are copied; the new map builds its own index when a lookup first needs one.
    IndexedOrderedMap(const IndexedOrderedMap& o) : Base(o) {}
    IndexedOrderedMap(IndexedOrderedMap&& o) noexcept : Base(std::move(o)) {}
    IndexedOrderedMap& operator=(const IndexedOrderedMap& o) {
        Base::operator=(o);
        Esquecer();
        return *this;
    }
    IndexedOrderedMap& operator=(IndexedOrderedMap&& o) noexcept {
        Base::operator=(std::move(o));
        Esquecer();
        // The source has given its members away, so its old positions must not survive into a
        // later refill.
        o.Esquecer();
        return *this;
    }

    template <class K>
    std::pair<iterator, bool> emplace(K&& key, T&& t) {
        // The lookup comes before the forwarding below, which may move the key away. A name
        // already present keeps its value, and the result says false.
        const std::size_t p = Posicao(std::string_view(key));
        if (p != kNenhuma) return {this->begin() + static_cast<std::ptrdiff_t>(p), false};
        Container::emplace_back(std::forward<K>(key), std::forward<T>(t));
        return {std::prev(this->end()), true};
    }

    template <class K>
    T& operator[](K&& key) {
        // A repeated name yields the existing member, so assigning through the reference replaces
        // the value in its old place. The reference holds only until the next addition, which may
        // reallocate the vector.
        return emplace(std::forward<K>(key), T{}).first->second;
    }
    template <class K>
    const T& operator[](const K& key) const {
        // A const map cannot insert, so an absent name throws here.
        return at(key);
    }

    template <class K>
    T& at(const K& key) {
        const auto it = find(key);
        if (it == this->end()) throw std::out_of_range("key not found");
        return it->second;
    }
    template <class K>
    const T& at(const K& key) const {
        const auto it = find(key);
        if (it == this->end()) throw std::out_of_range("key not found");
        return it->second;
    }

    template <class K>
    iterator find(const K& key) {
        const std::size_t p = Posicao(std::string_view(key));
        return p == kNenhuma ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(p);
    }
    template <class K>
    const_iterator find(const K& key) const {
        const std::size_t p = Posicao(std::string_view(key));
        return p == kNenhuma ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(p);
    }
    template <class K>
    size_type count(const K& key) const {
        return Posicao(std::string_view(key)) == kNenhuma ? 0 : 1;
    }

    // The condition keeps iterators out of this overload, so that erasing by position picks the
    // one below.
    template <class K, class = std::enable_if_t<!std::is_convertible_v<K, const_iterator>>>
    size_type erase(const K& key) {
        const std::size_t p = Posicao(std::string_view(key));
        if (p == kNenhuma) return 0;
        erase(this->begin() + static_cast<std::ptrdiff_t>(p));
        return 1;
    }
    iterator erase(iterator pos) {
        // Erasing position 3 of 20 shifts members 4 to 19 down by one, so the whole index is
        // dropped. The next lookup in a map still at 16 or more members indexes from the start,
        // which makes many single removals costly.
        Esquecer();
        return Base::erase(pos);
    }
    iterator erase(iterator first, iterator last) {
        Esquecer();
        return Base::erase(first, last);
    }

    // The key of the pair is const and gets copied; only the value is moved. The first value
    // inserted under a name wins.
    std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
    std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, T(value.second)); }
    template <typename InputIt>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) insert(*it);
    }

    void clear() noexcept {
        Esquecer();
        Container::clear();
    }

private:
    static constexpr std::size_t kNenhuma = static_cast<std::size_t>(-1);
    static constexpr std::size_t kMinimoIndice = 16;  // below this a scan is cheaper

    // Const because Posicao calls it during const lookups; it touches only the mutable index,
    // never the members.
    void Esquecer() const noexcept {
        indice_.clear();
        indexados_ = 0;
    }

    std::size_t Posicao(std::string_view key) const {
        const std::size_t n = this->size();
        if (n < kMinimoIndice) {
            for (auto it = this->cbegin(); it != this->cend(); ++it)
                if (std::string_view(it->first) == key) return static_cast<std::size_t>(it - this->cbegin());
            return kNenhuma;
        }
        // An index that covers more positions than there are members describes an earlier content,
        // so it starts again.
        if (indexados_ > n) Esquecer();
        // Each member is indexed once as the map grows: the first lookup at 16 members adds
        // positions 0 to 15, and after one addition the next lookup adds only 16. This keeps
        // building an object linear.
        for (; indexados_ < n; ++indexados_)
            indice_.emplace((this->cbegin() + static_cast<std::ptrdiff_t>(indexados_))->first, indexados_);
        const auto it = indice_.find(key);
        return it == indice_.end() ? kNenhuma : it->second;
    }

    // The keys are copies of the names, so reallocating the vector cannot leave them dangling. The
    // transparent hash and equal_to<> let a string_view be looked up without building a string.
    mutable std::unordered_map<std::string, std::size_t, HashTexto, std::equal_to<>> indice_;
    mutable std::size_t indexados_ = 0;
};

}  // namespace talvane::json_detail
