#pragma once
#include <string>

// Small helpers shared by every module.

// Bounded copy and append into a buffer of limit + 1 characters. Both store a
// terminator at position limit first, so the text always ends inside the buffer.
// A null source leaves the buffer as it was, apart from that terminator.
void safecpy(char *dest, const char *src, int limit);
void safecat(char *dest, const char *src, int limit);

// An environment variable's value as a refusal shows it: what a terminal
// would act on, or not show, becomes '?', and more than 200 characters are
// cut, "..." in their place.
[[nodiscard]] std::string shown_value(const char *value);
