#pragma once
// What the board received, written down for tests and users in a directory:
// events.log, ram.bin, eeprom.bin, pages.bin and keys.bin.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock.h"

namespace sim {

bool records_open(const std::string &dir, std::string &error);
void event(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));  // --log only
void record_ram(const std::vector<uint8_t> &image);
void record_eeprom(const uint8_t *bytes, size_t size);
// A whole file of the records, written at once (a Propeller 2's hub.bin).
void record_file(const char *name, const uint8_t *bytes, size_t size);
void record_page(const uint8_t *bytes);
void record_keys(const uint8_t *bytes, size_t count);
// What was recorded is held in the files' buffers until this writes it; the
// loop calls it once what the board owes the host has gone out. When the
// oldest record still held was written (0: none is).
void records_flush();
Nanos records_held_since();
void records_close();

// Prompt counting: one stage at a time; ending it writes "prompts STAGE N".
void stage_begin(const char *name);
void stage_prompt();
void stage_end();

} // namespace sim
