// Placing a window into a workspace's tree, neighbours by direction, and the
// upkeep of the tree after a window leaves it.

#include "core/model/internal.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/gaps.hpp"
#include "core/resize.hpp"

namespace model {

namespace {

// Window tiles of a solve, keyed by leaf.
const Rect* rect_of_win(const Solved& solved, WinId w) {
    // Compares an optional window with w, so a gap tile, which holds none, can't match. The
    // returned pointer looks into `solved` and dies with it, or with a change to it.
    for (const auto& [leaf, r] : solved)
        if (leaf.win == w) return &r;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Placing windows

Placement Model::layout_for(Ws ws) const {
    if (const Placement* p = layouts.get(ws)) return *p;
    return default_layout;
}

// Gives the order in which place_with tries tiles to split: one preferred tile chosen by layout,
// then the rest by falling `seq`. Each window tile appears once, so a preferred tile that is too
// small still leaves the others to try. `given` is a solve of the same tree to reuse; with null,
// the pointer lookup solves the tree itself.
std::vector<Candidate> Model::candidates(Ws ws, const Tree& t, const Solved* given) const {
    const std::vector<Leaf> all = t.leaves();
    std::vector<Candidate> leaves;
    leaves.reserve(all.size());
    for (const Leaf& l : all)
        if (l.win) leaves.push_back({l.id, *l.win});
    // This return also protects `leaves.size() - 1` below, which would wrap around on an empty
    // list.
    if (leaves.empty()) return {};
    auto leaf_with = [&](std::optional<WinId> w) -> std::optional<std::size_t> {
        if (!w) return std::nullopt;
        for (std::size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i].win == *w) return i;
        return std::nullopt;
    };
    auto focused_leaf = [&]() -> std::optional<std::size_t> {
        // Focus counts on the current workspace alone, and a floating window has no tile to split.
        if (ws != current || !focused) return std::nullopt;
        const Win* w = windows.get(*focused);
        if (!w || w->ws != ws || w->floating) return std::nullopt;
        return leaf_with(focused);
    };
    auto pointer_leaf = [&]() -> std::optional<std::size_t> {
        if (!pointer) return std::nullopt;
        Solved own;
        // Solving is put off to this point because the focused tile, tried earlier, often makes
        // the pointer lookup needless.
        if (!given) fit::solve_into(t, mins_in(ws, t), maxs_in(t), area_of(ws), own, gap());
        for (const auto& [leaf, r] : given ? *given : own) {
            if (!r.contains(pointer->first, pointer->second)) continue;
            // The first rectangle holding the pointer decides. Over a gap tile the answer is
            // empty, and the caller's next fallback takes over instead of some nearby tile.
            return leaf.win ? leaf_with(leaf.win) : std::nullopt;
        }
        return std::nullopt;
    };
    auto entry = [&](const flat::Map<Ws, WinId>& m) -> std::optional<std::size_t> {
        const WinId* w = m.get(ws);
        // The remembered window may have left this tree since it was noted; leaf_with then finds
        // nothing and the next choice applies.
        return w ? leaf_with(*w) : std::nullopt;
    };
    const std::size_t last = leaves.size() - 1;
    std::optional<std::size_t> p;
    switch (layout_for(ws)) {
        case Placement::Dwindle:
        case Placement::DwindleLeft:
            // While rebuilding, focus and pointer are passed over and the case falls through to
            // the newest window, so the rebuilt tree doesn't depend on where the user happens to
            // be.
            if (!rebuilding) {
                p = focused_leaf();
                if (!p) p = pointer_leaf();
                if (!p) p = entry(last_focus);
                if (!p) p = entry(newest);
                break;
            }
            [[fallthrough]];
        case Placement::Spiral:
            p = entry(newest);
            break;
        case Placement::Focused:
            p = focused_leaf();
            if (!p) p = entry(last_focus);
            break;
        case Placement::Master:
            break;
    }
    // With no preferred tile, the last window leaf in tree order goes first.
    std::size_t first = p.value_or(last);
    // Each use is looked up once, not at every comparison of the sort.
    std::vector<std::pair<std::uint64_t, Candidate>> rest;
    rest.reserve(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (i == first) continue;
        const Win* win = windows.get(leaves[i].win);
        // A window with no record gets 0 and so sorts towards the end. With seqs A 4, B 9, C 7 and
        // A preferred, the result is A, B, C.
        rest.emplace_back(win ? win->seq : std::uint64_t{0}, leaves[i]);
    }
    // A tree holds each window once, so the order is total and needs no stable sort.
    std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second.win > b.second.win;
    });
    std::vector<Candidate> out;
    out.reserve(leaves.size());
    out.push_back(leaves[first]);
    for (const auto& r : rest) out.push_back(r.second);
    return out;
}

