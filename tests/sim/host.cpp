#include "tests/sim/host.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "support/wait.h"

Port::Port(const std::string &path)
{
    fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    termios raw{};
    tcgetattr(fd, &raw);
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
    return gone ? Bytes{} : read_bytes(fd, n, timeout_ms, &gone);
}

Bytes Port::read_quiet(int quiet_ms)
{
    return gone ? Bytes{} : read_until_quiet(fd, quiet_ms, &gone);
}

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
    for (int i = 250; i < 500; i++)
        b.push_back(static_cast<uint8_t>(0xFE | lfsr_bit(i)));
    return b;
}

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
    port.write(Bytes(250, 0xF9));
    if (port.read_n(250) != expected_replies())
        return -1;
    int version = 0;
    for (int i = 0; i < 8; i++) {
        port.write({0xF9});
        Bytes r = port.read_n(1);
        if (r.size() != 1)
            return -1;
        version = version >> 1 | (r[0] == 0xFF ? 0x80 : 0);
    }
    return version;
}

Bytes escaped(const Bytes &data)
{
    Bytes b;
    for (uint8_t c : data) {
        b.push_back(c);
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
    Bytes raw = long_bytes(address | static_cast<uint32_t>(cpu) << 24);
    Bytes length = long_bytes(static_cast<uint32_t>(page.size()));
    raw.insert(raw.end(), length.begin(), length.end());
    raw.insert(raw.end(), page.begin(), page.end());
    return escaped(raw);
}

Bytes end_marker(int cpu)
{
    Bytes raw = long_bytes(0xFFFFFE | static_cast<uint32_t>(cpu) << 24);
    Bytes zero = long_bytes(0);
    raw.insert(raw.end(), zero.begin(), zero.end());
    return escaped(raw);
}

Bytes page_reply(int cpu, uint8_t lrc)
{
    Bytes b = sync_mark(cpu);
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
