#pragma once
// Bounded reads from a descriptor: a device end that stays quiet costs a test
// its time-out, never a hang.
#include <cstddef>
#include <vector>

// Reads until n bytes have come, timeout_ms has passed, or the descriptor has
// ended (a read gave end of file or an error: *ended is then set).
std::vector<unsigned char> read_bytes(int fd, size_t n, int timeout_ms, bool *ended = nullptr);
// Reads everything that comes until quiet_ms pass without a byte, or until the
// descriptor ends (*ended is then set).
std::vector<unsigned char> read_until_quiet(int fd, int quiet_ms, bool *ended = nullptr);
