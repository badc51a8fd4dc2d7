// Reset, LFSR handshake and version read of the Propeller's ROM boot loader,
// and its three-bits-per-byte long encoding.
#include "boot/encoding.h"
#include "boot/propeller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

#include "common/clock.h"
#include "port/reset_line.h"
#include "serial/rs232.h"

namespace {

constexpr int host_bits = 250;
constexpr int chip_bits = 250;
constexpr LfsrBits lfsr = lfsr_sequence();
constexpr int version_bits = 8;
// The chip's replies still due when the version's prompts go: an adapter's
// packet (64 bytes; 62 of them data on an FTDI chip).
constexpr int version_ahead = 64;

// The 11 wire bytes of one long: three data bits a byte in positions 0, 3
// and 6, the rest fixed so that every data bit sits between a 0 and a 1.
void encode_long(uint32_t value, unsigned char out[11])
{
    for (int k = 0; k < 10; k++) {
        uint32_t bits = value >> (3 * k);
        out[k] = static_cast<unsigned char>(0x92 | (bits & 1) | ((bits & 2) << 2) |
                                            ((bits & 4) << 4));
    }
    uint32_t top = value >> 30;
    out[10] = static_cast<unsigned char>(0xF2 | (top & 1) | ((top & 2) << 2));
}

// Reads until a bit byte (0xFE or 0xFF) arrives or max_attempts reads have
// been made; a time-out counts as a read. The last byte read; nothing when
// the last read timed out.
[[nodiscard]] std::optional<int> read_chip_bit(int port, int max_attempts)
{
    int attempts = max_attempts > 0 ? max_attempts : 1;
    int got = -1;
    for (int i = 0; i < attempts; i++) {
        got = ReceiveByte(port);
        if (got == 0xFE || got == 0xFF)
            break;
    }
    if (got < 0)
        return std::nullopt;
    return got;
}

// The bytes ahead of the chip's first reply: the reset's prompt, the host's
// bits and the first prompt. The chip cannot answer before they are in, and
// on a slow line that is longer than a read wait; the write returned as soon
// as the system took them, not when they left.
constexpr int first_reply_after = 1 + host_bits + 1;

// How long a Propeller 1 on a local line takes to show its first bit once
// the bytes ahead of it are across: the chip answers each prompt as it
// comes, and a USB adapter passes the replies on at the latest when its
// packet of them is full (62 bytes of data on an FTDI chip), sooner where
// its latency timer (16 ms by default, 1 ms with low latency) runs out
// first; and a margin for the adapter's and the driver's delivery (a host
// that wakes late still finds the byte). A network port has a round trip
// of its own, which only the read wait covers.
constexpr int reply_packet = 62;
constexpr int local_margin_ms = 5;

// The first bit's wait, and whether it is shorter than a read wait.
struct FirstBitWait {
    int ms = 0;
    bool quick = false;
};

[[nodiscard]] FirstBitWait first_bit_wait(int port, const BootOptions &options)
{
    int read_wait_ms = ComportReadTimeout(port);
    if (read_wait_ms <= 0)
        return {}; // reads do not wait (-t below 100): neither does this one
    int answer_ms = read_wait_ms;
    if (options.quick_look && !ComportIsNetwork(port))
        answer_ms = std::min(
            read_wait_ms,
            static_cast<int>(wire_ms(reply_packet, options.my_baudrate)) + local_margin_ms);
    return {static_cast<int>(wire_ms(first_reply_after, options.my_baudrate)) + answer_ms,
            answer_ms < read_wait_ms};
}

// The chip's first bit: where nothing at all comes within its wait, no
// Propeller 1 is there (a Propeller 2, or no chip), and the handshake ends
// without the further reads; a line that brings anything, stray or late
// bytes, gets them all.
[[nodiscard]] std::optional<int> read_first_chip_bit(int port, const BootOptions &options,
                                                     bool *cut_short)
{
    FirstBitWait wait = first_bit_wait(port, options);
    unsigned char byte = 0;
    std::optional<int> count = ReceiveWithin(port, &byte, 1, wait.ms);
    if (!count)
        return std::nullopt;
    if (*count == 0) {
        *cut_short = wait.quick;
        return std::nullopt;
    }
    if (byte == 0xFE || byte == 0xFF || options.max_attempts <= 1)
        return byte;
    return read_chip_bit(port, options.max_attempts - 1);
}

// True when the chip's bit matches (or diagnose lists the mismatch and goes
// on), false when the handshake has failed.
[[nodiscard]] bool check_chip_bit(int index, std::optional<int> got, const Report &report)
{
    if (!got) {
        if (report.diagnose)
            say(report, "Error: no lfsr data received\n");
        return false;
    }
    int expected = lfsr[static_cast<size_t>(index)] | 0xFE;
    if (*got != expected) {
        if (!report.diagnose)
            return false;
        say(report, "Error: lfsr data incorrect at %d - received %d (expected %d)\n", index,
            *got, expected);
    }
    return true;
}

// One read, its progress note and its check.
[[nodiscard]] bool take_chip_bit(int port, int index, bool noisy, const BootOptions &options,
                                 bool *cut_short)
{
    std::optional<int> got = index == host_bits ? read_first_chip_bit(port, options, cut_short)
                                                : read_chip_bit(port, options.max_attempts);
    if (noisy && got)
        say(options.report, "LFSR read\n");
    return check_chip_bit(index, got, options.report);
}

// The version's eight prompts, a byte each as ever. A prompt that did not go
// shows as the bit that does not come.
void ask_version(int port)
{
    for (int i = 0; i < version_bits; i++)
        std::ignore = SendByte(port, prompt_byte);
}

// All prompts of a block go out at once, then the replies are collected.
[[nodiscard]] bool check_new_style(int port, const BootOptions &options, bool *cut_short)
{
    unsigned char prompts[prompt_block];
    std::memset(prompts, prompt_byte, sizeof prompts);
    int next = host_bits;
    int remaining = chip_bits;
    while (remaining > 0) {
        int block = remaining < prompt_block ? remaining : prompt_block;
        if (SendBuf(port, prompts, block) <= 0)
            return false;
        if (options.report.diagnose > 2)
            say(options.report, "reading LFSR\n");
        for (int i = 0; i < block; i++, next++) {
            // A USB adapter passes the chip's replies on in packets, and
            // holds a last short one back for its latency timer (16 ms by
            // default). The version's prompts go while the handshake's last
            // packet is still due, so that their answers join it instead of
            // waiting a timer of their own. Should the handshake fail in its
            // last bits, the chip has had prompts that no one reads: the next
            // attempt resets it.
            if (host_bits + chip_bits - next == version_ahead)
                ask_version(port);
            if (!take_chip_bit(port, next, options.report.diagnose > 2, options, cut_short))
                return false;
        }
        remaining -= block;
    }
    return true;
}

// One prompt and one reply per bit: slower, for chips or adapters that lose
// replies to a burst of prompts.
[[nodiscard]] bool check_old_style(int port, const BootOptions &options, bool *cut_short)
{
    for (int i = host_bits; i < host_bits + chip_bits; i++) {
        if (SendByte(port, prompt_byte) != 1)
            return false;
        if (options.report.diagnose > 1)
            say(options.report, "reading LFSR\n");
        if (!take_chip_bit(port, i, options.report.diagnose > 1, options, cut_short))
            return false;
    }
    return true;
}

} // namespace

