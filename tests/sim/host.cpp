/*
 * Builds the byte streams a host sends to the board and the replies it expects, and carries them
 * over a serial port or a loopback socket. Longs are laid out first and then escaped, so address
 * and length fields get the same treatment as the data. The builders keep no state between calls;
 * Port and Connection each own a descriptor from constructor to destructor. connect_rom runs a
 * whole dialogue by itself, while the other frames are written and their answers read by the
 * caller.
 */
#include "tests/sim/host.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "support/wait.h"

Port::Port(const std::string &path)
{
    // O_NOCTTY keeps the board's terminal from becoming the test process's controlling terminal.
    fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    termios raw{};
    tcgetattr(fd, &raw);
    // The protocols use arbitrary byte values, so the terminal layer must not echo, translate CR
    // to NL or act on control characters.
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
}

Port::~Port()
{
    if (fd >= 0)
        close(fd);
}

void Port::write(const Bytes &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A full line is no error: wait up to 100 ms for room, then try again whatever poll said.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            throw std::runtime_error("write to the board failed");
        done += static_cast<size_t>(n);
    }
}

Bytes Port::read_n(size_t n, int timeout_ms)
{
    // Once a read has set `gone`, later reads return empty at once instead of waiting out the
    // timeout.
    return gone ? Bytes{} : read_bytes(fd, n, timeout_ms, &gone);
}

Bytes Port::read_quiet(int quiet_ms)
{
    return gone ? Bytes{} : read_until_quiet(fd, quiet_ms, &gone);
}

void Port::set_rate(speed_t speed)
{
    termios t{};
    // Starting from the current settings keeps the raw mode set by the constructor; only the two
    // speeds change.
    tcgetattr(fd, &t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        throw std::runtime_error("cannot set the rate");
}

size_t bytes_taken_before_full(Port &port, size_t most)
{
    int flags = fcntl(port.fd, F_GETFL);
    // Without O_NONBLOCK the write to a full line would block forever rather than fail and end the
    // count.
    fcntl(port.fd, F_SETFL, flags | O_NONBLOCK);
    Bytes block(4096, 0x55);
    size_t taken = 0;
    while (taken < most) {
        ssize_t n = ::write(port.fd, block.data(), block.size());
        if (n <= 0)
            break;
        taken += static_cast<size_t>(n);
    }
    fcntl(port.fd, F_SETFL, flags);
    return taken;
}

Connection::Connection(const std::string &address)
{
    size_t colon = address.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only the port after the last colon is used; the host part is ignored in favour of loopback.
    // A port that isn't a number makes stoi throw.
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        ADD_FAILURE() << "cannot connect to " << address;
}

Connection::~Connection()
{
    close(fd);
}

void Connection::write(const Bytes &bytes)
{
    // ASSERT_EQ leaves only this function, so after a short write the test is marked failed but
    // its caller carries on.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

Bytes Connection::read_n(size_t n, int timeout_ms)
{
    return read_bytes(fd, n, timeout_ms);
}

Bytes Connection::read_quiet(int quiet_ms)
{
    return read_until_quiet(fd, quiet_ms);
}

Bytes doubled(const Bytes &data)
{
    Bytes out;
    for (uint8_t b : data) {
        out.push_back(b);
        if (b == 0xFF)
            out.push_back(0xFF);
    }
    return out;
}

Bytes com_port(uint8_t command, const Bytes &value)
{
    Bytes out{0xFF, 250, 44, command};  // IAC SB COM-PORT-OPTION
    // Only the value is doubled, since an FF in it would read as IAC. A one-byte value without FF
    // makes a 7-byte command.
    Bytes v = doubled(value);
    out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), {0xFF, 240});  // IAC SE
    return out;
}

// Replays the register from its seed on each call, so any index can be asked for in any order.
// Bits 0 and 1 are 0 and 1: 0x50 has a low bit of 0 and feeds back 1, giving 0xA1.
int lfsr_bit(int index)
{
    unsigned reg = 0x50;
    int bit = 0;
    for (int i = 0; i <= index; i++) {
        bit = reg & 1;
        unsigned feedback = ((reg >> 7) ^ (reg >> 5) ^ (reg >> 4) ^ (reg >> 1)) & 1;
        reg = ((reg << 1) & 0xFF) | feedback;
    }
    return bit;
}

Bytes host_handshake()
{
    Bytes b{0xF9};
    for (int i = 0; i < 250; i++)
        b.push_back(static_cast<uint8_t>(0xFE | lfsr_bit(i)));
    return b;
}

Bytes expected_replies()
{
    Bytes b;
    // The replies continue the host's own sequence where host_handshake stops.
    for (int i = 250; i < 500; i++)
        b.push_back(static_cast<uint8_t>(0xFE | lfsr_bit(i)));
    return b;
}

// Gives 11 bytes: ten carry three bits each, lowest first, in bit positions 0, 3 and 6, and the
// last carries the top two. For 5 (binary 101) the first byte is 0x92 | 0x01 | 0x40 = 0xD3.
Bytes encode_long(uint32_t value)
{
    Bytes b;
    for (int k = 0; k < 10; k++) {
        uint32_t bits = value >> (3 * k);
        b.push_back(static_cast<uint8_t>(0x92 | (bits & 1) | ((bits >> 1) & 1) << 3 |
                                         ((bits >> 2) & 1) << 6));
    }
    uint32_t top = value >> 30;
    b.push_back(static_cast<uint8_t>(0xF2 | (top & 1) | ((top >> 1) & 1) << 3));
    return b;
}

