#pragma once
// Small helpers shared by every module.

// Bounded copy and append into a buffer of limit + 1 characters. Both store a
// terminator at position limit first, so the text always ends inside the buffer.
// A null source leaves the buffer as it was, apart from that terminator.
void safecpy(char *dest, const char *src, int limit);
void safecat(char *dest, const char *src, int limit);

// Sleeps the given number of milliseconds; 0 or less returns at once.
void mdelay(int milliseconds);
