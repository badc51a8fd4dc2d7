// brimsel against boardsim's Propeller 2 running what its ROM took in the
// chip model (--after-boot run): our loader's real program measures the
// line, takes the image as raw bytes and starts it. The sizes and rates, the
// RC clocks a part may have, a program that greets on its own pins, the way
// back to the ROM's text, and a line that loses, doubles or damages a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "support/board.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/rows.h"
#include "support/text.h"
#include "tmux.h"

namespace {

// Under the sanitizers the chip model runs several times slower than the
// wall clock it has to keep, so our loader on it cannot answer within the
// host's waits: these loads are the optimised builds' to show.
#ifdef __SANITIZE_ADDRESS__
#define SKIP_WHERE_THE_CHIP_LAGS() \
    GTEST_SKIP() << "the chip model runs too slowly under the sanitizers to keep the wire's time"
#else
#define SKIP_WHERE_THE_CHIP_LAGS() static_cast<void>(0)
#endif

using Lines = std::vector<std::string>;

const char *const found = "Using Propeller 2 (version G) on port %P for download\n";
const std::string damaged = "Error: the Propeller 2 did not receive the image intact\n";
// Where the fault of a line falls: the bytes right after this mark in the
// image.
const std::string mark = "<here>";

// An image that, once started, stays in its first long (`jmp #$`), so that
// the hub RAM it leaves is the image; the rest is bytes of every value, and
// the mark halfway.
std::string make_image(const std::string &path, size_t size)
{
    std::string bytes(size, '\0');
    const unsigned char stay[] = {0xFC, 0xFF, 0x9F, 0xFD};
    for (size_t i = 0; i < size; i++)
        bytes[i] = i < 4 ? static_cast<char>(stay[i]) : static_cast<char>((i * 131 + i / 977) & 0xFF);
    if (size >= 4 + mark.size() + 8)
        bytes.replace(size / 2, mark.size(), mark);
    write_file(path, bytes);
    return path;
}

// hub.bin after a load of the image: the image from $00000, zeros after it.
testing::AssertionResult hub_holds(const std::string &hub, const std::string &image)
{
    if (hub.size() < image.size())
        return testing::AssertionFailure() << "hub.bin has " << hub.size() << " bytes";
    if (hub.compare(0, image.size(), image) != 0)
        return testing::AssertionFailure() << "hub RAM differs from the image";
    if (std::any_of(hub.begin() + static_cast<long>(image.size()), hub.end(),
                    [](char c) { return c != 0; }))
        return testing::AssertionFailure() << "hub RAM past the image is not cleared";
    return testing::AssertionSuccess();
}

// Our loader started the image: cog 0 restarted itself from hub $00000.
bool image_started(const Lines &events)
{
    return std::find(events.begin(), events.end(), "p2 cog 0 starts cog 0 at $00000 (PTRB $00000)") !=
           events.end();
}

struct SizeRow : NamedRow {
    size_t size;
    int rate;
    std::string rcfast = "24000000";
};

class Propeller2Fast : public testing::TestWithParam<SizeRow> {
  protected:
    TempDir files;
};

TEST_P(Propeller2Fast, TheChipHoldsTheImageAndRunsIt)
{
    SKIP_WHERE_THE_CHIP_LAGS();
    const SizeRow &row = GetParam();
    std::string image = make_image(files / "prog.bin", row.size);
    Board board({"--propeller", "2", "--after-boot", "run", "--p2-rcfast", row.rcfast});
    RunResult r = brimsel({"-p", board.path, image},
                          with_env({"BRIMSEL_CHIP=p2",
                                    "BRIMSEL_LOAD_BAUD=" + std::to_string(row.rate)}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, fill(found, board.path));
    board.stop();
    std::string padded = read_file(image);
    padded.resize((padded.size() + 3) / 4 * 4, '\0');
    EXPECT_TRUE(hub_holds(board.record("hub.bin"), padded));
    Lines events = board.events();
    EXPECT_TRUE(image_started(events));
    // One text, our loader's: the image went as raw bytes.
    EXPECT_EQ(lines_starting(events, "p2 command Prop_Txt").size(), 1u);
}

const SizeRow size_rows[] = {
    {{"a_long_at_115200"}, 4, 115200},
    {{"a_long_at_2000000"}, 4, 2000000},
    {{"a_long_at_3000000"}, 4, 3000000},
    {{"a_kilobyte_at_115200"}, 1024, 115200},
    {{"a_kilobyte_at_2000000"}, 1024, 2000000},
    {{"a_kilobyte_at_3000000"}, 1024, 3000000},
    {{"past_32_kb_at_115200"}, 32772, 115200},
    {{"past_32_kb_at_2000000"}, 32772, 2000000},
    {{"past_32_kb_at_3000000"}, 32772, 3000000},
    {{"256_kb_at_115200"}, 262144, 115200},
    {{"256_kb_at_2000000"}, 262144, 2000000},
    {{"256_kb_at_3000000"}, 262144, 3000000},
    {{"the_largest_at_115200"}, 507904, 115200},
    {{"the_largest_at_2000000"}, 507904, 2000000},
    {{"the_largest_at_3000000"}, 507904, 3000000},
    {{"an_odd_size"}, 1001, 3000000},
    // The RC clock differs from part to part: the loader measures it.
    {{"rcfast_20_mhz"}, 262144, 3000000, "20000000"},
    {{"rcfast_30_mhz"}, 262144, 3000000, "30000000"},
    {{"rcfast_20_mhz_at_2000000"}, 32772, 2000000, "20000000"},
    {{"rcfast_30_mhz_at_115200"}, 32772, 115200, "30000000"},
};
INSTANTIATE_TEST_SUITE_P(Sizes, Propeller2Fast, testing::ValuesIn(size_rows), row_name);

// A chip that cannot follow the rate (an RC clock far below any part's:
// under five clocks a bit at 3,000,000 and 2,000,000 Bd) does not answer
// there; the loader answers at -b, and the image is whole.
TEST(Propeller2FastRate, ASlowChipIsLoadedAtTheRateItCanFollow)
{
    TempDir files;
    std::string image = make_image(files / "prog.bin", 4096);
    Board board({"--propeller", "2", "--after-boot", "run", "--p2-rcfast", "8000000"});
    RunResult r = brimsel({"-d", "-p", board.path, image}, with_env({"BRIMSEL_CHIP=p2"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("our loader did not answer at 3000000 Bd\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("our loader did not answer at 2000000 Bd\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("our loader answered at 115200 Bd"), std::string::npos) << r.err;
    board.stop();
    EXPECT_TRUE(hub_holds(board.record("hub.bin"), read_file(image)));
    EXPECT_TRUE(image_started(board.events()));
}

// ---- a line that damages the image ----

enum class Damage { flip, drop, twice };

// A line of the test's own between brimsel and the board: a pseudo-terminal
// for brimsel, the board's device on the other side, the rate passed on as
// brimsel sets it, and the byte after the image's mark flipped, dropped or
// sent twice on its way to the board.
struct DamagingLine {
    Pty host;
    int board = -1;
    Damage damage;
    std::atomic<bool> done{false};
    std::thread thread;

    DamagingLine(const std::string &board_path, Damage d) : damage(d)
    {
        board = open(board_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        tcgetattr(board, &t);
        cfmakeraw(&t);
        tcsetattr(board, TCSANOW, &t);
        thread = std::thread([this] { run(); });
    }
    ~DamagingLine()
    {
        done = true;
        thread.join();
        close(board);
    }

    void follow_rate(speed_t &rate)
    {
        termios h{}, b{};
        tcgetattr(host.master, &h);
        if (cfgetospeed(&h) == rate)
            return;
        rate = cfgetospeed(&h);
        tcgetattr(board, &b);
        cfsetispeed(&b, rate);
        cfsetospeed(&b, rate);
        tcsetattr(board, TCSANOW, &b);
    }

    void run()
    {
        std::string seen; // the host's bytes up to the mark
        bool struck = false;
        speed_t rate = 0;
        while (!done) {
            follow_rate(rate);
            pollfd p[2] = {{host.master, POLLIN, 0}, {board, POLLIN, 0}};
            if (poll(p, 2, 1) <= 0)
                continue;
            char buf[4096];
            if (p[1].revents & POLLIN) {
                ssize_t n = read(board, buf, sizeof buf);
                if (n > 0)
                    std::ignore = write(host.master, buf, static_cast<size_t>(n));
            }
            if (!(p[0].revents & POLLIN))
                continue;
            ssize_t n = read(host.master, buf, sizeof buf);
            if (n <= 0)
                continue;
            follow_rate(rate);
            std::string out;
            for (ssize_t i = 0; i < n; i++) {
                char c = buf[i];
                if (!struck && seen.size() >= mark.size() &&
                    seen.compare(seen.size() - mark.size(), mark.size(), mark) == 0) {
                    struck = true;
                    if (damage == Damage::flip)
                        out += static_cast<char>(c ^ 0x10);
                    else if (damage == Damage::twice)
                        out += std::string(2, c);
                    continue;
                }
                if (!struck)
                    seen += c;
                out += c;
            }
            for (size_t at = 0; at < out.size();) {
                ssize_t w = write(board, out.data() + at, out.size() - at);
                if (w > 0)
                    at += static_cast<size_t>(w);
                else
                    poll(nullptr, 0, 1);
            }
        }
    }
};

struct DamageRow : NamedRow {
    Damage damage;
};

class Propeller2FastDamage : public testing::TestWithParam<DamageRow> {};

// Whatever the line did to one byte, the chip's CRC-32 is another than
// ours: status 1, and nothing is started.
TEST_P(Propeller2FastDamage, NothingStartsAndTheRunSaysSo)
{
    SKIP_WHERE_THE_CHIP_LAGS();
    TempDir files;
    std::string image = make_image(files / "prog.bin", 32772);
    Board board({"--propeller", "2", "--after-boot", "run"});
    DamagingLine line(board.path, GetParam().damage);
    RunResult r = brimsel({"-p", line.host.path, image}, with_env({"BRIMSEL_CHIP=p2"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fill(found, line.host.path) + damaged);
    board.stop();
    EXPECT_FALSE(image_started(board.events()));
}

const DamageRow damage_rows[] = {
    {{"a_flipped_bit"}, Damage::flip},
    {{"a_byte_lost"}, Damage::drop},
    {{"a_byte_twice"}, Damage::twice},
};
INSTANTIATE_TEST_SUITE_P(Lines, Propeller2FastDamage, testing::ValuesIn(damage_rows), row_name);

// A program of ours, assembled for this test, greets on the chip's own
// serial pins at -b once our loader has started it; the terminal shows it.
TEST(Propeller2FastProgram, ItsGreetingReachesTheTerminalAtB)
{
    SKIP_WHERE_THE_CHIP_LAGS();
    Tmux tmux;
    Board board({"--propeller", "2", "--after-boot", "run", "--p2-rcfast", "24000000"});
    tmux.start("env BRIMSEL_CHIP=p2 " + std::string(BRIMSEL_PATH) + " -i -b 115200 -p " +
               board.path + " " + GREETING_BIN);
    ASSERT_TRUE(tmux.wait_for("Hello from our program")) << tmux.screen();
    tmux.keys({"C-d"});
    EXPECT_EQ(tmux.wait_status(), 0);
    board.stop();
    EXPECT_TRUE(image_started(board.events()));
    tmux.kill_if_running();
}

} // namespace
