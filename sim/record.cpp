// What the board received, written down for tests and users: one event line
// at a time, flushed at once, so a reader never waits for the board to end.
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

FILE *create(const std::string &name, std::string &error)
{
    std::string path = records.dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        error = path + ": " + std::strerror(errno);
    return f;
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
        std::fflush(records.events);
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

void record_page(const uint8_t *bytes)
{
    if (records.pages) {
        std::fwrite(bytes, 1, 512, records.pages);
        std::fflush(records.pages);
    }
}

void record_keys(const uint8_t *bytes, size_t count)
{
    if (records.keys && count > 0) {
        std::fwrite(bytes, 1, count, records.keys);
        std::fflush(records.keys);
    }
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
