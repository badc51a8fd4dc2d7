#pragma once
// A FILE that closes itself, on every path out of the code that opened it.
#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// std::fopen's result, owned; empty when the open failed (errno says why).
[[nodiscard]] inline FileHandle open_file(const char *path, const char *mode)
{
    return FileHandle(std::fopen(path, mode));
}