// Answers in which direction `leaf` splits and whether the new window takes the first half (left
// or top). `index` is the tile's place in the candidate order, and `r` is its rectangle before the
// split.
SplitChoice Model::default_dir(Ws ws, const Tree& t, NodeId leaf, Rect r, std::size_t index) const {
    Placement p = layout_for(ws);
    // The spiral turns with the window count, and just for the preferred tile; later candidates go
    // by their own shape below. With n windows and k = n - 1, the low bit of k picks stacked and
    // the next bit picks new-first: n = 1 puts the window right, 2 below, 3 left, 4 above, and 5
    // right again.
    if (p == Placement::Spiral && index == 0) {
        std::size_t n = t.wins().size();
        std::size_t k = n > 0 ? n - 1 : 0;
        return {k % 2 == 1, (k & 2) != 0};
    }
    switch (p) {
        case Placement::Dwindle:
        case Placement::Spiral: {
            // A tile wider than tall splits side by side; a square or tall one stacks. The pointer
            // then chooses the half: on a tile at x 0, 1000 wide and 600 high, a pointer at x 300
            // lies left of the centre at 500, so the new window goes first. The pointer needn't be
            // inside the tile, since it is compared with the centre alone.
            SplitChoice c{r.w <= r.h, false};
            if (!ignore_pointer && !rebuilding && pointer) {
                if (r.w > r.h) {
                    c = {false, pointer->first < r.centre().x};
                } else {
                    c = {true, pointer->second < r.centre().y};
                }
            }
            return c;
        }
        case Placement::Focused: {
            // The direction is found by trial: an empty probe leaf is inserted into a copy of the
            // tree, and the split that ends up above it is read. The probe needs an id of its own
            // so that it can be found again. The copy is then dropped, so `t` is unchanged. An id
            // not in the tree falls back to the last leaf, which requires `t` to have at least
            // one.
            std::vector<Leaf> all = t.leaves();
            NodeId target = all.back().id;
            for (const Leaf& l : all)
                if (l.id == leaf) target = leaf;
            NodeId probe = dwindle::fresh_id();
            Tree trial = t.splitting_at(target, Leaf{std::nullopt, probe}, 0);
            auto parent = place::parent_split(trial, probe);
            return {parent ? parent->second : false, false};
        }
        case Placement::DwindleLeft:
            return {r.w <= r.h, true};
        case Placement::Master:
            return {true, false};
    }
    return {r.w <= r.h, false};
}

Verdict Model::place(Ws ws, WinId w, bool automatic) { return place_with(ws, w, automatic, nullptr, true); }

Model::PlaceCtx Model::place_ctx(Ws ws, const std::vector<WinId>& wins) const {
    // The windows passed in must include the one about to be placed, as place_with does when it
    // builds its own context; otherwise its minimum and maximum are missing from the maps.
    return PlaceCtx{mins_of(ws, wins), maxs_of(wins), area_of(ws)};
}

