#pragma once
// The settings pane as data: its sections, the row of every setting (label, unit, notes,
// when it is shown, its help), the choice lists, and the widths derived from them. The pane
// (signal_pane.cpp) only builds widgets from these tables.

#include "decision/settings.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace belnox::app::rows {

enum class Kind { flag, choice, pairs, hours, days, events, times, text, num };

struct Choice {
    std::string value, label;
};
using Choices = std::vector<Choice>;

// Choice lists by key, each in list order.
const std::vector<std::pair<std::string, Choices>>& CHOICES();
// nullptr when the key is not a choice row.
const Choices* choices_of(std::string_view key);

// Whether a row is shown, from the values the pane shows now.
using ShowIf = bool (*)(const decision::Record& shown);

struct Row {
    std::string key;
    std::string short_label;  // empty: the long label cut before its first bracket
    std::string unit;
    bool zero_off = false;  // 0 switches the check off ("0＝見ない")
    std::string note;       // hint or note shown after the range
    ShowIf show_if = nullptr;
    std::string help;  // hover help
};

struct Section {
    std::string title;
    bool open;
    std::string subtitle;
    std::vector<std::string> keys;
};
const std::vector<Section>& SECTIONS();

// The row of a key; throws std::out_of_range for a key without one.
const Row& row(std::string_view key);
bool has_row(std::string_view key);
Kind kind_of(std::string_view key);
std::string label_of(std::string_view key);
// "1000〜1000000" for a number row with a range; empty otherwise.
std::string range_text(std::string_view key);
// The notes beside the input, in order.
std::vector<std::string> notes_of(std::string_view key);

// Display width: 2 for a code point above U+2E80, else 1.
int dwidth(std::string_view text);
// Label column width in characters.
int label_width();
// Choice box width in characters.
int choice_width(const Choices& choices);

// Settings that trigger the terms remarks and lose them again when they no longer do.
inline const std::vector<std::string> TERMS_KEYS{"retry_n", "retry_wait", "max_open", "max_age",
                                                 "slip_favor_max"};

}  // namespace belnox::app::rows
