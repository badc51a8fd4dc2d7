#include "common/progress.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "common/clock.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr double redraw_interval_s = 0.1;
constexpr int fallback_columns = 80;
constexpr size_t line_room = 256;

bool display = false;
// Standard output is the terminal the line is on, too: its messages wipe the
// line as standard error's do.
bool stdout_on_terminal = false;

// What is on the terminal: the length of the line on show (0 for none), the
// terminal's width when it was drawn, and whether the messages left the
// cursor at the start of a line.
volatile sig_atomic_t shown_length = 0;
volatile sig_atomic_t drawn_columns = 0;
bool at_line_start = true;

enum class Kind { none, bytes, pages };
struct Transfer {
    Kind kind = Kind::none;
    char label[line_room] = "";
    long long done = 0, total = 0; // bytes
    long long pages = 0, all_pages = 0;
    const char *stage = nullptr;
    int64_t started_us = 0;
    double last_draw = -1;
} transfer;

// Seconds since start_us.
double since(int64_t start_us)
{
    return static_cast<double>(now_us() - start_us) / 1e6;
}

void write_all(const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

constexpr char spaces[] = "                                                                ";

void write_spaces(size_t count)
{
    while (count > 0) {
        size_t n = count < sizeof spaces - 1 ? count : sizeof spaces - 1;
        write_all(spaces, n);
        count -= n;
    }
}

int columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return fallback_columns;
}

// The most the line may take of a row of the terminal's width as it is now
// (columns(), asked at every use, since the terminal may have been made
// narrower since the line was drawn): never the last column (a terminal that
// wraps there could not be drawn over).
size_t line_limit(int width)
{
    size_t limit = static_cast<size_t>(width > 1 ? width - 1 : 1);
    return limit < line_room - 1 ? limit : line_room - 1;
}

// How much of the row may hold pieces of the line, up to the terminal's
// present width (spaces past it would wrap onto the next row). A terminal
// whose width changed since the line was drawn may have re-wrapped it (tmux
// splits a row that no longer fits and joins the parts again when it fits),
// so then the whole row is ours to blank.
size_t row_taken(int width)
{
    size_t limit = line_limit(width);
    if (width != drawn_columns)
        return limit;
    return std::min(static_cast<size_t>(shown_length), limit);
}

// Blanks what the line took. Async-signal-safe (one ioctl, then writes).
void wipe()
{
    if (shown_length == 0)
        return;
    write_all("\r", 1);
    write_spaces(row_taken(columns()));
    write_all("\r", 1);
    shown_length = 0;
    at_line_start = true;
}

// The terminal behind a descriptor. One opened as /dev/tty (or /dev/console)
// has that node's device number, not its terminal's: the driver tells which
// terminal it is.
[[nodiscard]] bool terminal_device(int fd, dev_t *device)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    unsigned int real = 0;
    if (ioctl(fd, TIOCGDEV, &real) == 0)
        // The kernel's 32-bit encoding: minor bits 0-7 and 20-31, major 8-19.
        *device = makedev((real >> 8) & 0xFFF, (real & 0xFF) | ((real >> 12) & 0xFFF00));
    else
        *device = st.st_rdev;
    return true;
}

bool same_terminal(int a, int b)
{
    dev_t da, db;
    return terminal_device(a, &da) && terminal_device(b, &db) && da == db;
}

