// The hints about the files of a run: a file that did not load because the
// extension rule looked for another name (how to load the file that is
// there), and a command line that left no file to load.
#include "hint/hint.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "common/file_name.h"

namespace {

// A file's name as the shell and a program's options take it: as it is when
// nothing in it is special, else in single quotes; ./ before a leading dash.
std::string shell_word(const std::string &path)
{
    std::string name = path[0] == '-' ? "./" + path : path;
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "._-+/,:@%=") == std::string::npos)
        return name;
    std::string quoted = "'";
    for (char c : name)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A switch's value that was meant as the file: a file is there by that name
// (as typed or as the rule completes it), or the name ends as images do.
bool names_a_file(const std::string &value)
{
    struct stat st {};
    char completed[name_limit + 1];
    if (stat(value.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return true;
    if (complete_file_name(completed, value.c_str()) && stat(completed, &st) == 0 &&
        S_ISREG(st.st_mode))
        return true;
    for (const char *end : {".binary", ".bin", ".eeprom", ".elf"}) {
        size_t n = std::strlen(end);
        if (value.size() > n && value.compare(value.size() - n, n, end) == 0)
            return true;
    }
    return false;
}

} // namespace

void hint_no_file(const Report &report, const std::vector<TakenValue> &values)
{
    if (!hints_on())
        return;
    for (const TakenValue &taken : values) {
        if (!names_a_file(taken.value))
            continue;
        say(report,
            "Hint: -%c took %s as its value, so no file was left to load: give -%c its "
            "own value before the file.\n",
            taken.letter, shell_word(taken.value).c_str(), taken.letter);
        return;
    }
    say(report, "Hint: name the file to load after the options; a variable that is "
                "empty leaves none (\"$FILE\" in quotes keeps it).\n");
}

namespace {

// True when the file begins with the ELF magic.
bool starts_as_elf(const char *path)
{
    char head[4] = {};
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::memcmp(head, "\x7F" "ELF", 4) == 0;
}

} // namespace

void hint_file_not_found(const Report &report, const char *typed)
{
    if (!hints_on())
        return;
    char completed[name_limit + 1];
    struct stat st {};
    // Only a name that the rule changed into one that is not there, while
    // the name as typed is a file.
    if (!complete_file_name(completed, typed) || std::strcmp(completed, typed) == 0 ||
        stat(typed, &st) != 0 || S_ISDIR(st.st_mode) || stat(completed, &st) == 0)
        return;
    // The link beside the file, named as the rule keeps it: its extension
    // (if any) becomes .binary; it points at the file by its own name.
    std::string name = typed;
    size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string base = name.substr(folder.size());
    size_t dot = base.rfind('.');
    std::string link = folder + (dot == 0 || dot == std::string::npos ? base : base.substr(0, dot)) +
                       ".binary";
    say(report,
        "Hint: %s is there, but brimsel looked for %s: a name without .binary, .bin, "
        ".eeprom or .elf gets .binary added.\n",
        typed, completed);
    // An ELF file under another name is no image whatever it is called.
    if (starts_as_elf(typed)) {
        say(report, "Hint: it is an ELF file: objcopy -O binary %s %s makes its image.\n",
            shell_word(name).c_str(), shell_word(link).c_str());
        return;
    }
    // (A link over a file of that name would be no help.)
    if (stat(link.c_str(), &st) != 0)
        say(report,
            "Hint: to load it, give it a name the rule keeps: ln -s %s %s (or mv), then "
            "load %s.\n",
            shell_word(base).c_str(), shell_word(link).c_str(), shell_word(link).c_str());
}
