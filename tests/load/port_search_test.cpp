// The port search of the boot and of the follow-on files: which ports it
// opens and hands to the caller's try, what it closes, what it keeps for the
// hints, on pseudo-terminals named as the last two entries of the table.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "load/port_search.h"
#include "serial/rs232.h"
#include "support/pty_port.h"
#include "support/rows.h"

namespace {

constexpr int other_port = test_port - 1; // the entry that slot 1 names
const std::string missing = "/nonexistent/ttyPROP";

struct Search : testing::Test {
    Pty pty;
    NamedPort named{pty.path};
    std::vector<int> offered; // the ports the try was given, in order

    void TearDown() override
    {
        CloseComport(other_port);
        CloseComport(test_port);
    }
    static void name_other(const std::string &path)
    {
        ASSERT_EQ(SetComportName(path.c_str(), 1), other_port + 1);
    }
    static PortSearch from(int first, int held = -1)
    {
        PortSearch search;
        search.first = first;
        search.held = held;
        search.baudrate = 115200;
        search.timeout = 100;
        return search;
    }
    // A try that takes the port `wanted` (-1: none), and notes every port
    // it was given, each of them open at that moment.
    PortTry take(int wanted)
    {
        return [this, wanted](int port) {
            offered.push_back(port);
            EXPECT_TRUE(ComportIsOpen(port)) << port;
            return port == wanted;
        };
    }
};

} // namespace

TEST_F(Search, KeepsEachFailedOpenAndClosesWhatTheTryTurnsDown)
{
    name_other(missing);
    PortsTried tried;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::optional<int> found = search_ports(from(other_port), take(-1), tried);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "") << "-d alone says what is tried";
    EXPECT_EQ(out, "") << "the reasons only with -d";
    EXPECT_FALSE(found);
    EXPECT_EQ(offered, std::vector<int>{test_port});
    EXPECT_FALSE(ComportIsOpen(test_port)) << "turned down, closed";
    EXPECT_EQ(tried.opened, 1);
    ASSERT_EQ(tried.failed.size(), 1u);
    EXPECT_EQ(tried.failed[0].port_name, missing);
    EXPECT_EQ(tried.failed[0].failure.step, OpenStep::device);
    EXPECT_EQ(tried.failed[0].failure.error, ENOENT);
}

TEST_F(Search, EndsOnThePortTheTryTakesAndLeavesItOpen)
{
    Pty other;
    name_other(other.path);
    PortsTried tried;
    std::optional<int> found = search_ports(from(other_port), take(other_port), tried);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, other_port);
    EXPECT_EQ(offered, std::vector<int>{other_port}) << "no port after it is opened";
    EXPECT_TRUE(ComportIsOpen(other_port));
    EXPECT_FALSE(ComportIsOpen(test_port));
    EXPECT_EQ(tried.opened, 1);
    EXPECT_TRUE(tried.failed.empty());
}

// The terminal's port, open from the first download, is tried as it is: a
// second open would fail on our own lock, and a close would move its lines.
TEST_F(Search, TriesTheHeldPortWithoutOpeningOrClosingIt)
{
    name_other(missing);
    ASSERT_EQ(OpenComport(test_port, 115200, 100, 0), 0);
    PortsTried tried;
    std::optional<int> found = search_ports(from(other_port, test_port), take(-1), tried);
    EXPECT_FALSE(found);
    EXPECT_EQ(offered, std::vector<int>{test_port});
    EXPECT_TRUE(ComportIsOpen(test_port)) << "held: not closed";
    EXPECT_EQ(tried.opened, 1);
    EXPECT_EQ(tried.failed.size(), 1u);
}

// With -d each port tried is named, and the open says how it went.
TEST_F(Search, DiagnosticsNameEachPortTried)
{
    name_other(missing);
    PortSearch search = from(other_port);
    search.report.diagnose = 1;
    PortsTried tried;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::ignore = search_ports(search, take(-1), tried);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    // The ports by their index, as -d always named them.
    EXPECT_EQ(err, "Trying " + missing + " ... error 1 opening port 20\nTrying " + pty.path +
                       " ... opened port 21\n");
    EXPECT_EQ(out, "unable to open comport : No such file or directory\n");
}

namespace {

struct Network : NamedRow {
    const char *address;
};
const Network network[] = {{{"Rfc2217"}, "rfc2217://127.0.0.1:9"},
                           {{"Socket"}, "socket://127.0.0.1:9"}};

struct NetworkPortSearch : Search, testing::WithParamInterface<Network> {};

} // namespace

// A board on a network port is one the user names with -p: the search
// neither connects to it nor counts it.
TEST_P(NetworkPortSearch, PassesItOver)
{
    name_other(GetParam().address);
    PortsTried tried;
    std::optional<int> found = search_ports(from(other_port), take(-1), tried);
    EXPECT_FALSE(found);
    EXPECT_EQ(offered, std::vector<int>{test_port});
    EXPECT_EQ(tried.opened, 1);
    EXPECT_TRUE(tried.failed.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, NetworkPortSearch, testing::ValuesIn(network), row_name);

// The search starts where it is told and never wraps round.
TEST_F(Search, StartsAtItsFirstPort)
{
    name_other(missing);
    PortsTried tried;
    std::ignore = search_ports(from(test_port), take(-1), tried);
    EXPECT_EQ(offered, std::vector<int>{test_port});
    EXPECT_TRUE(tried.failed.empty()) << "the entry below the start is not tried";
}