// Trials that only ask whether a window fits pass `explain` false: the texts
// are the bulk of a placement's cost, and a rearrangement places thousands.
Verdict Model::place_with(Ws ws, WinId w, bool automatic, const PlaceCtx* given, bool explain,
                          bool explain_refusal) {
    // Declared out here because `ctx` refers into it for the rest of the call. A caller that tries
    // many placements passes one context instead and saves rebuilding the size maps.
    std::optional<PlaceCtx> own;
    if (!given) {
        std::vector<WinId> wins;
        if (const Tree* t = trees.get(ws)) wins = t->wins();
        wins.push_back(w);
        own = place_ctx(ws, wins);
    }
    const PlaceCtx& ctx = given ? *given : *own;
    const std::string head = explain ? fmt::format("insert window {} on workspace {}", w, ws) : std::string();
    const Placement layout = layout_for(ws);
    const std::string_view kw = keyword(layout);
    const Sizes& mins = ctx.mins;
    const Sizes& mx = ctx.maxs;
    const Rect area = ctx.area;
    // Fit is judged on minimum sizes alone. Maximums shape the solved rectangles and the gaps but
    // don't refuse a tile.
    auto fits = [&](const Tree& t) { return fits_tree(t, mins, area); };

    // Comes before the empty-workspace case, so even a first window is refused on an area this
    // small. With no screens known the test is skipped.
    if (!screens.empty() && !holds_a_window(area))
        return {false, explain ? fmt::format("{}: its area {}x{} is smaller than a window ({} pt a side); no tile fits",
                                             head, whole(area.w), whole(area.h), whole(WINDOW_MIN))
                               : std::string()};
    const Tree* current_tree = trees.get(ws);
    // A tree of gap tiles only holds no window to split or stack beside: the
    // master layout takes such a workspace as empty.
    if (current_tree && layout == Placement::Master && current_tree->wins().empty()) current_tree = nullptr;
    // A first window is accepted even when it doesn't fit; the fit test here changes just the
    // wording.
    if (!current_tree) {
        Tree t = leaf_of(w);
        std::string text;
        if (explain)
            text = fmt::format("{}: empty workspace, whole area (layout {}){}", head, kw,
                               fits(t) ? "" : "; bigger than the visible frame, clamped on screen");
        trees.insert_or_assign(ws, std::move(t));
        newest.insert_or_assign(ws, w);
        return {true, std::move(text)};
    }
    // Read only until the new tree replaces it.
    const Tree& tree = *current_tree;

    if (layout == Placement::Master) {
        // The master tree is rebuilt from the window list with the newcomer last. If the root is a
        // side-by-side split with a single leaf first, its ratio is carried over, so a master
        // width set earlier survives; any other shape starts at 0.55.
        std::vector<WinId> list = tree.wins();
        list.push_back(w);
        double share = 0.55;
        if (const dwindle::Split* s = tree.as_split(); s && !s->stacked && s->first->is_leaf()) share = s->ratio;
        std::optional<Tree> m = master_tree(list, share, area.h, gap());
        if (m && fits(*m)) {
            trees.insert_or_assign(ws, std::move(*m));
            newest.insert_or_assign(ws, w);
            return {true, explain ? fmt::format("{}: master: joins the stack ({} window(s))", head, list.size())
                                  : std::string()};
        }
        // The list already includes the new window, and the master isn't part of the stack: four
        // windows make a stack of 3. The stored tree has not been touched at this point.
        return {false, explain ? fmt::format("{}: master: the stack of {} doesn't fit at the minimums; no tile fits",
                                             head, list.size() - 1)
                               : std::string()};
    }

    if (automatic) {
        // Gaps are worked out afresh from the present limits and area, not taken from whatever gap
        // tiles the stored tree carries. If stripping leaves nothing, the tree is searched as it
        // stands.
        gaps::GapCtx gctx{mins, mx, area, gap()};
        std::optional<Tree> stripped = gaps::strip(tree);
        Tree base = stripped ? gaps::regap(*stripped, gctx) : tree;
        std::vector<gaps::Gap> found = gaps::gaps(base, gctx);
        const std::size_t n = found.size();
        for (const gaps::Gap& g : found) {
            Tree filled = base.updating(g.id, [&](Leaf& l) { l.win = w; });
            // The window is put in one gap and the other gap tiles are removed, because the fit
            // and the stored result concern the tree of windows alone.
            std::optional<Tree> kept = gaps::strip(filled);
            if (!kept || !fits(*kept)) continue;
            // Filling has to lower the gap count once gaps are worked out again. With two gaps
            // before, a result that still shows two is passed over and one that shows one is
            // taken; otherwise the window would just move the empty space elsewhere.
            std::size_t again = gaps::gaps(gaps::regap(*kept, gctx), gctx).size();
            if (!(again < n)) continue;
            std::string text;
            if (explain) {
                std::string who = !g.neighbour ? std::string("capped tiles")
                                  : app_names.contains(*g.neighbour)
                                      ? fmt::format("{} {}", app_names.at(*g.neighbour), *g.neighbour)
                                      : fmt::format("window {}", *g.neighbour);
                std::string gap_text = fmt::format("gap {} {}", g.stacked ? "under" : "beside", who);
                text = fmt::format("{}: into the {} {}x{} (a gap first, before dwindle insertion)", head, gap_text,
                                   whole(g.rect.w), whole(g.rect.h));
            }
            trees.insert_or_assign(ws, std::move(*kept));
            newest.insert_or_assign(ws, w);
            return {true, std::move(text)};
        }
    }

    Solved solved;
    solved.reserve(32);
    fit::solve_into(tree, mins, mx, area, solved, gap());
    // Refusals are worded only once a text is wanted: a row being drained
    // tries each of its windows against every tile and keeps most refusals
    // unread.
    struct Skip {
        WinId tile;
        bool stacked;
        double w, h;
    };
    std::vector<Skip> skips;
    auto steps_of = [&] {
        std::vector<std::string> steps;
        steps.reserve(skips.size() + 1);
        for (const Skip& k : skips)
            steps.push_back(fmt::format("skipped tile {} ({}: {})", k.tile, orient(k.stacked),
                                        why_not(ws, k.tile, w, k.stacked, k.w, k.h)));
        return steps;
    };
    // Passing the solve in lets the pointer lookup use the same rectangles as the loop below,
    // without a second solve.
    const std::vector<Candidate> cands = candidates(ws, tree, &solved);
    // Each trial split is measured on the table; only the taken one is built.
    const fit::Needs needs(tree, mins, gap());
    // A window without an entry in the minimum map counts as needing no room.
    const fit::Size added = [&] {
        auto it = mins.find(w);
        return it == mins.end() ? fit::Size{0.0, 0.0} : it->second;
    }();
    auto split_fits = [&](NodeId leaf, bool stacked, bool new_first) {
        // The table gives the size the whole tree would need after the split, so it is compared
        // with the workspace area, not the tile. When it has no answer, the split is built and
        // tested in full. The 0.01 absorbs floating-point error: a need of 1000.005 still fits a
        // width of 1000.
        const std::optional<fit::Size> n = needs.with_split(leaf, added, stacked, new_first);
        if (!n) return fits(place::split_leaf(tree, leaf, Leaf{w, dwindle::fresh_id()}, stacked, new_first));
        return n->first <= area.w + 0.01 && n->second <= area.h + 0.01;
    };
    for (std::size_t i = 0; i < cands.size(); ++i) {
        const Candidate& c = cands[i];
        const Rect* rp = rect_of_leaf(solved, c.leaf);
        const Rect r = rp ? *rp : area;
        const SplitChoice d = default_dir(ws, tree, c.leaf, r, i);
        // Both directions of a tile are tried before moving to the next tile, so a preferred tile
        // split the other way beats a less preferred one in its default direction. The first fit
        // wins, and `new_first` stays the same after the flip.
        for (bool flip : {false, true}) {
            const bool stacked = flip ? !d.stacked : d.stacked;
            if (split_fits(c.leaf, stacked, d.new_first)) {
                Tree t = place::split_leaf(tree, c.leaf, Leaf{w, dwindle::fresh_id()}, stacked, d.new_first);
                std::string text;
                if (explain) {
                    // The ratio in the text is measured on solved rectangles, since size limits
                    // can move the divider away from the split's own ratio. Tiles 600 and 400 long
                    // along the split give 0.6.
                    Solved after;
                    fit::solve_into(t, mins, mx, area, after, gap());
                    const Rect* rc = rect_of_win(after, c.win);
                    const Rect* rn = rect_of_win(after, w);
                    double a = rc ? (stacked ? rc->h : rc->w) : 0.0;
                    double b = rn ? (stacked ? rn->h : rn->w) : 0.0;
                    // Two tiles of no length share nothing: the new split's own ratio.
                    const double part = a + b > 0 ? a / (a + b) : 0.5;
                    std::vector<std::string> steps = steps_of();
                    steps.push_back(fmt::format("dwindle split tile {} {} ratio {} (layout {}{}{})", c.win,
                                                orient(stacked), text::fixed(part, 2), kw,
                                                flip ? ", flipped: the default direction didn't fit" : "",
                                                notes(w, c.win, stacked)));
                    text = fmt::format("{}: {}", head, text::join(steps, "; "));
                }
                trees.insert_or_assign(ws, std::move(t));
                newest.insert_or_assign(ws, w);
                return {true, std::move(text)};
            }
            if (explain) skips.push_back({c.win, stacked, r.w, r.h});
        }
    }
    // A refusal leaves `trees` and `newest` as they were. With `explain_refusal` off, a caller
    // still gets the text of a success without paying for the wording of a failure.
    return {false, explain && explain_refusal ? fmt::format("{}: {}; no tile fits", head, text::join(steps_of(), "; "))
                                              : std::string()};
}

