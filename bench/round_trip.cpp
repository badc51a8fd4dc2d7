// The line's own round trip, measured at start-up: a byte to boardsim, which
// echoes it, and back, less the two bytes' wire time. It is what every
// exchange costs on top of the floor on this machine, whatever the host:
// the pseudo-terminal hands the byte over and wakes the board, the board
// waits out the byte's arrival and its answer's departure on its clock, and
// the answer is handed back and wakes the host (over the network, the same
// through loopback TCP, the link's delay and ser2net where the case has
// them).
#include "bench/bench.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int samples = 200;
// The board falls idle between two samples, as it does between two pages.
constexpr long pause_ns = 2000000;

// The board's line as a host opens it: its pseudo-terminal raw, or a
// connection to its address (HOST:PORT after the scheme).
int open_line(const std::string &device, bool network)
{
    if (!network) {
        int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        if (fd < 0 || tcgetattr(fd, &raw) != 0)
            die("cannot open %s: %s", device.c_str(), std::strerror(errno));
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        return fd;
    }
    size_t colon = device.rfind(':');
    size_t host_start = device.find("://");
    if (colon == std::string::npos || host_start == std::string::npos)
        die("not an address: %s", device.c_str());
    std::string host = device.substr(host_start + 3, colon - host_start - 3);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(device.substr(colon + 1))));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        die("cannot connect to %s: %s", device.c_str(), std::strerror(errno));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct LineTrip {
    const Case *c; // the first case on that line
    double seconds;
};
std::vector<LineTrip> measured;

bool same_line(const Case &a, const Case &b)
{
    return a.baud == b.baud && a.net == b.net && a.net_delay_ms == b.net_delay_ms;
}

// The echo of a byte: a Telnet server (ser2net) may send its own requests
// first, which are read past.
bool echoed(int fd, char byte)
{
    for (int i = 0; i < 64; i++) {
        pollfd p{fd, POLLIN, 0};
        char got = 0;
        if (poll(&p, 1, 1000) != 1 || read(fd, &got, 1) != 1)
            return false;
        if (got == byte)
            return true;
    }
    return false;
}

double measure_on(const Case &c)
{
    std::string dir = out_dir + "/round-trip-" + std::to_string(c.baud);
    if (network(c))
        dir += std::string("-") + c.name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> options = {"--start", "program", "--echo", "--greeting", ""};
    std::vector<std::string> listen = listen_options(c);
    options.insert(options.end(), listen.begin(), listen.end());
    Board board = start_board(dir, c.baud, options);
    Server server = serve_board(c, board, dir);
    int fd = open_line(server.address, network(c));

    std::vector<int64_t> times;
    for (int i = 0; i < samples; i++) {
        timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        const char byte = 'a';
        int64_t start = now_ns();
        if (write(fd, &byte, 1) != 1)
            die("cannot write to the board: %s", std::strerror(errno));
        if (!echoed(fd, byte))
            die("the board did not echo a byte (%s)", server.address.c_str());
        times.push_back(now_ns() - start);
    }
    close(fd);
    end_server(server);
    Result ignored;
    stop_board(board, ignored);
    std::sort(times.begin(), times.end());
    double wire = 2 * byte_time(c.baud);
    return std::max(0.0, static_cast<double>(times[times.size() / 2]) / 1e9 - wire);
}

} // namespace

void measure_round_trip(const Case &c)
{
    if (c.kind != Kind::load || round_trip_s(c) >= 0)
        return;
    measured.push_back({&c, measure_on(c)});
}

double round_trip_s(const Case &c)
{
    for (const LineTrip &t : measured)
        if (same_line(*t.c, c))
            return t.seconds;
    return -1;
}

std::string round_trip_text()
{
    std::string text;
    for (const LineTrip &t : measured) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(static_cast<long>(t.seconds * 1e6 + 0.5)) + " us " + line_text(*t.c);
    }
    return text;
}

} // namespace bench
