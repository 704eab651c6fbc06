/*
 * Holds a second, handwritten copy of the key table against hotkeys::BINDINGS, and then sends the
 * same keys through hotkeys::lookup. Each row is tried under both direction-key choices and with
 * the lock and numeric pad bits mixed in, so that both the data and the matching are covered. A
 * separate list of near misses shows that a wrong set of modifiers finds nothing.
 */
#include "core/hotkeys/hotkeys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using hotkeys::Action;
using hotkeys::Kind;
using layout::Dir;

// Each constant is the sum of its modifier bits: alt 0x80000 and shift 0x20000 make 0xA0000, and
// control 0x40000, alt and command 0x100000 make 0x1C0000.
constexpr std::uint64_t kAlt = 0x80000, kAltShift = 0xA0000, kCtrlAlt = 0xC0000, kCtrlAltShift = 0xE0000,
                        kCtrlAltCmd = 0x1C0000;
constexpr std::uint64_t kCapsLock = 0x10000, kNumPad = 0x200000, kCmd = 0x100000, kShift = 0x20000;

enum class Keys { Arrows, Hjkl, Both };  // the direction-key choice a row works under

// One expected binding. The first three fields are compared with the table directly; under is
// checked through lookup, by whether the key is answered or left alone.
struct Row {
    std::uint64_t flags;
    std::uint16_t code;
    Action action;
    Keys under;
};

// The table as the user presses it, written out key by key.
const std::vector<Row> kRows = {
    {kCtrlAlt, 123, Action::focus(Dir::Left), Keys::Arrows},
    {kCtrlAlt, 125, Action::focus(Dir::Down), Keys::Arrows},
    {kCtrlAlt, 126, Action::focus(Dir::Up), Keys::Arrows},
    {kCtrlAlt, 124, Action::focus(Dir::Right), Keys::Arrows},
    {kCtrlAltShift, 123, Action::swap(Dir::Left), Keys::Arrows},
    {kCtrlAltShift, 125, Action::swap(Dir::Down), Keys::Arrows},
    {kCtrlAltShift, 126, Action::swap(Dir::Up), Keys::Arrows},
    {kCtrlAltShift, 124, Action::swap(Dir::Right), Keys::Arrows},
    {kAltShift, 123, Action::swap(Dir::Left), Keys::Arrows},
    {kAltShift, 125, Action::swap(Dir::Down), Keys::Arrows},
    {kAltShift, 126, Action::swap(Dir::Up), Keys::Arrows},
    {kAltShift, 124, Action::swap(Dir::Right), Keys::Arrows},
    {kAlt, 4, Action::focus(Dir::Left), Keys::Hjkl},
    {kAlt, 38, Action::focus(Dir::Down), Keys::Hjkl},
    {kAlt, 40, Action::focus(Dir::Up), Keys::Hjkl},
    {kAlt, 37, Action::focus(Dir::Right), Keys::Hjkl},
    {kAltShift, 4, Action::swap(Dir::Left), Keys::Hjkl},
    {kAltShift, 38, Action::swap(Dir::Down), Keys::Hjkl},
    {kAltShift, 40, Action::swap(Dir::Up), Keys::Hjkl},
    {kAltShift, 37, Action::swap(Dir::Right), Keys::Hjkl},
    {kAltShift, 49, Action::plain(Kind::ToggleFloat), Keys::Both},
    {kAlt, 18, Action::workspace(1), Keys::Both},
    {kAlt, 19, Action::workspace(2), Keys::Both},
    {kAlt, 20, Action::workspace(3), Keys::Both},
    {kAlt, 21, Action::workspace(4), Keys::Both},
    {kAlt, 23, Action::workspace(5), Keys::Both},
    {kAlt, 22, Action::workspace(6), Keys::Both},
    {kAlt, 26, Action::workspace(7), Keys::Both},
    {kAlt, 28, Action::workspace(8), Keys::Both},
    {kAlt, 25, Action::workspace(9), Keys::Both},
    {kAltShift, 18, Action::move_to_workspace(1), Keys::Both},
    {kAltShift, 19, Action::move_to_workspace(2), Keys::Both},
    {kAltShift, 20, Action::move_to_workspace(3), Keys::Both},
    {kAltShift, 21, Action::move_to_workspace(4), Keys::Both},
    {kAltShift, 23, Action::move_to_workspace(5), Keys::Both},
    {kAltShift, 22, Action::move_to_workspace(6), Keys::Both},
    {kAltShift, 26, Action::move_to_workspace(7), Keys::Both},
    {kAltShift, 28, Action::move_to_workspace(8), Keys::Both},
    {kAltShift, 25, Action::move_to_workspace(9), Keys::Both},
    {kAltShift, 29, Action::plain(Kind::ResetSplits), Keys::Both},
    {kAlt, 11, Action::plain(Kind::CycleBorders), Keys::Both},
    {kAlt, 17, Action::plain(Kind::ToggleSplit), Keys::Both},
    {kAlt, 3, Action::plain(Kind::ToggleFullscreen), Keys::Both},
    {kAlt, 15, Action::plain(Kind::CycleLayout), Keys::Both},
    {kAltShift, 15, Action::plain(Kind::Rotate), Keys::Both},
    {kAlt, 44, Action::plain(Kind::Help), Keys::Both},
    {kCtrlAltCmd, 53, Action::plain(Kind::Panic), Keys::Both},
};

