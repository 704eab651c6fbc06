#pragma once
// The split tree of one workspace: leaves are tiles (a window or an empty gap
// tile), splits divide their rectangle between two children by a ratio. A tree
// is a value: every edit returns a new tree and leaves its input alone, so
// callers can keep the old one for trials and "before" copies.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace dwindle {

using NodeId = std::uint64_t;
using WinId = std::uint32_t;

// Identities of every node the process makes, leaves and splits alike; 0 is
// never issued.
inline std::atomic<NodeId> NEXT{1};

// Takes the next identity from `NEXT`.
inline NodeId fresh_id() { return NEXT.fetch_add(1, std::memory_order_relaxed); }

struct Leaf {
    std::optional<WinId> win;  // none: an empty gap tile
    NodeId id = 0;

    friend bool operator==(const Leaf&, const Leaf&) = default;
};

// Exclusive owner of one heap value that copies deeply, so that a struct
// holding it keeps plain value semantics. A moved-from box is empty and may
// only be assigned to or destroyed.
template <class T>
class Box {
public:
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_.get(); }
    T& operator*() { return *p_; }
    T* operator->() { return p_.get(); }

    friend bool operator==(const Box& a, const Box& b) {
        return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
    }

private:
    std::unique_ptr<T> p_;
};

class Tree;

struct Split {
    bool stacked = false;  // false: side by side (widths divide), true: stacked
    NodeId id = 0;
    double ratio = 0.5;  // the first child's share of the available length
    Box<Tree> first;
    Box<Tree> second;

    // Ratios compare as floats, so a NaN ratio makes the split equal nothing.
    friend bool operator==(const Split&, const Split&) = default;
};

class Tree {
public:
    Tree(Leaf leaf) : node_(std::move(leaf)) {}
    Tree(Split split) : node_(std::move(split)) {}

    const std::variant<Leaf, Split>& node() const { return node_; }
    const Leaf* as_leaf() const { return std::get_if<Leaf>(&node_); }
    const Split* as_split() const { return std::get_if<Split>(&node_); }
    bool is_leaf() const { return as_leaf() != nullptr; }
    NodeId id() const;

    // The leaf `leaf` becomes a split (fresh identity, ratio 0.5) of a copy of
    // itself and `added`, side by side at even depth and stacked at odd depth,
    // counting `depth` at this node. No match: an equal copy, no identity used.
    Tree splitting_at(NodeId leaf, Leaf added, std::uint64_t depth) const;
    // The split `split` gets `ratio` clamped to 0.05..0.95 (a NaN changes
    // nothing).
    Tree setting_ratio(NodeId split, double ratio) const;
    // Window ids in leaf order, gap tiles skipped.
    std::vector<WinId> wins() const;
    // Every leaf in leaf order, gap tiles included.
    std::vector<Leaf> leaves() const;
    // Without the leaf `leaf`, its sibling taking the parent's place; none
    // when it was the only leaf.
    std::optional<Tree> removing(NodeId leaf) const;
    // A copy with `f(Leaf&)` applied to the leaf `leaf`; `f` is not called
    // when no leaf matches.
    template <class F>
    Tree updating(NodeId leaf, F&& f) const {
        Tree out = *this;
        out.for_leaf(leaf, f);
        return out;
    }
    // Exchanges the windows of leaves a and b, each keeping identity and place.
    Tree swapping(NodeId a, NodeId b) const;

    friend bool operator==(const Tree&, const Tree&) = default;

private:
    template <class F>
    void for_leaf(NodeId leaf, F& f) {
        if (Leaf* l = std::get_if<Leaf>(&node_)) {
            if (l->id == leaf) f(*l);
            return;
        }
        Split& s = std::get<Split>(node_);
        s.first->for_leaf(leaf, f);
        s.second->for_leaf(leaf, f);
    }

    std::variant<Leaf, Split> node_;
};

}  // namespace dwindle

// Split lookups that the window model's tree edits share.
namespace model {

// The split with identity `id`, searched in pre-order; leaves never match.
const dwindle::Tree* subtree(const dwindle::Tree& t, dwindle::NodeId id);

namespace split_ids {
// Appends the identity of every split of `t` in pre-order.
void walk(const dwindle::Tree& t, std::vector<dwindle::NodeId>& out);
}  // namespace split_ids

}  // namespace model
