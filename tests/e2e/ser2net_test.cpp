// brimsel through a real RFC 2217 server: ser2net in front of boardsim's
// pseudo-terminal, on the loopback address, with a configuration of the
// test's own in a temporary folder, ended by its pid. Where ser2net is not
// installed, the tests say so and are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness/ser2net.h"
#include "support/board.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/rows.h"

namespace {

using Lines = std::vector<std::string>;

// A configuration of the README's section on boards on another machine, as
// written there: its first, or a later one. A block in a list item is
// indented as its fence is; the lines come without that indentation.
std::string readme_configuration(int which = 0)
{
    std::string readme = read_file(BRIMSEL_SOURCE_DIR "/README.md");
    size_t section = readme.find("\n## Boards on another machine\n");
    if (section == std::string::npos)
        return "";
    size_t section_end = readme.find("\n## ", section + 1);
    size_t fence = section;
    for (int i = 0; i <= which; i++) {
        fence = readme.find("```yaml\n", i == 0 ? fence : fence + 1);
        if (fence == std::string::npos || fence > section_end)
            return "";
    }
    size_t indent = fence - (readme.rfind('\n', fence) + 1);
    std::string config;
    std::istringstream lines(readme.substr(fence + 8));
    for (std::string line; std::getline(lines, line) && line.find("```") == std::string::npos;)
        config += line.substr(std::min({indent, line.find_first_not_of(' '), line.size()})) + "\n";
    return config;
}

// A configuration made to serve this test's board on loopback only: each
// accepter's port becomes 127.0.0.1 with the port given, in order, and each
// device the board's.
std::string on_loopback(std::string config, const std::string &device, std::vector<int> ports)
{
    std::string out;
    std::istringstream lines(config);
    size_t next = 0;
    for (std::string line; std::getline(lines, line);) {
        size_t tcp = line.find("tcp,");
        if (line.find("accepter:") != std::string::npos && tcp != std::string::npos &&
            next < ports.size())
            line = line.substr(0, tcp) + "tcp,127.0.0.1," + std::to_string(ports[next++]);
        size_t dev = line.find("serialdev,");
        if (line.find("connector:") != std::string::npos && dev != std::string::npos) {
            size_t comma = line.find(',', dev + 10);
            line = line.substr(0, dev + 10) + device + line.substr(comma);
        }
        out += line + "\n";
    }
    return out;
}

const char plain_configuration[] =
    "connection: &board-rfc2217\n"
    "  accepter: telnet(rfc2217),tcp,7000\n"
    "  connector: serialdev,/dev/null,115200n81,local\n"
    "connection: &board-raw\n"
    "  accepter: tcp,7001\n"
    "  connector: serialdev,/dev/null,115200n81,local\n";

// The same, where a second run that connects pushes the first off.
const char kicking_configuration[] =
    "connection: &board-rfc2217\n"
    "  accepter: telnet(rfc2217),tcp,7000\n"
    "  connector: serialdev,/dev/null,115200n81,local\n"
    "  options:\n"
    "    kickolduser: true\n"
    "connection: &board-raw\n"
    "  accepter: tcp,7001\n"
    "  connector: serialdev,/dev/null,115200n81,local\n"
    "  options:\n"
    "    kickolduser: true\n";

// ser2net serving the board's device on two ports, RFC 2217 and raw TCP, or
// on RFC 2217 alone for a configuration with one accepter.
struct Ser2net {
    TempDir dir;
    int rfc2217_port = free_loopback_port(), raw_port = free_loopback_port();
    bool serves_raw = true;
    Background *process = nullptr;

    explicit Ser2net(const std::string &device, const std::string &config = plain_configuration)
    {
        serves_raw = config.find("accepter:") != config.rfind("accepter:");
        std::ofstream(dir / "ser2net.yaml") << on_loopback(config, device, {rfc2217_port, raw_port});
        process = new Background({ser2net_path(), "-n", "-u", "-c", dir / "ser2net.yaml", "-P",
                                  dir / "ser2net.pid"});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!up() && std::chrono::steady_clock::now() < deadline && process->wait(0) == -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Ser2net()
    {
        process->signal(SIGTERM);
        process->wait(5000);
        delete process;
    }
    bool up() const
    {
        return listening_on_loopback(rfc2217_port) &&
               (!serves_raw || listening_on_loopback(raw_port));
    }
    std::string rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_port); }
    std::string raw() const { return "socket://127.0.0.1:" + std::to_string(raw_port); }
};

class ThroughSer2net : public testing::Test {
  protected:
    void SetUp() override
    {
        if (ser2net_path().empty())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
    }
    TempDir files;
    std::string image = make_image(files / "prog.binary", 2048);
    std::string app = make_program(files / "app.binary", 6000);
};

