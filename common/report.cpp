// The messages' way out: formatted here, written by the Report's writer.
#include "common/report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

void send(const Report &report, Stream stream, const char *format, va_list args)
{
    char text[512];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(text, sizeof text, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof text) {
        report.write(stream, text, static_cast<size_t>(length));
    } else {
        // A message with a long name in it: no text is cut short.
        std::vector<char> longer(static_cast<size_t>(length) + 1);
        std::vsnprintf(longer.data(), longer.size(), format, again);
        report.write(stream, longer.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

} // namespace

void write_to_stdio(Stream stream, const char *text, size_t size)
{
    std::fwrite(text, 1, size, stream == Stream::out ? stdout : stderr);
}

void say(const Report &report, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    send(report, Stream::err, format, args);
    va_end(args);
}

void say_out(const Report &report, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    send(report, Stream::out, format, args);
    va_end(args);
}