int percent(long long part, long long whole)
{
    if (whole <= 0)
        return 100;
    return static_cast<int>(100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// The numbers after the label: ": 4096 of 16384 bytes (25%), 0.3 s, 1 s left".
void describe(char *text, size_t room, double elapsed)
{
    const Transfer &t = transfer;
    int n;
    if (t.kind == Kind::bytes)
        n = std::snprintf(text, room, ": %lld of %lld bytes (%d%%), %.1f s", t.done, t.total,
                          percent(t.done, t.total), elapsed);
    // A size that the file outgrows (a device that reads on) tells nothing.
    else if (t.total >= 0 && t.done <= t.total && t.pages <= t.all_pages)
        n = std::snprintf(text, room, ": page %lld of %lld, %lld of %lld bytes (%d%%), %.1f s",
                          t.pages, t.all_pages, t.done, t.total, percent(t.done, t.total), elapsed);
    else
        n = std::snprintf(text, room, ": page %lld, %lld bytes, %.1f s", t.pages, t.done, elapsed);
    if (n < 0 || static_cast<size_t>(n) >= room)
        return;
    if (t.stage != nullptr) {
        std::snprintf(text + n, room - static_cast<size_t>(n), ", %s", t.stage);
    } else if (t.total > 0 && t.done > 0 && t.done < t.total && elapsed >= 0.5) {
        double left = elapsed * static_cast<double>(t.total - t.done) / static_cast<double>(t.done);
        std::snprintf(text + n, room - static_cast<size_t>(n), ", %.0f s left", std::ceil(left));
    }
}

// The line as it fits the terminal: the label shortened from the front when
// needed.
size_t compose(char *line, size_t limit, double elapsed)
{
    char numbers[line_room];
    describe(numbers, sizeof numbers, elapsed);
    size_t used = 0;
    auto append = [&](const char *text) {
        size_t n = std::min(std::strlen(text), limit - used);
        std::memcpy(line + used, text, n);
        used += n;
    };
    size_t label = std::strlen(transfer.label), tail = std::strlen(numbers);
    constexpr size_t shortest_label = 8; // "..." and a few characters of the name
    if (label + tail <= limit) {
        append(transfer.label);
        append(numbers);
    } else if (tail + shortest_label <= limit) {
        const char *kept = transfer.label + label - (limit - tail - 3);
        while ((static_cast<unsigned char>(*kept) & 0xC0) == 0x80)
            kept++; // not into the middle of a UTF-8 character
        append("...");
        append(kept);
        append(numbers);
    } else {
        // Too narrow even for the numbers: as many of them as fit.
        append(tail >= 2 ? numbers + 2 : numbers);
    }
    line[used] = '\0';
    return used;
}

void draw()
{
    if (!display || transfer.kind == Kind::none)
        return;
    double elapsed = since(transfer.started_us);
    if (transfer.last_draw >= 0 && elapsed - transfer.last_draw < redraw_interval_s)
        return;
    transfer.last_draw = elapsed;
    char line[line_room];
    int width = columns();
    size_t limit = line_limit(width);
    size_t length = compose(line, limit, elapsed);
    // A message cut short by no line end keeps its line; the progress takes
    // the next.
    if (shown_length == 0 && !at_line_start)
        write_all("\n", 1);
    write_all("\r", 1);
    write_all(line, length);
    // What the last line left beyond this one is blanked, as far as the row
    // reaches now.
    size_t before = shown_length == 0 ? 0 : row_taken(width);
    if (before > length)
        write_spaces(before - length);
    shown_length = static_cast<sig_atomic_t>(length > before ? length : before);
    drawn_columns = width;
}

void closing_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

void closing_line(const char *format, ...)
{
    wipe();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    at_line_start = true; // each closing line ends in one
    transfer.kind = Kind::none;
}

} // namespace

void progress_init()
{
    if (display || !isatty(STDERR_FILENO))
        return;
    stdout_on_terminal = same_terminal(STDOUT_FILENO, STDERR_FILENO);
    display = true;
}

bool progress_on()
{
    return display;
}

void progress_start(const char *label)
{
    if (!display)
        return;
    transfer = Transfer{};
    std::snprintf(transfer.label, sizeof transfer.label, "%s", label);
    transfer.started_us = now_us();
}

void progress_rename(const char *label)
{
    if (display)
        std::snprintf(transfer.label, sizeof transfer.label, "%s", label);
}

void progress_bytes(long long sent, long long total)
{
    if (!display)
        return;
    transfer.kind = Kind::bytes;
    transfer.done = sent;
    transfer.total = total;
    draw();
}

void progress_pages(long long pages, long long all_pages, long long bytes, long long size)
{
    if (!display)
        return;
    transfer.kind = Kind::pages;
    transfer.pages = pages;
    transfer.all_pages = all_pages;
    transfer.done = bytes;
    transfer.total = size;
    draw();
}

void progress_stage(const char *stage)
{
    transfer.stage = stage;
    draw();
}

void progress_tick()
{
    draw();
}

void progress_done_image(const char *port_name, bool eeprom)
{
    if (!display)
        return;
    double elapsed = since(transfer.started_us);
    if (eeprom)
        closing_line("EEPROM programmed and verified: %s (%lld bytes) on %s in %.1f s\n",
                     transfer.label, transfer.total, port_name, elapsed);
    else
        closing_line("Loaded %s (%lld bytes) into RAM on %s in %.1f s\n", transfer.label,
                     transfer.total, port_name, elapsed);
}

void progress_done_program(const char *port_name, int cpu)
{
    if (!display)
        return;
    closing_line("Loaded %s (%lld pages, %lld bytes) to cpu %d on %s in %.1f s\n", transfer.label,
                 transfer.pages, transfer.done, cpu, port_name, since(transfer.started_us));
}

void progress_end()
{
    if (!display)
        return;
    wipe();
    transfer = Transfer{};
    display = false;
    stdout_on_terminal = false;
}

void progress_message(Stream stream, const char *text, size_t size)
{
    FILE *to = stream == Stream::out ? stdout : stderr;
    if (!display || (stream == Stream::out && !stdout_on_terminal)) {
        std::fwrite(text, 1, size, to);
        return;
    }
    // On the terminal: what standard output still holds goes first, then
    // the line, then the message, all of it out before the line comes back.
    std::fflush(stdout);
    wipe();
    std::fwrite(text, 1, size, to);
    std::fflush(to);
    if (size > 0)
        at_line_start = text[size - 1] == '\n';
}

void progress_wipe_from_signal()
{
    // wipe() makes one ioctl and writes: safe in a handler that then exits.
    wipe();
}
