// What the board received, written down for tests and users: one event line
// at a time, flushed at once, so a reader never waits for the board to end.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "sim/sim.h"

namespace sim {

namespace {

std::string record_dir;
FILE *events_file = nullptr;
FILE *pages_file = nullptr;
FILE *keys_file = nullptr;

const char *stage_name = nullptr;
int64_t stage_prompts = 0;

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
    std::string path = record_dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        error = path + ": " + std::strerror(errno);
    return f;
}

void write_whole(const std::string &name, const uint8_t *bytes, size_t size)
{
    if (record_dir.empty())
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
    record_dir = dir;
    events_file = create("events.log", error);
    if (events_file)
        pages_file = create("pages.bin", error);
    if (pages_file)
        keys_file = create("keys.bin", error);
    return keys_file != nullptr;
}

void event(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (events_file) {
        std::fprintf(events_file, "%s\n", line);
        std::fflush(events_file);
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
    if (pages_file) {
        std::fwrite(bytes, 1, 512, pages_file);
        std::fflush(pages_file);
    }
}

void record_keys(const uint8_t *bytes, size_t count)
{
    if (keys_file && count > 0) {
        std::fwrite(bytes, 1, count, keys_file);
        std::fflush(keys_file);
    }
}

void records_close()
{
    stage_end();
    for (FILE **f : {&events_file, &pages_file, &keys_file}) {
        if (*f)
            std::fclose(*f);
        *f = nullptr;
    }
}

void stage_begin(const char *name)
{
    stage_end();
    stage_name = name;
    stage_prompts = 0;
}

void stage_prompt()
{
    if (stage_name)
        stage_prompts++;
}

void stage_end()
{
    if (stage_name)
        event("prompts %s %lld", stage_name, static_cast<long long>(stage_prompts));
    stage_name = nullptr;
}

} // namespace sim
