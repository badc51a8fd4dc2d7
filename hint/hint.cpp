// The hints' texts and the choice among them; hint/facts.cpp looks up what
// they say about the machine.
#include "hint/hint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include <strings.h>
#include <unistd.h>

#include "hint/facts.h"

namespace {

// Doubles as the test in hint_no_response for a timeout that cannot grow, so it has to follow the
// limit of the -t option.
constexpr int longest_timeout_ms = 10000; // what -t takes at most
constexpr int shortest_suggested_timeout_ms = 1000;
constexpr size_t name_room = 256;
constexpr size_t list_room = 2048;

// The kinds of failed open that call for different advice. hint_open_failed picks its text by them
// and hint_search_failed counts by them; both switches name each value and have no default, so a
// new value needs a case in both.
enum class Refusal {
    none, missing, permission, busy, not_a_port, rate, unreachable, server_busy, turned_away, other
};

// What a failed open means to the user.
Refusal refusal(OpenFailure f)
{
    // The step is looked at before the error because one errno means different things at different
    // steps: EBUSY from the device is a program on this machine, EBUSY from a server that turned
    // the connection away is somebody else's connection.
    switch (f.step) {
    case OpenStep::none:
        return Refusal::none;
    case OpenStep::device:
        // ENOENT is a name that is not there; ENODEV and ENXIO come from a node that exists with
        // no device behind it. For the user all three mean that the board is not there.
        if (f.error == ENOENT || f.error == ENODEV || f.error == ENXIO)
            return Refusal::missing;
        if (f.error == EACCES || f.error == EPERM)
            return Refusal::permission;
        // A terminal program that asked for exclusive use (TIOCEXCL).
        if (f.error == EBUSY)
            return Refusal::busy;
        return Refusal::other;
    case OpenStep::lock:
        // EWOULDBLOCK says that somebody else holds the lock. Another error at this step says
        // nothing about a second program, so it must not lead to the busy hint.
        return f.error == EWOULDBLOCK ? Refusal::busy : Refusal::other;
    case OpenStep::read_settings:
        // ENOTTY is the answer to terminal calls on something that is not a terminal, such as a
        // plain file or another kind of device.
        return f.error == ENOTTY ? Refusal::not_a_port : Refusal::other;
    case OpenStep::rate:
        return Refusal::rate;
    case OpenStep::connect:
        // The errno is not sorted here: hint_unreachable gets it and tells the cases apart.
        return Refusal::unreachable;
    case OpenStep::turned_away:
        return f.error == EBUSY ? Refusal::server_busy : Refusal::turned_away;
    default:
        return Refusal::other;
    }
}

void hint_present_ports(const Report &report)
{
    char list[list_room];
    if (present_serial_ports(list, sizeof list) > 0)
        say(report, "Hint: serial ports present: %s\n", list);
    else
        say(report, "Hint: no USB serial port is present (nothing in /dev/serial/by-id, "
                    "no /dev/ttyUSB* or /dev/ttyACM*); dmesg tells what a board just "
                    "plugged in became.\n");
}

// Who owns the device and what the user can do about it.
void hint_permission(const Report &report, const char *port_name)
{
    char group[name_room], user[name_room];
    unsigned gid = 0;
    bool group_may = false;
    if (!owning_group(port_name, group, sizeof group, &gid, &group_may)) {
        say(report, "Hint: you may not open %s: ls -lL %s shows who may.\n", port_name,
            port_name);
        return;
    }
    // Joining a group that may not read and write the device would not help,
    // nor would joining root's.
    if (!group_may || gid == 0) {
        say(report,
            "Hint: %s is not open to a group you could join (ls -lL %s shows its owner "
            "and mode); serial ports usually belong to group dialout.\n",
            port_name, port_name);
        return;
    }
    user_name(user, sizeof user);
    switch (membership(gid)) {
    case Membership::not_member:
        say(report, "Hint: %s belongs to group %s, and you (%s) are not in it.\n",
            port_name, group, user);
        say(report,
            "Hint: sudo usermod -aG %s %s, then log out and in again; id -nG shows the "
            "groups in force.\n",
            group, user);
        break;
    case Membership::not_yet:
        say(report,
            "Hint: %s belongs to group %s; you (%s) are in it, but not yet in this "
            "session.\n",
            port_name, group, user);
        say(report, "Hint: log out and in again; id -nG shows the groups in force.\n");
        break;
    case Membership::in_force:
        say(report, "Hint: you are in group %s, which owns %s, yet may not open it: "
                    "ls -lL %s shows its mode.\n",
            group, port_name, port_name);
        break;
    }
}

void hint_modem_manager(const Report &report)
{
    say(report, "Hint: ModemManager probes new serial ports for modems: sudo systemctl "
                "stop ModemManager where no modem is used.\n");
}

void hint_busy(const Report &report, const char *port_name)
{
    char holders[list_room];
    bool modem_manager = false;
    if (device_holders(port_name, holders, sizeof holders, &modem_manager) > 0)
        say(report, "Hint: another program holds %s: it is open in %s.\n", port_name,
            holders);
    else
        say(report,
            "Hint: another program holds %s: fuser -v %s names it (a terminal program, "
            "another brimsel, ModemManager).\n",
            port_name, port_name);
    if (modem_manager || holders[0] == '\0')
        hint_modem_manager(report);
}

// The rates a port opens at, which are the ones -b can give.
void hint_rates(const Report &report)
{
    std::string list;
    std::span<const ComportRate> rates = ComportRates();
    for (size_t i = 0; i < rates.size(); i++)
        list += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") +
                std::to_string(rates[i].rate);
    say(report, "Hint: a port opens only at one of these rates, for -b: %s.\n",
        list.c_str());
}

// A network server that turned the connection away: who can help.
void hint_server_busy(const Report &report, const char *port_name)
{
    say(report,
        "Hint: another connection has the port behind %s: ser2net lets one connection "
        "at a time use a port, as the lock of a local port refuses a second run.\n",
        port_name);
    say(report, "Hint: ask whoever runs that server, or holds that port, to end their "
                "run (ss -tn on the server's machine shows who is connected); then run "
                "brimsel again.\n");
}

// A name that looks like a network address of a kind brimsel does not take
// (tcp://, telnet://, rfc2217:/ with one slash): it was opened as a device.
bool network_like(const char *name)
{
    // "://" anywhere catches schemes brimsel does not take. The two prefixes, compared without
    // regard to case, catch its own schemes with slashes left out: "rfc2217:/host:2000" holds no
    // "://" but matches the first 8 characters. A path such as /dev/ttyUSB0 matches none of the
    // three.
    return std::strstr(name, "://") != nullptr || strncasecmp(name, "rfc2217:", 8) == 0 ||
           strncasecmp(name, "socket:", 7) == 0;
}

// A network port: what its reason means for the server at the far end.
void hint_unreachable(const Report &report, const char *port_name, int error)
{
    if (error == 0)
        say(report, "Hint: this machine does not know the host of %s: check the name, "
                    "or give its IP address.\n",
            port_name);
    else if (error == EINVAL)
        say(report, "Hint: a network port is rfc2217://HOST:PORT or socket://HOST:PORT, "
                    "an IPv6 address in brackets ([::1]).\n");
    else
        say(report, "Hint: nothing serves %s: is ser2net (or the bridge) running on that "
                    "machine, on that TCP port, and does a firewall let it through?\n",
            port_name);
}

} // namespace