struct Accepter : NamedRow {
    bool rfc2217; // else raw TCP
};
const Accepter accepters[] = {{{"Rfc2217"}, true}, {{"RawTcp"}, false}};

struct ThroughEachAccepter : ThroughSer2net, testing::WithParamInterface<Accepter> {};

TEST_P(ThroughEachAccepter, ImageAndProgramLoad)
{
    Board board;
    Ser2net server(board.path);
    ASSERT_TRUE(server.up()) << server.process->err();
    std::string port = GetParam().rfc2217 ? server.rfc2217() : server.raw();
    RunResult r = brimsel({"-p", port, image, app}, with_timeout(30000));
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "Using Propeller (version 1) on port " + port +
                         " for first download\nUsing Secondary Loader on port " + port +
                         " for subsequent download\n");
    EXPECT_EQ(r.out, "");
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, image, app));
}

INSTANTIATE_TEST_SUITE_P(Ser2net, ThroughEachAccepter, testing::ValuesIn(accepters), row_name);

TEST_F(ThroughSer2net, EepromLoadAndPagesOfFF)
{
    std::string ff(1024, '\xFF');
    ff[512] = '\x00';
    write_file(files / "ff.binary", ff);
    Board board;
    Ser2net server(board.path);
    ASSERT_TRUE(server.up()) << server.process->err();
    RunResult r = brimsel({"-e", "-p", server.rfc2217(), image, files / "ff.binary"},
                          with_timeout(30000));
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    board.stop();
    EXPECT_EQ(board.record("eeprom.bin").substr(0, 2048), read_file(image));
    EXPECT_EQ(lines_starting(board.events(), "ack"),
              (Lines{"ack image FE", "ack program FE", "ack verify FE"}));
    EXPECT_EQ(board.record("pages.bin"), ff);
}

// The README's configuration, made to listen on loopback and to serve the
// simulated board, loads over both of its ports.
TEST_F(ThroughSer2net, TheReadmeConfigurationWorks)
{
    std::string config = readme_configuration();
    ASSERT_NE(config.find("telnet(rfc2217)"), std::string::npos) << config;
    Board board;
    Ser2net server(board.path, config);
    ASSERT_TRUE(server.up()) << server.process->err() << read_file(server.dir / "ser2net.yaml");
    for (const std::string &port : {server.rfc2217(), server.raw()}) {
        RunResult r = brimsel({"-p", port, image, app}, with_timeout(30000));
        EXPECT_EQ(r.status, 0) << port << "\n" << r.err << r.out;
    }
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "end"), (Lines{"end 1", "end 1"}));
}

// The README's loopback-only configuration, as written there, loads over RFC
// 2217.
TEST_F(ThroughSer2net, TheReadmeLoopbackConfigurationWorks)
{
    std::string config = readme_configuration(1);
    ASSERT_NE(config.find("accepter: telnet(rfc2217),tcp,127.0.0.1,"), std::string::npos) << config;
    Board board;
    Ser2net server(board.path, config);
    ASSERT_TRUE(server.up()) << server.process->err() << read_file(server.dir / "ser2net.yaml");
    RunResult r = brimsel({"-p", server.rfc2217(), image, app}, with_timeout(30000));
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "end"), (Lines{"end 1"}));
}

// While a run is connected through the README's configuration, a second run
// on either of its ports is turned away: its open fails in the server's
// words, and the first run's load goes on to its end. (-w holds the first
// run, connected, until ENTER.)
TEST_F(ThroughSer2net, TheReadmeConfigurationTurnsASecondRunAway)
{
    Board board;
    Ser2net server(board.path, readme_configuration());
    ASSERT_TRUE(server.up()) << server.process->err() << read_file(server.dir / "ser2net.yaml");
    RunOptions held;
    held.keep_input_open = true;
    Background first({BRIMSEL_PATH, "-w", "-p", server.rfc2217(), image, app}, held);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (first.err().find("press ENTER to proceed") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && first.wait(0) == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(first.err().find("press ENTER to proceed"), std::string::npos) << first.err();
    const std::pair<std::string, std::string> refusals[] = {
        {server.rfc2217(), "Port already in use"}, {server.raw(), "Port's device already in use"}};
    for (const auto &[port, words] : refusals) {
        SCOPED_TRACE(port);
        RunResult second = brimsel({"-p", port, image, app}, with_timeout(30000));
        EXPECT_EQ(second.status, 1) << second.err << second.out;
        EXPECT_EQ(second.out, "unable to connect to " + port + " : the port is busy on the server (\"" +
                                  words + "\")\n");
        EXPECT_EQ(second.err, "Error: Unable to initialize Propeller - check connections\n");
    }
    ASSERT_TRUE(first.send_input("\n"));
    EXPECT_EQ(first.wait(30000), 0) << first.err();
    board.stop();
    Lines events = board.events();
    EXPECT_EQ(lines_starting(events, "handshake"), (Lines{"handshake ok"}));
    EXPECT_EQ(lines_starting(events, "page"), plain_page_lines(app));
    EXPECT_EQ(lines_starting(events, "end"), (Lines{"end 1"}));
}

// ser2net in front of a pseudo-terminal takes the line settings but cannot
// move a modem line there: -d says so, and the load goes on.
TEST_F(ThroughSer2net, DiagnosticsSayWhatTheServerDidNotConfirm)
{
    Board board;
    Ser2net server(board.path);
    ASSERT_TRUE(server.up()) << server.process->err();
    RunResult r = brimsel({"-d", "-p", server.rfc2217(), image}, with_timeout(30000));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *settled : {"BINARY", "SUPPRESS-GO-AHEAD", "COM-PORT-OPTION", "baud rate",
                                "data bits", "parity", "stop bit", "PURGE-DATA"})
        EXPECT_EQ(r.err.find(settled), std::string::npos) << settled << "\n" << r.err;
    EXPECT_NE(r.err.find(server.rfc2217() + ": "), std::string::npos) << r.err;
}

