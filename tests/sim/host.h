#pragma once
// The host's side of the board's protocols, written from the wire formats
// alone, so the tests check boardsim against bytes rather than against
// either program's code.
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The device end as a host sees it: a raw serial port.
struct Port {
    int fd = -1;
    explicit Port(const std::string &path);
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;
    void write(const Bytes &bytes);
    // Exactly n bytes, or fewer when timeout_ms passes first.
    Bytes read_n(size_t n, int timeout_ms = 3000);
    // Everything that arrives until quiet_ms pass without a byte; read()
    // giving end of file or an error sets `gone`.
    Bytes read_quiet(int quiet_ms = 150);
    bool gone = false;
};

// ROM boot loader: handshake bits 0..499, the host's 250 bytes (after one
// prompt), and longs three bits to a byte.
int lfsr_bit(int index);
Bytes host_handshake();                // F9 and the 250 host bits
Bytes expected_replies();              // bits 250..499 as FE/FF
Bytes encode_long(uint32_t value);
Bytes download(uint32_t command, const std::string &image);
// Runs the handshake and the version read on a board in ROM state; returns
// the version, or -1 when a reply was missing or wrong.
int connect_rom(Port &port);

// Secondary loader packets.
Bytes escaped(const Bytes &data);
Bytes sync_mark(int cpu);
Bytes page_frame(int cpu, uint32_t address, const Bytes &page);
Bytes end_marker(int cpu);
Bytes page_reply(int cpu, uint8_t lrc);
uint8_t lrc_of(const Bytes &page);
Bytes connect_page();                  // byte i = i % 256

std::string bytes_text(const Bytes &b);  // as a string, for comparing with files