bool hints_on()
{
    // Standard error is asked because the hints go there: sending standard output to a file leaves
    // them on. The answer is not kept, so each call sees the stream as it is at that moment.
    return isatty(STDERR_FILENO) == 1;
}

void hint_open_failed(const Report &report, const char *port_name, OpenFailure failure)
{
    if (!hints_on())
        return;
    switch (refusal(failure)) {
    case Refusal::missing:
        if (network_like(port_name)) {
            say(report,
                "Hint: %s is no network port brimsel knows, so it was opened as a "
                "device: brimsel takes rfc2217://HOST:PORT (RFC 2217, ser2net's "
                "telnet(rfc2217) accepter) and socket://HOST:PORT (bytes as they are).\n",
                port_name);
            break;
        }
        say(report, "Hint: there is no device at %s: is the board plugged in?\n",
            port_name);
        hint_present_ports(report);
        break;
    case Refusal::permission:
        hint_permission(report, port_name);
        break;
    case Refusal::busy:
        hint_busy(report, port_name);
        break;
    case Refusal::not_a_port:
        say(report,
            "Hint: %s is not a serial port (it takes no line settings): name the "
            "board's device, such as /dev/ttyUSB0.\n",
            port_name);
        break;
    case Refusal::rate:
        hint_rates(report);
        break;
    case Refusal::unreachable:
        hint_unreachable(report, port_name, failure.error);
        break;
    case Refusal::server_busy:
        hint_server_busy(report, port_name);
        break;
    case Refusal::turned_away:
        say(report, "Hint: the server of %s took the connection and turned it away, in "
                    "the words quoted: ask whoever runs that server.\n",
            port_name);
        break;
    case Refusal::none:
    case Refusal::other:
        break;
    }
}

