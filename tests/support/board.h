#pragma once
// boardsim, the simulated board, started for a test: it opens a
// pseudo-terminal, prints the device path, and records what it received in a
// directory of its own.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <termios.h>

#include "support/process.h"

struct Board {
    TempDir dir;          // the record directory
    std::string path;     // the device path that boardsim printed
    Background *process = nullptr;

    // Starts boardsim --record <dir> with the given options and waits for its
    // device path.
    explicit Board(const std::vector<std::string> &options = {});
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Ends boardsim (it drains its input and writes its records first) and
    // returns its exit status.
    int stop();
    // A record file, as bytes (read after stop() for final contents).
    std::string record(const std::string &name) const;
    // The lines of events.log.
    std::vector<std::string> events() const;
    // Waits until events.log holds a line starting with the given text.
    bool wait_for_event(const std::string &prefix, int timeout_ms = 5000) const;
    // The settings of the board's device as any other program sees them
    // (all zero once the board has ended).
    termios settings() const;
};

// Fixtures made by the project's own image tool.
// A valid Propeller image of the given size (header and checksum right).
std::string make_image(const std::string &path, int size);
// A Propeller 2 image: raw bytes of a pattern (so that a byte out of place
// shows), any size; its ROM checks only the sum its loader completes.
std::string make_raw_image(const std::string &path, size_t size);
// A program file of the given size; with a layout, its prologue fields too
// (extra arguments as propimage takes them, e.g. {"--layout", "3", ...}).
std::string make_program(const std::string &path, int size,
                         const std::vector<std::string> &prologue = {});
// The page lines a board should record for a file without address moves:
// every page below 0x8000 that is not all zero, and every page from 0x8000 on.
std::vector<std::string> plain_page_lines(const std::string &file, int cpu = 1);
// The pages a board stored, by address: the last copy of each (read after
// stop()).
std::map<uint32_t, std::string> stored_pages(const Board &board);
// The pages a board must store for a file whose pages stay at their offsets:
// every page below 0x8000 that is not all zero, and every page from 0x8000 on.
std::map<uint32_t, std::string> pages_of(const std::string &file);
// The lines in `want` appear in this order (others may come between).
bool in_order(const std::vector<std::string> &lines, const std::vector<std::string> &want);
// Each line once, in the order of its first appearance.
std::vector<std::string> distinct(const std::vector<std::string> &lines);
// The record lines that begin with the given word.
std::vector<std::string> lines_starting(const std::vector<std::string> &lines,
                                        const std::string &word);

// The board, once stopped, holds what a load of these files gives it: the
// image as its RAM (an empty name: RAM is not looked at), and the program
// file's pages for the cpu, each once and in the file's order, with the
// file's bytes, closed by one end marker. The failure says what differs.
[[nodiscard]] testing::AssertionResult holds_image_and_program(const Board &board,
                                                               const std::string &image,
                                                               const std::string &program,
                                                               int cpu = 1);
