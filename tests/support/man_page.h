#pragma once
// docs/brimsel.1 read as a reader sees it, for the tests that hold the
// program's own tables (the switches, the rates) against what the page
// promises: the tables are the program's, the page is the promise.
#include <string>
#include <vector>

// An entry of the page's OPTIONS: the switch letter, the name of its value
// ("baud", "msec"; empty for a switch without one), and the entry's text as
// plain words on one line (fonts, escapes and line breaks gone).
struct ManPageSwitch {
    char letter;
    std::string value;
    std::string text;
};
// Every entry of OPTIONS, in the page's order; "-?, -h" gives two.
[[nodiscard]] std::vector<ManPageSwitch> man_page_switches();
// The rates that -b's entry says a port opens at, in its order.
[[nodiscard]] std::vector<int> man_page_rates();
// The whole page as plain text, a line of the source to a line.
[[nodiscard]] std::string man_page_text();
