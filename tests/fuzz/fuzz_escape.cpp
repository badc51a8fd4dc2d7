// The terminal's escape interpreter on byte streams, drawing on a real curses
// screen (vt100, 24 by 80) whose output goes to /dev/null. The first byte sets
// the line mode bits; the rest is fed as received bytes, one by one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <curses.h>

#include "terminal/escape.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FILE *out = std::fopen("/dev/null", "w");
    FILE *in = std::fopen("/dev/null", "r");
    if (out == nullptr || in == nullptr || newterm("vt100", out, in) == nullptr) {
        std::fprintf(stderr, "fuzz_escape: no vt100 curses screen\n");
        std::abort();
    }
    // As the terminal sets its screen up.
    resize_term(24, 80);
    scrollok(stdscr, TRUE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Each input starts on a clear screen with no sequence in progress.
    werase(stdscr);
    wmove(stdscr, 0, 0);
    EscapeInterpreter escape{data[0] & 15};
    for (std::size_t i = 1; i < size; i++)
        std::ignore = escape_feed(escape, stdscr, data[i]); // whatever it draws
    wrefresh(stdscr);
    return 0;
}
