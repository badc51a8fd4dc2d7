// The running Propeller 2. Its counter follows the wall clock: at each turn
// of the loop the chip runs up to the clock the wall time gives, in slices
// short enough that the loop keeps hearing the host, so the chip lags only
// while the model computes and never runs ahead. A host byte is handed to
// P63 at the clock the chip has reached when it comes; its frame then takes
// the host's bit times there.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/board.h"
#include "sim/fault.h"
#include "sim/line.h"
#include "sim/options.h"
#include "sim/p2/chip.h"
#include "sim/p2_chip.h"
#include "sim/record.h"

namespace sim {

namespace {

using p2::Chip;
using p2::Clock;

// How long one slice of the chip's work may hold the loop, and how soon
// after the chip sends a byte the host sees it.
constexpr Nanos slice = millis(5);
constexpr Nanos turn = millis(1);
// The host's bytes the chip's line holds beyond the one on the wire.
constexpr size_t host_room = 64;
constexpr uint32_t prop = 0x706F7250;  // "Prop" as a little-endian long
constexpr unsigned boot_bytes = 1024;

struct Running {
    Chip *chip = nullptr;
    bool on = false;          // a program was started since the last reset
    Nanos start = 0;          // the wall time of the chip's clock 0
    int64_t rate = -1;        // the host's rate as last told to the pins
    std::vector<uint8_t> flash;   // the initial flash content (--p2-flash)
    std::vector<uint8_t> run_file;
    int64_t starts = 0;       // of the chip model, for the flash's faults
};
Running r;

bool read_file(const std::string &path, size_t limit, std::vector<uint8_t> &bytes,
               std::string &error)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= limit)
        bytes.insert(bytes.end(), buffer, buffer + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = path + ": read error";
        return false;
    }
    if (bytes.size() > limit) {
        error = path + " is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

void chip_says(const std::string &line)
{
    event("p2 %s", line.c_str());
}

// A fresh chip, at power-up; the flash's array goes over from the last one.
Chip &fresh_chip()
{
    Chip *chip = p2::chip_new(static_cast<double>(opt.p2_rcfast_hz),
                              static_cast<double>(opt.p2_xtal_hz));
    if (r.chip != nullptr) {
        chip->pins.flash.array.swap(r.chip->pins.flash.array);
        p2::chip_free(r.chip);
    } else if (!r.flash.empty()) {
        std::copy(r.flash.begin(), r.flash.end(), chip->pins.flash.array.begin());
        r.flash.clear();
        r.flash.shrink_to_fit();
    }
    Effect e = faults_for(Stage::flash, r.starts++);
    chip->pins.flash.fault = e.stuck_busy      ? p2::FlashFault::stuck_busy
                             : e.program_fails ? p2::FlashFault::program_fails
                             : e.erase_fails   ? p2::FlashFault::erase_fails
                                               : p2::FlashFault::none;
    chip->event = chip_says;
    chip->pins.event = chip_says;
    p2::pins_clock(chip->pins, 0, chip->hz);
    r.chip = chip;
    r.start = now();
    r.rate = -1;
    return *chip;
}

// The chip's clock that wall time t gives, with the clock changes it made.
Clock clock_at(Nanos t)
{
    Chip &c = *r.chip;
    if (c.hz <= 0)
        return c.ct;
    double seconds = static_cast<double>(t - r.start) / 1e9 - c.seconds_at_hz;
    double clocks = static_cast<double>(c.hz_since) + seconds * c.hz;
    return clocks > static_cast<double>(c.ct) ? static_cast<Clock>(clocks) : c.ct;
}

void host_rate()
{
    int64_t rate = line_rate();
    if (rate != r.rate) {
        p2::pins_host_rate(r.chip->pins, r.chip->ct, rate);
        r.rate = rate;
    }
}

// Runs the chip up to wall time t, or for one slice if it lags behind; what
// it sent goes to the host.
void catch_up(Nanos t)
{
    Chip &c = *r.chip;
    host_rate();
    Nanos began = now();
    // The goal is worked out afresh after each step: a clock change moves it.
    for (Clock goal = clock_at(t); c.ct < goal; goal = clock_at(t)) {
        if (!p2::chip_running(c)) {
            c.ct = goal;
            break;
        }
        Clock step = static_cast<Clock>(c.hz * 1e-3) + 1;
        p2::chip_run(c, std::min(goal, c.ct + step));
        if (c.pins.hz != c.hz && c.hz > 0)
            p2::pins_clock(c.pins, c.ct, c.hz);
        if (now() - began > slice)
            break;
    }
    p2::pins_next_change(c.pins, c.ct);
    std::string out = p2::pins_host_take(c.pins);
    if (!out.empty())
        send(out);
}

void begin_running()
{
    r.on = true;
    board_enter(State::p2_chip);
    line_pacing(0);
}

} // namespace

void p2chip_init()
{
    std::string error;
    if (!opt.p2_flash_file.empty() &&
        !read_file(opt.p2_flash_file, p2::flash_bytes, r.flash, error))
        fail("--p2-flash: " + error);
    if (!opt.p2_flash_file.empty())
        r.flash.resize(p2::flash_bytes, 0xFF);
    if (!opt.p2_run_file.empty() && !read_file(opt.p2_run_file, p2::hub_bytes, r.run_file, error))
        fail("--p2-run: " + error);
}

bool p2chip_has_flash()
{
    return !opt.p2_flash_file.empty();
}

void p2chip_run_image(const std::vector<uint8_t> &image)
{
    Chip &c = fresh_chip();
    size_t n = std::min(image.size(), c.hub.size());
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n), c.hub.begin());
    c.hub_high = static_cast<uint32_t>(n);
    p2::chip_start_cog(c, 0, 0);
    begin_running();
}

