/*
 * Both containers find a key's place by binary search and insert exactly there, so the vector
 * stays sorted and free of duplicates without ever being sorted as a whole. Keys need a < and an
 * == that agree: < finds the place, == tells a hit from the next larger key. Lookups take
 * logarithmic time, while an insertion or erasure also shifts the entries behind it.
 */
#pragma once
// Ordered map and set kept as one sorted vector. The window model is copied
// whole for every trial, so its maps must copy in one allocation each; they
// also iterate in ascending key order, which the tie-breaks rely on.
//
// Unlike std::map, any insertion or erasure invalidates iterators and
// references into the container.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace flat {

// The key in value_type is not const, as it would be in std::map, so a mutable iterator can change
// it. Doing so breaks the order that each later search relies on; change only the value.
template <class K, class V>
class Map {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    Map() = default;
    // The items may come in any order; of entries with the same key the last one wins, where
    // std::map keeps the first.
    Map(std::initializer_list<value_type> items) {
        for (const auto& kv : items) insert_or_assign(kv.first, kv.second);
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void reserve(std::size_t n) { items_.reserve(n); }

    // The first entry whose key is not less than k, which is also where k belongs: among keys 1,
    // 3, 5 a search for 4 gives the entry of 5, and one for 6 gives end().
    iterator lower_bound(const K& k) {
        return std::lower_bound(items_.begin(), items_.end(), k,
                                [](const value_type& a, const K& b) { return a.first < b; });
    }
    const_iterator lower_bound(const K& k) const {
        return std::lower_bound(items_.begin(), items_.end(), k,
                                [](const value_type& a, const K& b) { return a.first < b; });
    }
    iterator find(const K& k) {
        auto it = lower_bound(k);
        return (it != items_.end() && it->first == k) ? it : items_.end();
    }
    const_iterator find(const K& k) const {
        auto it = lower_bound(k);
        return (it != items_.end() && it->first == k) ? it : items_.end();
    }
    bool contains(const K& k) const { return find(k) != items_.end(); }
    std::size_t count(const K& k) const { return contains(k) ? 1 : 0; }

    // Pointer to the value, or null: the common "look up if present" shape.
    V* get(const K& k) {
        auto it = find(k);
        return it == items_.end() ? nullptr : &it->second;
    }
    const V* get(const K& k) const {
        auto it = find(k);
        return it == items_.end() ? nullptr : &it->second;
    }
    V& at(const K& k) {
        if (V* v = get(k)) return *v;
        throw std::out_of_range("flat::Map::at");
    }
    const V& at(const K& k) const {
        if (const V* v = get(k)) return *v;
        throw std::out_of_range("flat::Map::at");
    }

    V& operator[](const K& k) {
        auto it = lower_bound(k);
        // Insertion may move the whole vector, so the iterator is taken anew from insert. Even
        // reading an absent key adds a default value here, so a reference from an earlier call may
        // dangle after this one.
        if (it == items_.end() || !(it->first == k)) it = items_.insert(it, value_type(k, V{}));
        return it->second;
    }
    void insert_or_assign(const K& k, V v) {
        auto it = lower_bound(k);
        if (it != items_.end() && it->first == k) {
            it->second = std::move(v);
        } else {
            items_.insert(it, value_type(k, std::move(v)));
        }
    }
    // Inserts only when absent; true when it inserted.
    bool insert(const K& k, V v) {
        auto it = lower_bound(k);
        if (it != items_.end() && it->first == k) return false;
        items_.insert(it, value_type(k, std::move(v)));
        return true;
    }
    std::size_t erase(const K& k) {
        auto it = find(k);
        if (it == items_.end()) return 0;
        items_.erase(it);
        return 1;
    }
    // Returns the entry after the erased one, so a loop that erases must go on from this result
    // and not from its old iterator.
    iterator erase(const_iterator it) { return items_.erase(it); }
    template <class Pred>
    std::size_t erase_if(Pred pred) {
        auto before = items_.size();
        // Compacts the vector in one pass, where erasing the matches singly would shift the tail
        // for each.
        std::erase_if(items_, [&](const value_type& kv) { return pred(kv.first, kv.second); });
        return before - items_.size();
    }

    // Comparing entry by entry is enough: with sorted, unique keys, equal contents have the same
    // sequence whatever the order of insertion.
    friend bool operator==(const Map&, const Map&) = default;

private:
    std::vector<value_type> items_;
};

// Offers only const iterators, so a key cannot be changed in place and put out of order.
template <class K>
class Set {
public:
    using const_iterator = typename std::vector<K>::const_iterator;

    Set() = default;
    Set(std::initializer_list<K> items) {
        for (const auto& k : items) insert(k);
    }

    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    bool contains(const K& k) const { return std::binary_search(items_.begin(), items_.end(), k); }
    std::size_t count(const K& k) const { return contains(k) ? 1 : 0; }
    bool insert(const K& k) {
        auto it = std::lower_bound(items_.begin(), items_.end(), k);
        // False means the key was already there and nothing moved, so iterators stay valid in that
        // case.
        if (it != items_.end() && *it == k) return false;
        items_.insert(it, k);
        return true;
    }
    std::size_t erase(const K& k) {
        auto it = std::lower_bound(items_.begin(), items_.end(), k);
        if (it == items_.end() || !(*it == k)) return 0;
        items_.erase(it);
        return 1;
    }
    template <class Pred>
    std::size_t erase_if(Pred pred) {
        return std::erase_if(items_, pred);
    }

    friend bool operator==(const Set&, const Set&) = default;

private:
    std::vector<K> items_;
};

}  // namespace flat