// Splits the outermost tile on the given side and puts the window on its outer half. Unlike
// place_with it tries that one tile in one direction, and refuses if the minimums don't hold.
Verdict Model::edge_insert(Ws ws, WinId w, Edge side) {
    const std::string head = fmt::format("insert window {} on workspace {}", w, ws);
    const std::string_view word = side == Edge::Left ? "left" : "right";
    const Tree* t = trees.get(ws);
    if (!t || t->wins().empty()) {
        // A tree of gaps alone has to go first: in a dwindle layout it would offer no candidates
        // and place would refuse the window, whereas a workspace without a tree takes it whole.
        trees.erase(ws);
        return place(ws, w, false);
    }
    // The dereference relies on the check above: a tree that holds a window has something left
    // once its gaps are stripped.
    Tree stripped = *gaps::strip(*t);
    // The fit is judged on the target workspace's own minimum map, as every
    // other fit test is.
    std::vector<WinId> wins = stripped.wins();
    wins.push_back(w);
    const Sizes mins = mins_of(ws, wins);
    const Rect area = area_of(ws);
    Solved solved;
    fit::solve_into(stripped, mins, maxs_of(wins), area, solved, gap());
    const std::pair<Leaf, Rect>* pick = nullptr;
    for (const auto& entry : solved) {
        if (!entry.first.win) continue;
        if (!pick) {
            pick = &entry;
            continue;
        }
        const Rect& r = entry.second;
        const Rect& p = pick->second;
        // Edges are compared in whole points so that fractions from the solve don't decide. Left
        // edges at 0.2 and 0.4 both round to 0 and count as equal, and the higher tile is then
        // chosen.
        double rk = side == Edge::Left ? std::round(r.x) : std::round(r.x + r.w);
        double pk = side == Edge::Left ? std::round(p.x) : std::round(p.x + p.w);
        bool better = side == Edge::Left ? rk < pk : rk > pk;
        if (!better && rk == pk) better = std::round(r.y) < std::round(p.y);
        if (better) pick = &entry;
    }
    if (!pick) return place(ws, w, false);
    const WinId tile = *pick->first.win;
    const Rect tr = pick->second;
    // The split starts from the stripped tree, so storing it also drops old gap tiles. For the
    // left edge the new window is the first child, for the right edge the second.
    Tree split = place::split_leaf(stripped, pick->first.id, Leaf{w, dwindle::fresh_id()}, false, side == Edge::Left);
    if (fits_tree(split, mins, area)) {
        trees.insert_or_assign(ws, std::move(split));
        newest.insert_or_assign(ws, w);
        return {true, fmt::format("{0}: at the {1} edge: split tile {2} side-by-side, the window on the {1}{3}", head,
                                  word, tile, notes(w, tile, false))};
    }
    return {false, fmt::format("{}: at the {} edge: skipped tile {} (side-by-side: {})", head, word, tile,
                               why_not(ws, tile, w, false, tr.w, tr.h))};
}

