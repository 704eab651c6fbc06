/*
 * Keeps the menu-bar item's objects beside the values last shown on them, in a never-destroyed
 * slot that stays empty until a Ui is put in.
 */
#pragma once
// Temporary: replaced when menu's work lands.

#include <optional>
#include <string>
#include <vector>

#include "app/ui.hpp"
#include "platform/appkit.hpp"

namespace app {

struct Ui {
    Strong<NSStatusItem> status_item;
    Strong<NSMenu> menu;
    Strong<NSMenuItem> pause_item;
    Strong<NSMenuItem> perf_item;
    Strong<objc_object> target;
    Strong<objc_object> watcher;
    std::vector<Strong<NSMenuItem>> extra_items;
    std::string shown_title;
    bool shown_paused = false;
    std::vector<std::string> shown_lines;
    // Empty until first shown, which equals neither on nor off.
    std::optional<bool> shown_perf;
};
extern Forever<std::optional<Ui>> UI;

}  // namespace app
