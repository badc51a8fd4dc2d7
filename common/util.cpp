/*
 * Copies and appends text within buffers the caller sizes, and turns a value into printable ASCII.
 */
#include "common/util.h"

#include <cstring>

void safecpy(char *dest, const char *src, int limit)
{
    dest[limit] = '\0';
    if (src == nullptr)
        return;
    std::strncpy(dest, src, static_cast<size_t>(limit));
}

void safecat(char *dest, const char *src, int limit)
{
    dest[limit] = '\0';
    if (src == nullptr)
        return;
    size_t used = std::strlen(dest);
    // The terminator at limit keeps used from exceeding it, so this cannot wrap: limit 8 holding
    // "abc" leaves 5.
    size_t room = static_cast<size_t>(limit) - used;
    std::strncat(dest, src, room);
}

std::string shown_value(const char *value)
{
    constexpr size_t shown_length = 200;
    std::string text;
    size_t i = 0;
    for (; value[i] != '\0' && i < shown_length; i++)
        text += value[i] >= ' ' && value[i] <= '~' ? value[i] : '?';
    // A value of exactly 200 characters has reached its terminator here and gets no dots.
    if (value[i] != '\0')
        text += "...";
    return text;
}