void p2chip_run_file()
{
    event("p2 run file %zu", r.run_file.size());
    p2chip_run_image(r.run_file);
}

bool p2chip_flash_boot()
{
    Chip &c = fresh_chip();
    p2::Pins &pins = c.pins;
    // The ROM bit-bangs SPI mode 0 on P58..P61: CS and CLK driven, DI set
    // while CLK is low, DO read before CLK rises.
    constexpr unsigned cs = 61, clk = 60, di = 59, dout = 58;
    Clock t = 0;
    std::uint64_t out = std::uint64_t{1} << cs;
    auto set = [&](unsigned pin, bool high) {
        out = high ? out | std::uint64_t{1} << pin : out & ~(std::uint64_t{1} << pin);
        p2::pins_out(pins, t, 0, out);
        t += 4;
    };
    auto transfer = [&](unsigned byte) {
        unsigned in = 0;
        for (int i = 7; i >= 0; i--) {
            set(di, (byte >> i) & 1);
            in = in << 1 | static_cast<unsigned>((p2::pins_in(pins, t) >> dout) & 1);
            t += 2;
            set(clk, true);
            set(clk, false);
        }
        return in;
    };
    p2::pins_out(pins, t, 0, out);
    p2::pins_dir(pins, t, 0, std::uint64_t{7} << di);
    t += 8;
    set(cs, false);
    for (int i = 0; i < 4; i++)
        transfer(0xFF);  // out of a quad or dual mode
    set(cs, true);
    for (unsigned command : {0x66u, 0x99u}) {
        set(cs, false);
        transfer(command);
        set(cs, true);
    }
    t += static_cast<Clock>(c.hz * 50e-6);
    set(cs, false);
    transfer(0x04);
    set(cs, true);
    unsigned status = 0;
    for (int polls = 0; polls < 1000000; polls++) {
        set(cs, false);
        transfer(0x05);
        status = transfer(0xFF);
        set(cs, true);
        if ((status & 1) == 0)
            break;
    }
    std::vector<uint8_t> first(boot_bytes);
    uint32_t sum = 0;
    bool present = (status & 3) == 0;
    if (present) {
        set(cs, false);
        for (unsigned b : {0x03u, 0u, 0u, 0u})
            transfer(b);
        for (uint8_t &b : first)
            b = static_cast<uint8_t>(transfer(0xFF));
        // CS and CLK stay low: the read stays open.
        std::uint32_t longs[boot_bytes / 4];
        for (unsigned i = 0; i < boot_bytes / 4; i++) {
            longs[i] = static_cast<uint32_t>(first[4 * i]) | first[4 * i + 1] << 8 |
                       first[4 * i + 2] << 16 | static_cast<uint32_t>(first[4 * i + 3]) << 24;
            sum += longs[i];
        }
        std::copy(first.begin(), first.end(), c.hub.begin());
        c.hub_high = boot_bytes;
        c.ct = t;
        // The ROM's reading took the chip's time, not the model's.
        r.start -= static_cast<Nanos>(static_cast<double>(t) / c.hz * 1e9);
        if (sum == prop) {
            event("p2 flash boot sum ok");
            p2::chip_start_cog_with(c, 0, longs, boot_bytes / 4);
            begin_running();
            return true;
        }
    }
    if (present)
        event("p2 flash boot sum bad %08X", static_cast<unsigned>(sum));
    else
        event("p2 flash boot no flash");
    // The pins float again for the serial loader.
    p2::pins_dir(pins, t, 0, 0);
    return false;
}

void p2chip_stop()
{
    if (!r.on)
        return;
    r.on = false;
    if (r.chip != nullptr)
        p2::chip_stop_all(*r.chip);
}

void p2chip_byte(uint8_t byte)
{
    if (!r.on)
        return;
    catch_up(now());
    p2::pins_host_byte(r.chip->pins, r.chip->ct, byte);
}

size_t p2chip_room()
{
    if (!r.on || board_state() != State::p2_chip)
        return ~size_t{0};
    size_t waiting = p2::pins_host_waiting(r.chip->pins);
    return waiting >= host_room ? 0 : host_room - waiting;
}

Nanos p2chip_wake()
{
    if (!r.on)
        return 0;
    if (!p2::chip_running(*r.chip) && p2::pins_host_waiting(r.chip->pins) == 0)
        return 0;
    return now() + turn;
}

void p2chip_tick(Nanos t)
{
    if (r.on)
        catch_up(t);
}

void p2chip_records()
{
    if (r.chip == nullptr) {
        // Never run: the flash as it was given.
        if (!r.flash.empty())
            record_file("flash.bin", r.flash.data(), r.flash.size());
        return;
    }
    if (r.on)
        catch_up(now());
    record_file("hub.bin", r.chip->hub.data(), r.chip->hub_high);
    record_file("flash.bin", r.chip->pins.flash.array.data(), r.chip->pins.flash.array.size());
}

} // namespace sim