Bytes download(uint32_t command, const std::string &image)
{
    Bytes b = encode_long(command);
    // The length counts longs, not bytes; one to three bytes left over at the end of the image are
    // not sent.
    Bytes length = encode_long(static_cast<uint32_t>(image.size() / 4));
    b.insert(b.end(), length.begin(), length.end());
    for (size_t i = 0; i + 4 <= image.size(); i += 4) {
        uint32_t v = 0;
        for (int j = 3; j >= 0; j--)
            v = v << 8 | static_cast<uint8_t>(image[i + static_cast<size_t>(j)]);
        Bytes l = encode_long(v);
        b.insert(b.end(), l.begin(), l.end());
    }
    return b;
}

int connect_rom(Port &port)
{
    port.write(host_handshake());
    // One F9 prompts each reply bit, so all 250 prompts go out before the replies are read.
    port.write(Bytes(250, 0xF9));
    if (port.read_n(250) != expected_replies())
        return -1;
    int version = 0;
    for (int i = 0; i < 8; i++) {
        port.write({0xF9});
        Bytes r = port.read_n(1);
        if (r.size() != 1)
            return -1;
        // Bits arrive lowest first: each enters at bit 7 and moves down. A first bit of 1 followed
        // by seven zeros ends as version 1.
        version = version >> 1 | (r[0] == 0xFF ? 0x80 : 0);
    }
    return version;
}

Bytes escaped(const Bytes &data)
{
    Bytes b;
    for (uint8_t c : data) {
        b.push_back(c);
        // The 00 marks the FF as data, which sets it apart from a sync_mark with a nonzero cpu.
        if (c == 0xFF)
            b.push_back(0x00);
    }
    return b;
}

Bytes sync_mark(int cpu)
{
    return {0xFF, static_cast<uint8_t>(cpu)};
}

static Bytes long_bytes(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes page_frame(int cpu, uint32_t address, const Bytes &page)
{
    // The cpu shares a long with the address, so the address must fit in 24 bits.
    Bytes raw = long_bytes(address | static_cast<uint32_t>(cpu) << 24);
    // Counts the page before escaping; FFs in it lengthen the frame but not this field.
    Bytes length = long_bytes(static_cast<uint32_t>(page.size()));
    raw.insert(raw.end(), length.begin(), length.end());
    raw.insert(raw.end(), page.begin(), page.end());
    return escaped(raw);
}

Bytes end_marker(int cpu)
{
    // Has a page_frame's header layout with a length of zero. For cpu 1 the escaped bytes start FE
    // FF 00 FF 00 01.
    Bytes raw = long_bytes(0xFFFFFE | static_cast<uint32_t>(cpu) << 24);
    Bytes zero = long_bytes(0);
    raw.insert(raw.end(), zero.begin(), zero.end());
    return escaped(raw);
}

Bytes page_reply(int cpu, uint8_t lrc)
{
    Bytes b = sync_mark(cpu);
    // The mark stays unescaped but the LRC does not, so the reply is 3 bytes, or 4 when the LRC is
    // FF.
    Bytes l = escaped({lrc});
    b.insert(b.end(), l.begin(), l.end());
    return b;
}

uint8_t lrc_of(const Bytes &page)
{
    uint8_t x = 0;
    for (uint8_t c : page)
        x ^= c;
    return x;
}

Bytes connect_page()
{
    Bytes p(512);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<uint8_t>(i);
    return p;
}

std::string bytes_text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes p2_probe()
{
    return text("> Prop_Chk 0 0 0 0\r");
}

Bytes p2_version(char letter)
{
    return text(std::string("\r\nProp_Ver ") + letter + "\r\n");
}

// Pads with zeros to whole longs, then appends the long that makes the sum of all of them
// 0x706F7250 modulo 2^32. Bytes 00 to 07 sum to 0x0A080604, so the check is 0x66676C4C, sent as 4C
// 6C 67 66.
Bytes with_check_long(const Bytes &image)
{
    Bytes data = image;
    data.resize((data.size() + 3) / 4 * 4, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size(); i += 4)
        sum += uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
               uint32_t{data[i + 3]} << 24;
    uint32_t check = 0x706F7250 - sum;
    for (int shift = 0; shift < 32; shift += 8)
        data.push_back(static_cast<uint8_t>(check >> shift));
    return data;
}

std::string base64(const Bytes &data)
{
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t group = uint32_t{data[i]} << 16;
        if (i + 1 < data.size())
            group |= uint32_t{data[i + 1]} << 8;
        if (i + 2 < data.size())
            group |= data[i + 2];
        // One byte left gives two digits and "==", two give three and "="; the absent bytes count
        // as zero bits.
        size_t chars = std::min<size_t>(data.size() - i, 3) + 1;
        for (size_t k = 0; k < 4; k++)
            out += k < chars ? digits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

Bytes p2_txt(const Bytes &data, char end)
{
    std::string command = "> Prop_Txt 0 0 0 0\r";
    std::string digits = base64(data);
    // 64 digits carry 48 bytes, so padding can appear only on the last data line.
    for (size_t i = 0; i < digits.size(); i += 64)
        command += "> " + digits.substr(i, 64) + "\r";
    command += "> ";
    command += end;
    return text(command);
}
