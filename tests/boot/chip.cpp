#include "chip.h"

#include "serial/driver.h"
#include "serial/rs232.h"
#include "support/output_queue.h"

#include <cstdio>
#include <mutex>

#include <sys/ioctl.h>
#include <sys/types.h>

namespace {

std::mutex record_lock;
std::vector<Call> calls;
bool recording = false;
int ignored = -1;

void note(Call call)
{
    std::lock_guard<std::mutex> hold(record_lock);
    if (recording && call.fd != ignored)
        calls.push_back(std::move(call));
}

// The port's device calls, noted on their way to the system: each write, each
// ioctl (the modem lines, and TIOCOUTQ, which a modelled driver's output
// queue answers) and each wait for the output to leave.
ssize_t noted_write(int fd, const void *data, size_t count)
{
    auto when = std::chrono::steady_clock::now();
    ssize_t result = system_comport_driver.write(fd, data, count);
    output_queue::wrote(fd, static_cast<long>(result));
    note({Call::write, fd, count, 0, {}, when, static_cast<long>(result)});
    return result;
}

int noted_ioctl(int fd, unsigned long request, void *arg)
{
    auto when = std::chrono::steady_clock::now();
    if (output_queue::answer(fd, request, arg)) {
        note({Call::ioctl, fd, request, *static_cast<int *>(arg), {}, when, 0});
        return 0;
    }
    int bits = 0;
    if (arg != nullptr && (request == TIOCMBIS || request == TIOCMBIC))
        bits = *static_cast<int *>(arg);
    note({Call::ioctl, fd, request, bits, {}, when, 0});
    return system_comport_driver.ioctl(fd, request, arg);
}

int noted_drain(int fd)
{
    note({Call::drain, fd, 0, 0, {}, std::chrono::steady_clock::now(), 0});
    return system_comport_driver.tcdrain(fd);
}

const ComportDriver noting = [] {
    ComportDriver d = system_comport_driver;
    d.write = noted_write;
    d.ioctl = noted_ioctl;
    d.tcdrain = noted_drain;
    return d;
}();

// Every port of the tests is opened in front of it.
const bool installed = [] {
    SetComportDriver(&noting);
    return true;
}();

} // namespace

// The image file is read through the C library, not the port: its opens are
// noted at link time.
extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);

FILE *__wrap_fopen(const char *path, const char *mode)
{
    note({Call::fopen, -2, 0, 0, path, std::chrono::steady_clock::now(), 0});
    return __real_fopen(path, mode);
}

FILE *__wrap_fopen64(const char *path, const char *mode)
{
    note({Call::fopen, -2, 0, 0, path, std::chrono::steady_clock::now(), 0});
    return __real_fopen64(path, mode);
}
}

void start_recording(int ignored_fd)
{
    std::lock_guard<std::mutex> hold(record_lock);
    calls.clear();
    ignored = ignored_fd;
    recording = true;
}

void stop_recording()
{
    std::lock_guard<std::mutex> hold(record_lock);
    recording = false;
}

std::vector<Call> recorded_calls()
{
    std::lock_guard<std::mutex> hold(record_lock);
    return calls;
}

std::vector<unsigned long> write_sizes()
{
    std::vector<unsigned long> sizes;
    for (const Call &c : recorded_calls()) {
        if (c.kind == Call::write)
            sizes.push_back(c.what);
    }
    return sizes;
}

bool written_in_groups(const std::vector<unsigned long> &groups)
{
    size_t group = 0;
    unsigned long left = groups.empty() ? 0 : groups[0];
    for (const Call &c : recorded_calls()) {
        if (c.kind != Call::write || c.result <= 0)
            continue;
        // A write that begins a group asks for the whole group; one that
        // goes on with it, for the rest.
        if (group >= groups.size() || c.what != left ||
            static_cast<unsigned long>(c.result) > left)
            return false;
        left -= static_cast<unsigned long>(c.result);
        if (left == 0 && ++group < groups.size())
            left = groups[group];
    }
    return group == groups.size();
}

int sequence_bit(int i)
{
    // The chip's shift register: starts at 'P', feedback from bits 7, 5, 4, 1.
    unsigned reg = 'P';
    for (int k = 0; k < i; k++) {
        unsigned in = ((reg >> 7) ^ (reg >> 5) ^ (reg >> 4) ^ (reg >> 1)) & 1u;
        reg = ((reg << 1) | in) & 0xFFu;
    }
    return reg & 1;
}

static Bytes bit_bytes(int from, int count)
{
    Bytes out;
    for (int i = from; i < from + count; i++)
        out.push_back(sequence_bit(i) ? 0xFF : 0xFE);
    return out;
}

Bytes host_bits()
{
    return bit_bytes(0, 250);
}

Bytes chip_bits()
{
    return bit_bytes(250, 250);
}

Bytes version_bits(int version)
{
    Bytes out;
    for (int i = 0; i < 8; i++)
        out.push_back((version >> i) & 1 ? 0xFF : 0xFE);
    return out;
}

Bytes encoded(uint32_t value)
{
    // Each byte frames its data bits as 0, bit, 1 in bit times: 1 x 0 1 x 0 1 x
    // from the top, low bits first.
    Bytes out;
    for (int slot = 0; slot < 32; slot += 3) {
        unsigned char b = slot < 30 ? 0x92 : 0xF2;
        for (int j = 0; j < 3 && slot + j < 32; j++) {
            if (value >> (slot + j) & 1u)
                b |= static_cast<unsigned char>(1u << (3 * j));
        }
        out.push_back(b);
    }
    return out;
}

void ChipPortTest::TearDown()
{
    // Before the close: the queue models the port's driver.
    output_queue::stop();
}

void ChipPortTest::open_port(int timeout_ms)
{
    options.my_timeout = timeout_ms;
    ASSERT_EQ(PtyPort::open_port(options.my_timeout), 0);
    start_recording(pty.master);
}
