#pragma once
// A W25Q128 SPI flash (16 MB, JEDEC ID EF 40 18) on its four wires: CS, CLK,
// DI (chip to flash) and DO (flash to chip). It samples DI on CLK's rising
// edge and changes DO after the falling one, MSB first, so it serves both
// SPI mode 0 and mode 3.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/p2/chip_clock.h"

namespace sim::p2 {

constexpr std::uint32_t flash_bytes = 16 * 1024 * 1024;

// For tests of what a flash programmer does when the part misbehaves.
enum class FlashFault : std::uint8_t { none, erase_fails, program_fails, stuck_busy };

struct Flash {
    std::vector<std::uint8_t> array = std::vector<std::uint8_t>(flash_bytes, 0xFF);
    FlashFault fault = FlashFault::none;
    bool do_driven = false, do_level = true;  // DO: floating while not answering

    // The bus.
    bool selected = false, clk = false;
    int bits = 0;                   // of the byte coming in
    std::uint8_t in = 0;
    std::uint32_t count = 0;        // bytes since CS fell
    std::uint8_t command = 0;
    std::uint32_t address = 0;
    bool answering = false;         // DO carries the reply
    std::uint8_t out = 0;
    int out_bit = 7;
    std::uint32_t replied = 0;      // reply bytes so far
    std::array<std::uint8_t, 256> page{};
    std::uint32_t page_bytes = 0;
    // The part.
    bool wel = false, reset_enabled = false, powered_down = false;
    Clock busy_until = 0;           // BUSY until then
};

using FlashEvent = std::function<void(const std::string &)>;
// The wires changed at clock `at` (the chip at hz); CS is active low.
void flash_wires(Flash &flash, Clock at, double hz, bool cs, bool clk, bool di,
                 const FlashEvent &event);
bool flash_busy(const Flash &flash, Clock at);

} // namespace sim::p2