// ser2net ended in the middle of the pages: the run ends with the lost
// connection, nothing is reported as loaded.
TEST_F(ThroughSer2net, AServerThatDiesMidLoadEndsTheRun)
{
    Board board({"--fault", "page=0x200:slow=2000"});
    Ser2net server(board.path);
    ASSERT_TRUE(server.up()) << server.process->err();
    Background load({BRIMSEL_PATH, "-p", server.rfc2217(), image, app});
    ASSERT_TRUE(board.wait_for_event("fault page", 10000));
    server.process->signal(SIGTERM);
    int status = load.wait(30000);
    EXPECT_EQ(status, 1);
    EXPECT_NE(load.err().find("\nError: lost connection to port " + server.rfc2217() + "\n"),
              std::string::npos)
        << load.err();
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "end").empty());
}

// ser2net ends the connection while the image still crosses the line, as
// far as the host can tell: at 19200 Bd its wire time is most of a minute,
// which a host that waits it out, and the write bound after it, spends
// before it says anything. Ended while the board reads as fast as it comes,
// ser2net closes the connection; killed while a board at 115200 Bd holds it
// back, with our bytes unread, it resets it; with kickolduser a second run
// pushes the first off. Each is a lost connection at once.
struct Ending : NamedRow {
    std::vector<std::string> board;
    int signal; // 0: a second run comes
    const char *config;
};
const Ending endings[] = {
    {{"Closed"}, {}, SIGTERM, plain_configuration},
    {{"Reset"}, {"--baud", "115200"}, SIGKILL, plain_configuration},
    {{"PushedOff"}, {}, 0, kicking_configuration},
};

struct EndedDuringTheImage : ThroughSer2net,
                             testing::WithParamInterface<std::tuple<Ending, Accepter>> {};

TEST_P(EndedDuringTheImage, IsALostConnectionAtOnce)
{
    const auto &[ending, accepter] = GetParam();
    std::string big = make_image(files / "big.binary", 32768);
    Board board(ending.board);
    Ser2net server(board.path, ending.config);
    ASSERT_TRUE(server.up()) << server.process->err();
    std::string port = accepter.rfc2217 ? server.rfc2217() : server.raw();
    Background load({BRIMSEL_PATH, "-b", "19200", "-t", "10000", "-p", port, big});
    ASSERT_TRUE(board.wait_for_event("length 8192", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::unique_ptr<Background> second;
    if (ending.signal != 0)
        server.process->signal(ending.signal);
    else
        second = std::make_unique<Background>(
            std::vector<std::string>{BRIMSEL_PATH, "-p", port, image});
    EXPECT_EQ(load.wait(15000), 1) << "still running after the connection ended";
    EXPECT_TRUE(load.err().ends_with("\nError: lost connection to port " + port + "\n"))
        << load.err();
    if (second)
        second->wait(30000);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, EndedDuringTheImage,
                         testing::Combine(testing::ValuesIn(endings), testing::ValuesIn(accepters)),
                         pair_name);

// A local run on the device that ser2net serves to a connection: the board
// is not reset under the network's load, and ser2net is named.
TEST_F(ThroughSer2net, ALocalRunLeavesTheDeviceItServesAlone)
{
    Board board;
    Ser2net server(board.path);
    ASSERT_TRUE(server.up()) << server.process->err();
    // A client connected: ser2net opens the device for it.
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(server.raw_port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_TRUE(holds_device(server.process->pid, board.path));
    RunResult r = brimsel({"-p", board.path, image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: port " + board.path + " is open in ser2net (pid " +
                         std::to_string(server.process->pid) +
                         "): a reset would disturb it; BRIMSEL_SHARED_PORT=1 shares it\n");
    close(client);
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "reset").empty());
}

} // namespace
