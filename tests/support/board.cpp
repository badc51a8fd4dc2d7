/*
 * Runs boardsim as a child process, reads back the files it records, and makes test files with
 * propimage. The Board constructor returns once the device path is known; record() and events()
 * read the files afresh at each call, so final contents need stop() first. Page lines in
 * events.log and 512-byte blocks in pages.bin run in parallel, the nth line describing the nth
 * block. holds_image_and_program compares these records with what plain_page_lines and pages_of
 * work out from the program file.
 */
#include "support/board.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

Board::Board(const std::vector<std::string> &options)
{
    std::vector<std::string> argv{BOARDSIM_PATH, "--record", dir.path};
    argv.insert(argv.end(), options.begin(), options.end());
    process = new Background(argv);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out = process->out();
        // The output is polled and may hold half a path, so the path counts as complete only at
        // its newline.
        size_t end = out.find('\n');
        if (end != std::string::npos) {
            path = out.substr(0, end);
            return;
        }
        // Any result but -1 ends the polling early, so a boardsim that quits at once is reported
        // without waiting out the ten seconds.
        if (process->wait(0) != -1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The error text is copied before its source goes. The delete is needed here because a
    // constructor that throws does not get its destructor run.
    std::string err = process->err();
    delete process;
    process = nullptr;
    throw std::runtime_error("boardsim did not start: " + err);
}

Board::~Board()
{
    stop();
    delete process;
}

int Board::stop()
{
    // Returns -1 when there is no process. The object itself stays until the destructor deletes
    // it.
    if (process == nullptr)
        return -1;
    process->signal(SIGTERM);
    int status = process->wait(10000);
    return status;
}

std::string Board::record(const std::string &name) const
{
    return read_file(dir / name);
}

std::vector<std::string> Board::events() const
{
    std::vector<std::string> lines;
    std::istringstream in(record("events.log"));
    // getline also returns a last line without a newline, so while the board runs that line may be
    // incomplete.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Board::wait_for_event(const std::string &prefix, int timeout_ms) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The log is read at least once, even with a timeout of 0. The match is on plain text, so
    // "page 1" also accepts "page 10".
    do {
        for (const std::string &line : events())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

termios Board::settings() const
{
    termios t{};
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps open from waiting for a carrier. If open fails, the zeroed t is returned.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        tcgetattr(fd, &t);
        close(fd);
    }
    return t;
}

std::string make_image(const std::string &path, int size)
{
    RunResult r = run({PROPIMAGE_PATH, "image", std::to_string(size), path});
    if (r.status != 0)
        throw std::runtime_error("propimage failed: " + r.err);
    return path;
}

std::string make_raw_image(const std::string &path, size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(size);
    for (char &c : bytes) {
        // Seeded with the size, so equal sizes give equal files; the arithmetic wraps at 32 bits.
        // Bits 16 to 23 are used because the low bits of such a generator repeat quickly. Size 1
        // gives x = 0x41C67EA6 and the byte 0xC6.
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    write_file(path, bytes);
    return path;
}

std::string make_program(const std::string &path, int size, const std::vector<std::string> &prologue)
{
    std::vector<std::string> argv{PROPIMAGE_PATH, "program", std::to_string(size), path};
    argv.insert(argv.end(), prologue.begin(), prologue.end());
    RunResult r = run(argv);
    if (r.status != 0)
        throw std::runtime_error("propimage failed: " + r.err);
    return path;
}

std::vector<std::string> plain_page_lines(const std::string &file, int cpu)
{
    std::string data = read_file(file);
    std::vector<std::string> lines;
    for (size_t offset = 0; offset < data.size(); offset += 512) {
        std::string page = data.substr(offset, 512);
        // A short last page is filled up with zeros, which leave the XOR unchanged. A 40000-byte
        // file ends with the page at 0x9C00, 64 bytes of data and 448 zeros.
        page.resize(512, '\0');
        unsigned lrc = 0;
        bool zero = true;
        for (char c : page) {
            lrc ^= static_cast<unsigned char>(c);
            zero = zero && c == '\0';
        }
        // The same rule stands in pages_of; change both together, or the lines and the bytes
        // expected will disagree.
        if (offset < 0x8000 && zero)
            continue;
        char line[64];
        std::snprintf(line, sizeof line, "page %d %08zX %02X", cpu, offset, lrc);
        lines.emplace_back(line);
    }
    return lines;
}

std::map<uint32_t, std::string> stored_pages(const Board &board)
{
    std::map<uint32_t, std::string> pages;
    std::string bytes = board.record("pages.bin");
    size_t n = 0;
    for (const std::string &line : lines_starting(board.events(), "page")) {
        unsigned cpu = 0, address = 0;
        // The key is the address alone, so a later page at the same address replaces the earlier
        // one, whatever its cpu.
        if (std::sscanf(line.c_str(), "page %u %x", &cpu, &address) == 2)
            pages[address] = bytes.substr(512 * n, 512);
        // Counts lines that did not parse as well, to stay in step with the blocks of pages.bin.
        n++;
    }
    return pages;
}

std::map<uint32_t, std::string> pages_of(const std::string &file)
{
    std::map<uint32_t, std::string> pages;
    std::string data = read_file(file);
    for (size_t offset = 0; offset < data.size(); offset += 512) {
        std::string page = data.substr(offset, 512);
        page.resize(512, '\0');
        if (offset >= 0x8000 || page != std::string(512, '\0'))
            pages[static_cast<uint32_t>(offset)] = page;
    }
    return pages;
}

std::vector<std::string> lines_starting(const std::vector<std::string> &lines,
                                        const std::string &word)
{
    std::vector<std::string> found;
    // The word must be followed by a space or be the whole line: "page" does not find "pages 3".
    for (const std::string &line : lines)
        if (line.compare(0, word.size() + 1, word + " ") == 0 || line == word)
            found.push_back(line);
    return found;
}

std::vector<std::string> distinct(const std::vector<std::string> &lines)
{
    std::vector<std::string> once;
    for (const std::string &line : lines)
        if (std::find(once.begin(), once.end(), line) == once.end())
            once.push_back(line);
    return once;
}

bool in_order(const std::vector<std::string> &lines, const std::vector<std::string> &want)
{
    size_t next = 0;
    // Each line can satisfy one wanted entry at most, so a text wanted twice must appear twice. An
    // empty want is met at once.
    for (const std::string &line : lines)
        if (next < want.size() && line == want[next])
            next++;
    return next == want.size();
}

testing::AssertionResult holds_image_and_program(const Board &board, const std::string &image,
                                                 const std::string &program, int cpu)
{
    testing::AssertionResult result = testing::AssertionSuccess();
    auto differs = [&result](const std::string &what) {
        // The first difference turns the result into a failure; assigning again later would lose
        // the messages gathered so far.
        if (result)
            result = testing::AssertionFailure();
        result << "\n" << what;
    };
    if (!image.empty()) {
        std::string ram = board.record("ram.bin"), want = read_file(image);
        if (ram != want)
            differs("RAM (" + std::to_string(ram.size()) + " bytes) is not " + image + " (" +
                    std::to_string(want.size()) + " bytes)");
    }
    std::vector<std::string> events = board.events();
    std::vector<std::string> pages = lines_starting(events, "page");
    std::vector<std::string> want_pages = plain_page_lines(program, cpu);
    // Equal lines settle the order, the addresses and the number of copies, but an XOR does not
    // notice two swapped bytes. Hence the stored bytes are compared too, once the lines agree.
    if (pages != want_pages)
        differs("pages " + testing::PrintToString(pages) + ", not those of " + program + " " +
                testing::PrintToString(want_pages));
    else if (stored_pages(board) != pages_of(program))
        differs("the pages' bytes are not those of " + program);
    std::vector<std::string> ends = lines_starting(events, "end");
    std::vector<std::string> want_end{"end " + std::to_string(cpu)};
    if (ends != want_end)
        differs("end markers " + testing::PrintToString(ends) + ", not " +
                testing::PrintToString(want_end));
    return result;
}
