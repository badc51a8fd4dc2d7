// What the board received, written down for tests and users. Lines and
// records wait in their files' buffers only until the board's loop has sent
// what it owes the host (records_flush), so that a reply never waits behind
// a write to disk, and a reader never waits for the board to end.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "sim/options.h"
#include "sim/record.h"

namespace sim {

namespace {

struct Records {
    std::string dir;
    FILE *events = nullptr;
    FILE *pages = nullptr;
    FILE *keys = nullptr;
    const char *stage_name = nullptr;  // the stage whose prompts are counted
    int64_t stage_prompts = 0;
    Nanos held_since = 0;  // when the oldest record not yet flushed was written; 0: none
};
Records records;

bool make_dirs(const std::string &dir)
{
    for (size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// Room for the records of many pages, so that a full buffer does not write
// in the middle of an exchange.
constexpr size_t file_buffer = 1 << 16;

FILE *create(const std::string &name, std::string &error)
{
    std::string path = records.dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        error = path + ": " + std::strerror(errno);
    else
        std::setvbuf(f, nullptr, _IOFBF, file_buffer);
    return f;
}

void held()
{
    if (records.held_since == 0)
        records.held_since = now();
}

void write_whole(const std::string &name, const uint8_t *bytes, size_t size)
{
    if (records.dir.empty())
        return;
    std::string error;
    FILE *f = create(name, error);
    if (f == nullptr) {
        note("cannot write %s", error.c_str());
        return;
    }
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

} // namespace

bool records_open(const std::string &dir, std::string &error)
{
    if (!make_dirs(dir)) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    records.dir = dir;
    records.events = create("events.log", error);
    if (records.events)
        records.pages = create("pages.bin", error);
    if (records.pages)
        records.keys = create("keys.bin", error);
    return records.keys != nullptr;
}

void event(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (records.events) {
        std::fprintf(records.events, "%s\n", line);
        held();
    }
    if (opt.log)
        std::fprintf(stderr, "boardsim: %s\n", line);
}

void note(const char *format, ...)
{
    if (!opt.log)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "boardsim: %s\n", line);
}

void record_ram(const std::vector<uint8_t> &image)
{
    write_whole("ram.bin", image.data(), image.size());
}

void record_eeprom(const uint8_t *bytes, size_t size)
{
    write_whole("eeprom.bin", bytes, size);
}

void record_file(const char *name, const uint8_t *bytes, size_t size)
{
    write_whole(name, bytes, size);
}

void record_page(const uint8_t *bytes)
{
    if (records.pages) {
        std::fwrite(bytes, 1, 512, records.pages);
        held();
    }
}

void record_keys(const uint8_t *bytes, size_t count)
{
    if (records.keys && count > 0) {
        std::fwrite(bytes, 1, count, records.keys);
        held();
    }
}

Nanos records_held_since()
{
    return records.held_since;
}

void records_flush()
{
    if (records.held_since == 0)
        return;
    for (FILE *f : {records.events, records.pages, records.keys}) {
        if (f)
            std::fflush(f);
    }
    records.held_since = 0;
}

void records_close()
{
    stage_end();
    for (FILE **f : {&records.events, &records.pages, &records.keys}) {
        if (*f)
            std::fclose(*f);
        *f = nullptr;
    }
}

void stage_begin(const char *name)
{
    stage_end();
    records.stage_name = name;
    records.stage_prompts = 0;
}

void stage_prompt()
{
    if (records.stage_name)
        records.stage_prompts++;
}

void stage_end()
{
    if (records.stage_name)
        event("prompts %s %lld", records.stage_name, static_cast<long long>(records.stage_prompts));
    records.stage_name = nullptr;
}

} // namespace sim