// Works on the current workspace's frames on screen, not on the tree, so tiles from different
// branches can be neighbours. Gives nothing when `w` has no frame there or nothing lies in that
// direction.
std::optional<WinId> Model::neighbour_of(WinId w, Dir d) const {
    Frames frames = frames_of(current);
    // While the overflow row is shown its windows have frames as well, and without them they could
    // be neither the start nor the result of a move.
    if (rows_shown.contains(current)) {
        Frames row = overflow_frames(current);
        frames.insert(frames.end(), row.begin(), row.end());
    }
    auto me = std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.first == w; });
    if (me == frames.end()) return std::nullopt;
    const Rect r = me->second;
    const double right = r.right(), bottom = r.bottom();
    const auto [cx, cy] = r.centre();
    struct Best {
        bool overlap;
        double gap;
        double offset;
        WinId win;
    };
    std::optional<Best> best;
    for (const auto& [id, c] : frames) {
        if (id == w) continue;
        const double c_right = c.right(), c_bottom = c.bottom();
        const auto [ccx, ccy] = c.centre();
        bool in_dir = false;
        double gap_len = 0, offset = 0;
        bool overlap = false;
        switch (d) {
            case Dir::Left:
                // Frames may overlap by up to 5 points and still count: with `r.x` at 500, a
                // window ending at 503 is to the left. The centre test keeps out a narrow window
                // that meets this slack without lying on that side.
                in_dir = c_right <= r.x + 5 && ccx < cx;
                gap_len = r.x - c_right;
                break;
            case Dir::Right:
                in_dir = c.x >= right - 5 && ccx > cx;
                gap_len = c.x - right;
                break;
            case Dir::Up:
                in_dir = c_bottom <= r.y + 5 && ccy < cy;
                gap_len = r.y - c_bottom;
                break;
            case Dir::Down:
                in_dir = c.y >= bottom - 5 && ccy > cy;
                gap_len = c.y - bottom;
                break;
        }
        if (!in_dir) continue;
        if (d == Dir::Left || d == Dir::Right) {
            // The comparison is strict, so windows that merely touch along the cross axis, such as
            // at a shared corner, don't overlap.
            overlap = c.y < bottom && r.y < c_bottom;
            offset = std::fabs(ccy - cy);
        } else {
            overlap = c.x < right && r.x < c_right;
            offset = std::fabs(ccx - cx);
        }
        // An overlap within the slack gives a negative distance. Raised to 0 it ties with an exact
        // touch, and the offset between centres decides.
        gap_len = std::max(gap_len, 0.0);
        Best cand{overlap, gap_len, offset, id};
        if (!best) {
            best = cand;
            continue;
        }
        // Criteria apply in order: overlap, then distance, then centre offset. An overlapping
        // window 400 points away beats one 10 points away that doesn't overlap. On a full tie the
        // earlier frame stays.
        bool better = cand.overlap != best->overlap ? cand.overlap
                      : cand.gap != best->gap       ? cand.gap < best->gap
                                                    : cand.offset < best->offset;
        if (better) best = cand;
    }
    if (!best) return std::nullopt;
    return best->win;
}

