#pragma once
// The chip's end of the boot loader link for the tests: its view of the
// handshake sequence and of the long encoding, written again here so that a
// mistake in the loader cannot hide behind a shared one, and a record of the
// system calls the loader made.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/propeller.h"
#include "support/pty_port.h"

using Bytes = std::vector<unsigned char>;

// A port whose other end, a pseudo-terminal, the test plays as the chip,
// and the options the test hands the loader (the defaults unless it says).
struct ChipPortTest : testing::Test, PtyPort {
    BootOptions options;

    void TearDown() override;
    // Opens the port at 115200 with the given read time-out and starts
    // recording the loader's system calls on it.
    void open_port(int timeout_ms = 250);
};

// Bit i (0..499) of the handshake sequence.
int sequence_bit(int i);
// The 250 bytes the host sends (0xFE/0xFF for bits 0..249).
Bytes host_bits();
// The 250 replies the chip gives for bits 250..499.
Bytes chip_bits();
// The eight version bits, least significant first.
Bytes version_bits(int version);
// The 11 wire bytes of one long.
Bytes encoded(uint32_t value);

// What the loader asked of the system, in order.
struct Call {
    enum Kind { write, ioctl, fopen, drain } kind;
    int fd;
    unsigned long what; // write: the byte count; ioctl: the request
    int bits;           // ioctl: the modem-line bits, or the bytes TIOCOUTQ reported
    std::string path;   // fopen: the path
    std::chrono::steady_clock::time_point when;
    long result;        // write: the bytes written, or -1
};
// Starts a fresh record; calls on the given descriptor (the test's own end)
// are left out.
void start_recording(int ignored_fd);
void stop_recording();
std::vector<Call> recorded_calls();
// The sizes of the recorded writes.
std::vector<unsigned long> write_sizes();
// Whether the bytes written went out in these groups: each group in writes of
// its own, one write unless the line was full and the rest of it followed.
bool written_in_groups(const std::vector<unsigned long> &groups);

// One thing the chip does: wait, then send some bytes.
struct Step {
    int pause_ms = 0;
    Bytes bytes;
};