void hint_search_failed(const Report &report, const PortsTried &tried, bool loader)
{
    if (!hints_on())
        return;
    int opened = tried.opened, refused = 0, missing = 0, busy = 0, other = 0;
    const char *first_refused = nullptr;
    // A rate no port takes fails every open alike: the rate is what to change.
    if (!tried.failed.empty() && refusal(tried.failed.front().failure) == Refusal::rate) {
        hint_rates(report);
        return;
    }
    for (const FailedOpen &port : tried.failed) {
        switch (refusal(port.failure)) {
        case Refusal::none:
            opened++;
            break;
        case Refusal::permission:
            if (refused++ == 0)
                first_refused = port.port_name.c_str();
            break;
        case Refusal::missing:
            missing++;
            break;
        case Refusal::busy:
            busy++;
            break;
        case Refusal::not_a_port:
        case Refusal::rate:
        case Refusal::unreachable:
        case Refusal::server_busy:
        case Refusal::turned_away:
        case Refusal::other:
            other++;
            break;
        }
    }
    if (opened > 0) {
        if (loader)
            say(report,
                "Hint: %d of the ports tried opened, but no secondary loader answered "
                "on any: -d shows each port tried.\n",
                opened);
        else
            say(report,
                "Hint: %d of the ports tried opened, but no Propeller answered the reset "
                "on any: name the board's port with -p; -d shows each port tried.\n",
                opened);
    } else if (refused > 0 && busy == 0 && other == 0) {
        say(report,
            "Hint: no port opened: every port that exists refused access (permission "
            "denied), %s first.\n",
            first_refused);
        hint_permission(report, first_refused);
    } else if (refused == 0 && busy == 0 && other == 0) {
        say(report, "Hint: none of the ports tried exists.\n");
        hint_present_ports(report);
    } else {
        say(report,
            "Hint: no port opened: %d refused access, %d were held by another program, "
            "%d do not exist, %d failed otherwise; -d shows each port tried and why.\n",
            refused, busy, missing, other);
    }
}

void hint_no_chip(const Report &report, const char *port_name, const char *line_name)
{
    if (!hints_on())
        return;
    // A program that takes no lock shares the port and reads the replies.
    char holders[list_room];
    bool modem_manager = false;
    if (device_holders(port_name, holders, sizeof holders, &modem_manager) > 0) {
        say(report,
            "Hint: nothing answered the reset on %s, and it is open in %s too: that "
            "program reads what the board sends, the replies too.\n",
            port_name, holders);
        say(report, "Hint: close it (or stop it) and run brimsel again.\n");
        if (modem_manager)
            hint_modem_manager(report);
        return;
    }
    say(report,
        "Hint: nothing answered the reset on %s: is the board powered, and its reset "
        "wired to %s? -u 50, -r 500 or -z change the reset's timing.\n",
        port_name, line_name);
    say(report, "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line "
                "(man brimsel, ENVIRONMENT).\n");
}

void hint_chips_asked(const Report &report, const char *port_name, const ChipsAsked &asked)
{
    if (!hints_on() || !asked.p2)
        return;
    const char *where = port_name != nullptr ? port_name : "each port that opened";
    if (asked.p1)
        say(report,
            "Hint: both chips were looked for on %s: no Propeller 1 answered its "
            "handshake, and no Propeller 2 its Prop_Chk (BRIMSEL_CHIP=p1 or p2 looks "
            "for one only).\n",
            where);
    else
        say(report,
            "Hint: a Propeller 2 alone was looked for on %s (BRIMSEL_CHIP=p2), and "
            "none answered its Prop_Chk.\n",
            where);
    if (asked.p2_silent)
        say(report,
            "Hint: a Propeller 2 that sends nothing may not be listening: its boot pins "
            "decide. No pull resistor on P59 to P61: 60 s after a reset; a pull-up on "
            "P61 (flash fitted): 100 ms; P61 up and P59 down: never.\n");
}

void hint_no_response(const Report &report, const char *port_name, AnswerStage stage,
                      int timeout_ms)
{
    if (!hints_on())
        return;
    switch (stage) {
    case AnswerStage::image:
        say(report,
            "Hint: the chip on %s did not acknowledge the image within -t %d ms after "
            "its last byte left.\n",
            port_name, timeout_ms);
        break;
    case AnswerStage::programming:
        say(report,
            "Hint: the chip on %s took the image but did not report the EEPROM "
            "programmed.\n",
            port_name);
        break;
    case AnswerStage::verifying:
        say(report,
            "Hint: the chip on %s programmed the EEPROM but did not report it "
            "verified.\n",
            port_name);
        break;
    }
    if (timeout_ms >= longest_timeout_ms) {
        say(report, "Hint: -t is at its longest: check the cable and the board's "
                    "power.\n");
        return;
    }
    int longer = timeout_ms < shortest_suggested_timeout_ms / 2 ? shortest_suggested_timeout_ms
                                                                : 2 * timeout_ms;
    if (longer > longest_timeout_ms)
        longer = longest_timeout_ms;
    say(report,
        "Hint: a slow or buffered line (a USB adapter, a pseudo-terminal) wants a longer "
        "-t, such as -t %d.\n",
        longer);
}

void hint_not_a_number(const Report &report, char letter, const char *text, bool taken,
                       int value)
{
    if (!hints_on())
        return;
    if (taken)
        say(report, "Hint: -%c takes a whole number: of \"%s\" only %d was taken.\n",
            letter, text, value);
    else
        say(report, "Hint: -%c takes a whole number, and \"%s\" is none: -%c stays %d.\n",
            letter, text, letter, value);
}

void hint_unknown_switch(const Report &report, const char *arg)
{
    if (!hints_on())
        return;
    if (std::strncmp(arg, "--", 2) == 0)
        say(report, "Hint: brimsel has no long options: brimsel -h lists the options, "
                    "brimsel -v shows the version.\n");
    else
        say(report, "Hint: brimsel -h lists the options.\n");
}