// A screen in that direction takes precedence over a workspace. If neither is found the result
// still carries the side names with `screen` and `ws` unset, so callers must check those; an empty
// result means the direction was vertical.
std::optional<Beside> Model::beside(Dir d) const {
    if (d == Dir::Up || d == Dir::Down) return std::nullopt;
    Beside out;
    const bool left = d == Dir::Left;
    out.side = left ? "left" : "right";
    out.opposite = left ? "right" : "left";
    if (auto key = screen_beside(d)) {
        out.screen = std::move(key);
        return out;
    }
    const int step = left ? -1 : 1;
    // Walks outwards without wrapping: from 3 going left it tries 2, then 1, and stops. Counting
    // in int lets it step past 1 whatever type Ws is.
    for (int ws = current + step; ws >= 1 && ws <= 9; ws += step) {
        Ws candidate = static_cast<Ws>(ws);
        if (showing(candidate)) continue;
        if (may_show(candidate, focused_screen)) {
            out.ws = candidate;
            break;
        }
    }
    return out;
}

// Picks the window to land on when entering the current workspace: travelling left means arriving
// at its right edge, so the choice is among windows with no neighbour to the right. With `near_y`
// the centre closest to `y` wins, and otherwise the topmost window.
std::optional<WinId> Model::facing_pick(Dir travel, bool near_y, double y) const {
    const Dir look = travel == Dir::Left ? Dir::Right : Dir::Left;
    std::optional<std::pair<WinId, Rect>> best;
    for (const auto& [w, r] : frames_of(current)) {
        // Each call gathers the frames again, so the cost grows with the square of the window
        // count.
        if (neighbour_of(w, look)) continue;
        if (!best) {
            best = {w, r};
            continue;
        }
        const Rect& b = best->second;
        bool better;
        if (!near_y) {
            better = r.y < b.y;
        } else {
            double dr = std::fabs(r.centre().y - y), db = std::fabs(b.centre().y - y);
            // At equal distance the higher window wins, so the pick doesn't hang on frame order
            // unless the tops are equal too.
            better = dr != db ? dr < db : r.y < b.y;
        }
        if (better) best = {w, r};
    }
    if (!best) return std::nullopt;
    return best->first;
}

// ---------------------------------------------------------------------------
// Tree upkeep

