#pragma once
// The first file of a run, for the reader of either chip: found by the
// extension rule or in the toolchain's bin directory, read into a value the
// run owns, and its size held to what the reader takes. The readers make
// their own further checks.
#include <cstddef>
#include <optional>
#include <vector>

#include "common/report.h"

// A first image: the file's bytes, and after them whatever padding its
// reader adds (zeros to a whole long, for a chip that loads longs).
struct FirstImage {
    std::vector<unsigned char> bytes;
    size_t size = 0; // the file's own length, without the padding
};

// Finds the file and reads up to `room` bytes of it: the image of what was
// read (size 0 for an empty file), or nothing after the failure's message. A
// reader gives one byte more room than it takes, so that the size tells a
// file that is too large. With the report's verbose it names the file it
// looks for.
// Unless null, `opened` (room for name_limit characters and a terminator)
// gets the file it looked in last: the name with the extension the rule
// added, or its path in the toolchain's bin directory.
[[nodiscard]] std::optional<FirstImage> read_first_file(const char *name, const Report &report,
                                                        char *opened, size_t room);
// False after the message when the file, named as on the command line, is
// empty or larger than limit bytes.
[[nodiscard]] bool first_file_size_ok(const Report &report, const char *name, size_t size,
                                      size_t limit);
