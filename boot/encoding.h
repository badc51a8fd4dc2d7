#pragma once
// The boot loader's long encoding, three bits to a byte in 11 bytes. Used by
// prop_download; exposed here for its tests.
#include <cstdint>

void writeLong(int port, uint32_t value);
void writeMultipleLongs(int port, const uint32_t *longs, int count);
