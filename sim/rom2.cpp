// A Propeller 2's ROM, from the chip's side. After a reset its serial loader
// listens 60 s (or, booting from flash, 100 ms, then the flash's program
// runs unless a command began). Each '>' measures the rate the host set;
// the chip hears nothing before the first '>', or at a rate above what it
// locks to. It answers Prop_Chk with its revision letter and Prop_Clk with
// '.', loads Prop_Hex and Prop_Txt data into hub RAM from address 0, and at
// '?' answers '.' and runs the image when its longs add up to "Prop", or '!'
// and waits for the next command; '~' runs it unchecked. The chip's pins
// read 0 here.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/fault.h"
#include "sim/line.h"
#include "sim/listen.h"
#include "sim/loader.h"
#include "sim/options.h"
#include "sim/p2_chip.h"
#include "sim/p2_text.h"
#include "sim/record.h"
#include "sim/rom2.h"

namespace sim {

namespace {

constexpr Nanos flash_window = millis(100);
constexpr Nanos serial_window = millis(60000);
constexpr Nanos clock_switch = millis(10);
// How long bytes that may be a reset are kept from the program: a host
// writes its probe at once, a person types slower.
constexpr Nanos pending_hold = millis(20);
// The hub RAM below the ROM's own copy in its top 16 KB, and the check long.
constexpr size_t data_limit = 507904 + 4;

constexpr char probe_name[] = "Prop_Chk";
constexpr int probe_length = sizeof probe_name - 1;

// The reset recognised by its bytes: '>', separators, then Prop_Chk.
struct Matcher {
    int spelled = -1;   // letters of Prop_Chk matched; -1 before a '>'
    size_t length = 0;  // bytes since the '>'
    Nanos since = 0;    // when the '>' came
};

struct Rom2 {
    bool listening = false;   // the serial loader hears commands
    bool flash_window = false;  // the window before the flash boot is open
    Nanos reset_at = 0, window_end = 0;
    Nanos clock_until = 0;    // Prop_Clk: nothing is heard before then
    bool locked = false;      // a '>' at a rate it takes came
    int64_t rate = 0;         // measured at the last '>'
    int64_t deaf_rate = -1;   // the rate above the limit written down last
    bool in_command = false;  // a command's name was read, and it has not ended
    Effect effect;            // the faults of the load in progress
    std::vector<uint8_t> data;
    int64_t probes = 0, loads = 0;
    Matcher matcher;
};
Rom2 rom2;

const char *command_name()
{
    return p2_command_name(p2_text_command());
}

void restart()
{
    // Whatever the chip was doing, it starts afresh.
    p2chip_stop();
    drop_output();
    p2_text_reset();
    rom2.listening = true;
    rom2.flash_window = opt.p2_flash;
    rom2.reset_at = now();
    rom2.window_end = rom2.reset_at + (opt.p2_flash ? flash_window : serial_window);
    rom2.clock_until = 0;
    rom2.locked = false;
    rom2.deaf_rate = -1;
    rom2.in_command = false;
    rom2.data.clear();
    line_pacing(opt.baud);
    board_enter(State::p2_rom);
}

// A command ended: the serial loader listens on for its next one.
void command_ended()
{
    rom2.in_command = false;
    rom2.data.clear();
    if (!rom2.flash_window)
        rom2.window_end = std::max(rom2.window_end, now() + serial_window);
}

void run(const std::vector<uint8_t> &image, int delay_ms)
{
    event("p2 run");
    line_pacing(opt.baud);
    if (opt.boot_to_chip)
        p2chip_run_image(image);
    else
        board_boot(delay_ms);
}

// '>': the chip measures the rate. Above its limit it hears garbage, which
// ends a command in progress, until a '>' at a rate it takes.
void measure()
{
    int64_t rate = line_rate();
    if (rate > opt.p2_max_baud) {
        if (rate != rom2.deaf_rate)
            event("p2 deaf baud %lld", static_cast<long long>(rate));
        rom2.deaf_rate = rate;
        if (rom2.in_command) {
            event("p2 aborted %s", command_name());
            command_ended();
        }
        p2_text_reset();
        rom2.locked = false;
        return;
    }
    rom2.deaf_rate = -1;
    rom2.locked = true;
    rom2.rate = rate;
    // Paced, the line runs at the rate the host set.
    if (opt.baud > 0 && rate > 0)
        line_pacing(rate);
}

void command_begun()
{
    rom2.in_command = true;
    event("p2 command %s baud %lld", command_name(), static_cast<long long>(rom2.rate));
    // A command that begins inside the flash window keeps the chip in the
    // serial loader.
    if (rom2.flash_window) {
        rom2.flash_window = false;
        rom2.window_end = rom2.reset_at + serial_window;
    }
}

void probe()
{
    Effect e = faults_for(Stage::probe, rom2.probes++);
    if (e.hangup)
        hangup();
    if (!e.silent) {
        std::string reply = e.wrong ? "\r\nProp_Vex " : "\r\nProp_Ver ";
        reply += e.letter != 0 ? e.letter : opt.p2_version;
        reply += "\r\n";
        send(reply, e.slow_ms ? now() + millis(e.slow_ms) : 0);
    }
    if (e.deaf) {
        event("deaf");
        line_deafen();
    }
    command_ended();
}

void fields_in()
{
    // INA and INB read 0: the pins that a mask names must be asked to be 0.
    bool ours = (p2_text_field(0) & p2_text_field(1)) == 0 &&
                (p2_text_field(2) & p2_text_field(3)) == 0;
    if (!ours) {
        event("p2 pins mismatch %s", command_name());
        p2_text_reset();
        command_ended();
        return;
    }
    switch (p2_text_command()) {
    case P2Command::chk:
        probe();
        break;
    case P2Command::clk:
        send('.');
        event("p2 clock %08X", static_cast<unsigned>(p2_text_field(4)));
        // The clock switches: what comes meanwhile is lost, and the rate
        // must be measured afresh.
        rom2.clock_until = now() + clock_switch;
        rom2.locked = false;
        command_ended();
        break;
    case P2Command::hex:
    case P2Command::txt:
        rom2.effect = faults_for(Stage::load, rom2.loads++);
        rom2.data.clear();
        break;
    }
}

// False when the command ended with it.
bool data_byte(uint8_t byte)
{
    if (rom2.data.empty()) {
        if (rom2.effect.hangup)
            hangup();
        if (rom2.effect.deaf) {
            event("deaf");
            line_deafen();
            return false;
        }
    }
    if (rom2.data.size() == data_limit) {
        event("p2 too long %s", command_name());
        p2_text_reset();
        command_ended();
        return false;
    }
    rom2.data.push_back(byte);
    return true;
}

void load_end(bool check)
{
    event("p2 loaded %zu", rom2.data.size());
    std::vector<uint8_t> ram = rom2.data;
    bool good = true;
    if (check) {
        uint32_t sum = long_sum(rom2.data.data(), rom2.data.size());
        good = sum == p2_check_sum;
        event("p2 check %s %08X", good ? "ok" : "bad", static_cast<unsigned>(sum));
        // The check long is the host's, not the image's.
        ram.resize((ram.size() + 3) / 4 * 4);
        ram.resize(ram.size() >= 4 ? ram.size() - 4 : 0);
    }
    record_ram(ram);
    Effect e = rom2.effect;
    command_ended();
    if (e.silent) {
        rom2.listening = false;  // silent until the next reset
        return;
    }
    bool accepted = good && !e.wrong;
    if (check)
        send(accepted ? '.' : '!', e.slow_ms ? now() + millis(e.slow_ms) : 0);
    if (accepted)
        run(ram, e.slow_ms);
}

} // namespace

void rom2_start()
{
    restart();
}

void rom2_reset()
{
    event("p2 reset");
    restart();
}

void rom2_hold()
{
    p2chip_stop();
    p2_text_reset();
    rom2.listening = false;
    rom2.in_command = false;
    board_enter(State::p2_rom);
}

void rom2_host_closed()
{
    if (board_state() != State::p2_rom || !rom2.in_command)
        return;
    event("host closed %s", command_name());
    p2_text_reset();
    drop_output();
    rom2.in_command = false;
    rom2.listening = false;
}

void rom2_byte(uint8_t byte)
{
    if (!rom2.listening)
        return;
    if (rom2.clock_until != 0) {
        if (now() < rom2.clock_until)
            return;
        rom2.clock_until = 0;
    }
    if (byte == '>')
        measure();
    if (!rom2.locked)
        return;
    P2Step step = p2_text_byte(byte);
    if (step.has_byte && !data_byte(step.byte))
        return;
    switch (step.token) {
    case P2Token::none:
    case P2Token::autobaud:
        break;
    case P2Token::command:
        command_begun();
        break;
    case P2Token::fields:
        fields_in();
        break;
    case P2Token::run:
    case P2Token::check:
        load_end(step.token == P2Token::check);
        break;
    case P2Token::aborted:
        event("p2 aborted %s", command_name());
        command_ended();
        break;
    case P2Token::monitor:
    case P2Token::forth:
        // Neither answers anything a loader knows, until the next reset.
        event(step.token == P2Token::monitor ? "p2 monitor" : "p2 forth");
        rom2.listening = false;
        break;
    }
}

bool rom2_resets(uint8_t byte)
{
    if (listen_modem_lines())
        return false;
    Matcher &m = rom2.matcher;
    if (byte == '>') {
        m = Matcher{0, 1, now()};
        return false;
    }
    if (m.spelled < 0)
        return false;
    if (byte == static_cast<uint8_t>(probe_name[m.spelled])) {
        m.length++;
        if (++m.spelled < probe_length)
            return false;
        m = Matcher{};
        return true;
    }
    if (m.spelled == 0 && p2_separator(byte)) {
        m.length++;
        return false;
    }
    m = Matcher{};
    return false;
}

void rom2_probe_reset()
{
    rom2_reset();
    measure();
    if (!rom2.locked)
        return;
    p2_text_begin(P2Command::chk);
    command_begun();
}

size_t rom2_pending(Nanos t)
{
    const Matcher &m = rom2.matcher;
    return m.length > 0 && t < m.since + pending_hold ? m.length : 0;
}

Nanos rom2_pending_until()
{
    return rom2.matcher.length > 0 ? rom2.matcher.since + pending_hold : 0;
}

Nanos rom2_wake()
{
    if (board_state() != State::p2_rom || !rom2.listening || p2_text_busy())
        return 0;
    return rom2.window_end;
}

void rom2_tick(Nanos t)
{
    if (board_state() != State::p2_rom || !rom2.listening || p2_text_busy() ||
        t < rom2.window_end)
        return;
    rom2.listening = false;
    if (rom2.flash_window) {
        event("p2 flash boot");
        line_pacing(opt.baud);
        if (!p2chip_has_flash()) {
            program_enter();
        } else if (!p2chip_flash_boot()) {
            // No good boot stage: the serial loader listens its 60 s.
            rom2.listening = true;
            rom2.flash_window = false;
            rom2.window_end = t + serial_window;
        }
    } else {
        event("p2 stopped");
    }
}

} // namespace sim
