// The network lines a case runs on: boardsim's listener on loopback, with
// the link's delay, or a real ser2net in front of the board's
// pseudo-terminal.
#include "bench/bench.h"
#include "harness/loopback.h"
#include "harness/ser2net.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace bench {

bool network(const Case &c)
{
    return c.net != Net::none;
}

bool can_run(const Case &c, std::string &why)
{
    if (c.net == Net::ser2net && ser2net_path().empty()) {
        why = "ser2net is not installed";
        return false;
    }
    return true;
}

std::vector<std::string> listen_options(const Case &c)
{
    std::vector<std::string> options;
    if (c.net == Net::rfc2217)
        options = {"--listen", "rfc2217:127.0.0.1:0"};
    else if (c.net == Net::socket)
        options = {"--listen", "tcp:127.0.0.1:0"};
    if (c.net_delay_ms > 0)
        options.insert(options.end(), {"--net-delay", std::to_string(c.net_delay_ms)});
    return options;
}

Server serve_board(const Case &c, const Board &b, const std::string &dir)
{
    Server s;
    if (c.net != Net::ser2net) {
        s.address = b.device;
        return s;
    }
    // ser2net as it comes: the accepter with Nagle's algorithm on.
    int port = 0;
    int fd = bind_loopback(-1, &port);
    if (fd < 0)
        die("cannot bind to 127.0.0.1: %s", std::strerror(errno));
    close(fd);
    std::ofstream(dir + "/ser2net.yaml")
        << "connection: &board\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << port
        << "\n  connector: serialdev," << b.device << ",115200n81,local\n";
    Spawn spawn_ser2net;
    spawn_ser2net.argv = {ser2net_path(), "-n", "-u", "-c", dir + "/ser2net.yaml", "-P",
                          dir + "/ser2net.pid"};
    spawn_ser2net.err = dir + "/ser2net.err";
    s.pid = spawn(spawn_ser2net);
    int64_t deadline = now_ns() + INT64_C(10000000000);
    while (!listening_on_loopback(port)) {
        if (now_ns() > deadline)
            die("ser2net did not listen: %s", read_file(spawn_ser2net.err).c_str());
        timespec pause{0, 20000000};
        nanosleep(&pause, nullptr);
    }
    s.address = "rfc2217://127.0.0.1:" + std::to_string(port);
    return s;
}

void end_server(Server &s)
{
    if (s.pid > 0)
        end_process(s.pid, SIGTERM);
    s.pid = -1;
}

std::string line_text(const Case &c)
{
    std::string text = c.baud > 0 ? "at " + std::to_string(c.baud) + " Bd" : "unpaced";
    switch (c.net) {
    case Net::none:
        break;
    case Net::rfc2217:
        text += " over RFC 2217 on loopback";
        break;
    case Net::socket:
        text += " over socket:// on loopback";
        break;
    case Net::ser2net:
        text += " through ser2net on loopback";
        break;
    }
    if (c.net_delay_ms > 0)
        text += ", " + std::to_string(c.net_delay_ms) + " ms each way";
    return text;
}

int network_exchanges(const Case &c)
{
    // The open's negotiation (the options and the line settings go in one
    // send) and the connection's first purge, which is waited for so that
    // the host learns whether the server answers purges. The reset's
    // SET-CONTROL and every later purge go without a wait; socket:// has
    // none of them.
    return c.net == Net::rfc2217 || c.net == Net::ser2net ? 2 : 0;
}

} // namespace bench