TEST(HotkeysBindings, EveryRowMapsItsKeyToItsActionWhateverCapsLockAndTheNumericPadSay) {
    // The loop indexes both tables with the same i, so unequal sizes must stop the test here. A
    // new binding needs a new row and a new count.
    ASSERT_EQ(kRows.size(), 47u);
    ASSERT_EQ(hotkeys::BINDINGS.size(), 47u);
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        const Row& r = kRows[i];
        // Rows are compared by position, so changing the order of BINDINGS alone fails the test.
        EXPECT_EQ(hotkeys::BINDINGS[i].flags, r.flags) << "row " << i;
        EXPECT_EQ(hotkeys::BINDINGS[i].keycode, r.code) << "row " << i;
        EXPECT_EQ(hotkeys::BINDINGS[i].action, r.action) << "row " << i;
        for (const bool hjkl : {false, true}) {
            // A direction row is live under its own choice alone. For an Arrows row the inner
            // comparison is false, which equals hjkl when hjkl is false; for an Hjkl row it is
            // true and needs hjkl true.
            const bool live = r.under == Keys::Both || (r.under == Keys::Hjkl) == hjkl;
            // These two bits say nothing about which shortcut was meant, and macOS sets the
            // numeric pad bit on arrow keys. So ctrl-alt-left may come as 0xC0000 | 0x200000 =
            // 0x2C0000 and must still match its row.
            for (const std::uint64_t extra : {std::uint64_t{0}, kCapsLock, kNumPad, kCapsLock | kNumPad}) {
                const std::optional<Action> got = hotkeys::lookup(r.code, r.flags | extra, hjkl);
                if (live) {
                    EXPECT_EQ(got, r.action) << "row " << i << " hjkl " << hjkl << " extra " << extra;
                } else {
                    EXPECT_EQ(got, std::nullopt) << "row " << i << " belongs to the applications with hjkl " << hjkl;
                }
            }
        }
    }
}

TEST(HotkeysBindings, OnlyTheExactModifiersMatch) {
    struct Case {
        std::uint64_t flags;
        std::uint16_t code;
    };
    // Asking merely whether a row's modifiers are all held would let some of these through:
    // alt-cmd-1 is 0x180000, which contains alt, and would switch to workspace 1. The comparison
    // has to be equality once the lock and numeric pad bits are dropped.
    const Case misses[] = {
        {0, 18},                        // 1 alone
        {kAlt | kCmd, 18},              // alt-cmd-1
        {kCtrlAltShift, 18},            // one modifier too many
        {kShift, 18},                   // shift-1
        {kCtrlAlt, 53},                 // escape short of the panic key
        {kCtrlAltCmd | kShift, 53},     // and past it
        {kAlt, 53},
        {kAlt | kCmd, 123},
        {kAlt, 123},                    // the arrows need control or shift with alt
        {kAlt, 0},                      // a key without a row
        {kAlt | kCapsLock, 29},         // alt-0 has no row; only alt-shift-0
    };
    // Both choices are tried, since a row that is live under one of them could match there and go
    // unnoticed under the other.
    for (const Case& c : misses)
        for (const bool hjkl : {false, true})
            EXPECT_EQ(hotkeys::lookup(c.code, c.flags, hjkl), std::nullopt) << c.flags << " " << c.code;
}

}  // namespace