void Model::mark_gaps(Ws ws) {
    const Tree* t = trees.get(ws);
    if (!t) return;
    // What gets stored is the tree without its gap tiles, and a workspace left with no tiles loses
    // its entry. `t` points into `trees`, so it must not be read after either change.
    std::optional<Tree> stripped = gaps::strip(*t);
    if (stripped) {
        trees.insert_or_assign(ws, std::move(*stripped));
    } else {
        trees.erase(ws);
    }
}

// The window may sit in the overflow row, in the tree or in neither, and both places are handled.
// `newest` and `last_focus` may go on naming it; candidates copes by looking them up among the
// tree's leaves.
void Model::take_out(Ws ws, WinId w) {
    if (auto* row = rows.get(ws)) {
        std::erase(*row, w);
        if (row->empty()) {
            rows.erase(ws);
            // The shown mark goes together with the emptied row, or neighbour_of would go on
            // asking for the frames of a row that no longer exists.
            rows_shown.erase(ws);
        }
    }
    const Tree* t = trees.get(ws);
    if (!t) return;
    std::optional<NodeId> leaf;
    for (const Leaf& l : t->leaves())
        if (l.win == w) {
            leaf = l.id;
            break;
        }
    if (!leaf) return;
    std::optional<Tree> rest = t->removing(*leaf);
    // Stripping after the removal keeps gap tiles from outliving the windows: when the last window
    // goes, nothing is left and the entry is erased.
    if (rest) rest = gaps::strip(*rest);
    if (rest) {
        trees.insert_or_assign(ws, std::move(*rest));
    } else {
        trees.erase(ws);
    }
    // The node id is unused for the master layout, hence 0. For the dwindle layouts this method
    // leaves split directions alone; turning them takes a separate rederive call with the node to
    // start from.
    if (layout_for(ws) == Placement::Master) rederive(ws, 0);
}

// For the dwindle layouts `n` names the subtree whose splits may turn, and an id no longer in the
// tree changes nothing. For master the whole tree is rebuilt and `n` is ignored.
void Model::rederive(Ws ws, NodeId n) {
    const Tree* t = trees.get(ws);
    if (!t) return;
    const Placement layout = layout_for(ws);
    if (layout == Placement::Dwindle || layout == Placement::DwindleLeft) {
        // After a removal the sibling takes more room: each split below it
        // turns to the dwindle direction of its new rectangle, unless the user
        // set it by hand or the turn would break a minimum size.
        const Sizes mins = mins_in(ws, *t);
        const Sizes mx = maxs_in(*t);
        const Rect area = area_of(ws);
        const Tree* sub = subtree(*t, n);
        if (!sub) return;
        // Ids are collected before the loop because `out` is replaced as splits turn, while the
        // ids still find their splits in the new tree.
        std::vector<NodeId> ids;
        split_ids::walk(*sub, ids);
        Tree out = *t;
        for (NodeId s : ids) {
            if (flipped.contains(s)) continue;
            std::vector<resize::Divider> divs;
            // Measured again for each split, since an earlier turn can change the rectangles of
            // those that follow.
            resize::walk(out, mins, mx, area, divs, gap());
            auto div = std::find_if(divs.begin(), divs.end(), [s](const resize::Divider& dv) { return dv.split == s; });
            if (div == divs.end()) continue;
            // Matches default_dir: a rectangle of 600 by 600 stacks, 601 by 600 goes side by side.
            const bool stacked = !(div->rect.w > div->rect.h);
            if (stacked == div->stacked) continue;
            Tree turned = place::flipping(out, s);
            // A turn that breaks a minimum is dropped, and later splits are measured with this one
            // unturned.
            if (fits_tree(turned, mins, area)) out = std::move(turned);
        }
        trees.insert_or_assign(ws, std::move(out));
        return;
    }
    if (layout == Placement::Master) {
        Sizes mins = mins_in(ws, *t);
        Rect area = area_of(ws);
        double ratio = 0.55;
        // Keeps the master's share by the same rule as place_with, so closing a window doesn't
        // reset it.
        if (const dwindle::Split* s = t->as_split(); s && !s->stacked && s->first->is_leaf()) ratio = s->ratio;
        std::optional<Tree> m = master_tree(t->wins(), ratio, area.h, gap());
        // If the rebuilt tree can't be made or doesn't fit, the present one stays in place.
        if (m && fits_tree(*m, mins, area)) trees.insert_or_assign(ws, std::move(*m));
    }
    // The dwindle layouts re-derive their split directions with window
    // removal; spiral and focused trees keep their shape.
}

}  // namespace model