int prop_connect(int port, const BootOptions &options, bool *cut_short)
{
    bool ignored = false;
    if (cut_short == nullptr)
        cut_short = &ignored;
    *cut_short = false;
    // The boot loader listens for the host for a short while once the reset
    // is over; the first byte must fall inside that window.
    reset_chip(port, options.report, options.reset, boot_window_ms);

    if (SendByte(port, prompt_byte) != 1)
        return -1;
    ClearInput(port);

    // Each bit as a byte of its own: 0xFE for a 0, 0xFF for a 1.
    unsigned char bits[host_bits];
    for (size_t i = 0; i < host_bits; i++)
        bits[i] = static_cast<unsigned char>(lfsr[i] | 0xFE);
    if (SendBuf(port, bits, host_bits) <= 0)
        return -1;

    if (!(options.lfsr_chunking ? check_new_style(port, options, cut_short)
                                : check_old_style(port, options, cut_short)))
        return -1;

    // Eight bits, least significant first. With the chip's bits prompted in
    // blocks the version's prompts have gone with the handshake's last ones:
    // one wait for the chip's answers instead of eight.
    bool asked = options.lfsr_chunking != 0;
    int version = 0;
    for (int i = 0; i < version_bits; i++) {
        if (!asked)
            std::ignore = SendByte(port, prompt_byte); // as in ask_version
        version >>= 1;
        int got = ReceiveByte(port);
        if (got < 0) {
            if (options.report.verbose)
                say(options.report, "Error: no version received\n");
            return -1;
        }
        if (got == 0xFF)
            version |= 0x80;
    }
    return version;
}

void writeLong(int port, uint32_t value)
{
    unsigned char bytes[11];
    encode_long(value, bytes);
    // Not looked at: a long that did not go shows as a missing or wrong
    // acknowledgement.
    for (unsigned char b : bytes)
        std::ignore = SendByte(port, b);
}

void writeMultipleLongs(int port, const uint32_t *longs, int count)
{
    // Written as large blocks: a write a long would make a network packet of
    // 11 bytes each, with 40 or more of headers. The bytes are the same.
    constexpr int block_longs = 256;
    unsigned char bytes[block_longs * 11];
    for (int done = 0; done < count;) {
        int n = count - done < block_longs ? count - done : block_longs;
        for (int i = 0; i < n; i++)
            encode_long(longs[done + i], bytes + 11 * i);
        std::ignore = SendBuf(port, bytes, 11 * n); // as in writeLong
        done += n;
    }
}
