#pragma once
// The host's side of the board's protocols, written from the wire formats
// alone, so the tests check boardsim against bytes rather than against
// either program's code.
#include <cstdint>
#include <string>
#include <vector>

#include <termios.h>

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
    // The line's rate, as a host sets its port.
    void set_rate(speed_t speed);
};

// Bytes the host writes to a board that has stopped reading pile up: a
// non-blocking writer soon finds the line full. How many it took, at most
// `most`.
size_t bytes_taken_before_full(Port &port, size_t most);

// A host's end of boardsim's listener: the address it printed, connected.
struct Connection {
    int fd = -1;
    explicit Connection(const std::string &address);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    void write(const Bytes &bytes);
    Bytes read_n(size_t n, int timeout_ms = 3000);
    Bytes read_quiet(int quiet_ms = 150);
};
// Telnet's data (every FF doubled) and a COM-PORT-OPTION command.
Bytes doubled(const Bytes &data);
Bytes com_port(uint8_t command, const Bytes &value);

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
Bytes text(const std::string &s);        // a string's bytes

// A Propeller 2's ROM: its probe and the answer, an image with its check
// long, and the data of a Prop_Txt in base64 lines that each begin with
// "> ", as the facts of the protocol have it.
Bytes p2_probe();                        // "> Prop_Chk 0 0 0 0" CR
Bytes p2_version(char letter = 'G');     // CR LF "Prop_Ver " letter CR LF
Bytes with_check_long(const Bytes &image);
std::string base64(const Bytes &data);   // standard, with '=' padding
Bytes p2_txt(const Bytes &data, char end = '?');
