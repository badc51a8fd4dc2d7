#pragma once
// Where a run's messages go: how much the user asked to hear (-v, -d) and the
// two streams, standard output and standard error. The run owns one and hands
// it to each protocol with its options; the protocols print through it and
// never to a stream of their own choosing. What the run connects it to
// decides how the text reaches the streams: the progress line (common/
// progress.h) wipes itself before a message lands; a Report made with no
// values writes straight to the process's streams.
#include <cstddef>

enum class Stream { out, err };

// Writes a message's bytes to the process's stream, as stdio has them.
void write_to_stdio(Stream stream, const char *text, size_t size);

struct Report {
    int verbose = 0;
    int diagnose = 0; // 1 and up: -d given that many times
    void (*write)(Stream stream, const char *text, size_t size) = write_to_stdio;
    bool operator==(const Report &) const = default;
};

// A message, formatted as printf would, to standard error or output.
[[gnu::format(printf, 2, 3)]] void say(const Report &report, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void say_out(const Report &report, const char *format, ...);
