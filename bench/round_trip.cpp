// The line's own round trip, measured at start-up: a byte to boardsim, which
// echoes it, and back, less the two bytes' wire time. It is what every
// exchange costs on top of the floor on this machine, whatever the host:
// the pseudo-terminal hands the byte over and wakes the board, the board
// waits out the byte's arrival and its answer's departure on its clock, and
// the answer is handed back and wakes the host (over the network, the same
// through loopback TCP).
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
// connection to the address its listener printed (HOST:PORT after the
// scheme).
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
    int baud;
    bool network;
    double seconds;
};
std::vector<LineTrip> measured;

double measure_round_trip(int baud, bool network)
{
    std::string dir = out_dir + "/round-trip-" + std::to_string(baud) + (network ? "-rfc2217" : "");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> options = {"--start", "program", "--echo", "--greeting", ""};
    if (network)
        options.insert(options.end(), {"--listen", "rfc2217:127.0.0.1:0"});
    Board board = start_board(dir, baud, options);
    int fd = open_line(board.device, network);

    std::vector<int64_t> times;
    for (int i = 0; i < samples; i++) {
        timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        const char byte = 'a';
        int64_t start = now_ns();
        if (write(fd, &byte, 1) != 1)
            die("cannot write to the board: %s", std::strerror(errno));
        pollfd p{fd, POLLIN, 0};
        char echo = 0;
        if (poll(&p, 1, 1000) != 1 || read(fd, &echo, 1) != 1 || echo != byte)
            die("the board did not echo a byte (%s)", board.device.c_str());
        times.push_back(now_ns() - start);
    }
    close(fd);
    Result ignored;
    stop_board(board, ignored);
    std::sort(times.begin(), times.end());
    double wire = 2 * byte_time(baud);
    return std::max(0.0, static_cast<double>(times[times.size() / 2]) / 1e9 - wire);
}

} // namespace

void measure_round_trip(const Case &c)
{
    if (c.kind != Kind::load || round_trip_s(c) >= 0)
        return;
    measured.push_back({c.baud, c.rfc2217, measure_round_trip(c.baud, c.rfc2217)});
}

double round_trip_s(const Case &c)
{
    for (const LineTrip &t : measured)
        if (t.baud == c.baud && t.network == c.rfc2217)
            return t.seconds;
    return -1;
}

std::string round_trip_text()
{
    std::string text;
    for (const LineTrip &t : measured) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(static_cast<long>(t.seconds * 1e6 + 0.5)) + " us ";
        text += t.baud > 0 ? "at " + std::to_string(t.baud) + " Bd" : "unpaced";
        if (t.network)
            text += " over RFC 2217 on loopback";
    }
    return text;
}

} // namespace bench
