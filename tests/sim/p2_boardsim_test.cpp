// boardsim as a Propeller 2, played from the host's side with command
// streams written by hand from the ROM's protocol, so that any loader that
// speaks it loads here, not only ours.
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <termios.h>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "tests/sim/host.h"

namespace {

// What came back: the bytes expected and anything that follows closely, or
// nothing within a quiet spell where nothing is expected.
template <typename Line>
Bytes answer(Line &line, size_t expected)
{
    // A count of zero cannot go through read_n, which would have nothing to wait for; the 150 ms
    // quiet spell is what shows that the board stayed silent.
    if (expected == 0)
        return line.read_quiet(150);
    // read_n gives fewer bytes when its three seconds run out, so a missing reply shows up as a
    // failed comparison in the caller and not as a hang.
    Bytes got = line.read_n(expected);
    // Surplus bytes are kept and appended, so a reply that is right but followed by extra output
    // within 50 ms fails the caller's comparison too.
    Bytes more = line.read_quiet(50);
    got.insert(got.end(), more.begin(), more.end());
    return got;
}

// Puts several frames into one buffer so that a single write sends them back to back; the flash
// window test needs that to get a probe in right behind the reset.
Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// As little-endian longs these are 03020100 and 07060504, which add up to 0A080604. The check long
// is what brings the sum to 706F7250: 706F7250 - 0A080604 = 66676C4C, sent low byte first as 4C 6C
// 67 66. Eight bytes and the check long make the 12 in "p2 loaded 12".
const Bytes eight{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
// Five longs, so 24 bytes with the check long and 32 base64 characters without padding. The first
// three bytes, FB F7 23, encode as "+/cj", which puts both of base64's non-alphanumeric characters
// through the decoder.
const Bytes twenty{0xFB, 0xF7, 0x23, 0xF6, 0xFD, 0xFB, 0x23, 0xF6, 0x25, 0x26,
                   0x80, 0xFF, 0x1F, 0x80, 0x66, 0xFD, 0xF0, 0xFF, 0x9F, 0xFD};
// The load of `eight` with its check long written out in hex. It begins with its own '>', so it
// can be sent wherever the ROM is listening, with no probe before it.
const char hex_eight[] = "> Prop_Hex 0 0 0 0 00 01 02 03 04 05 06 07 4C 6C 67 66 ?";

// One write and what must come back for it. An empty reply means that silence is expected, which
// answer() checks by waiting out its quiet spell.
struct Exchange {
    std::string send;
    std::string reply;
};

struct StreamCase : NamedRow {
    // Added after "--propeller 2", which each row gets from the test.
    std::vector<std::string> options;
    std::vector<Exchange> exchanges;
    Bytes ram;                        // ram.bin afterwards (empty: none written)
    // A row names just the events it is about; an empty list checks nothing here.
    std::vector<std::string> events;  // in this order
};

// The exchanges of a row run on one board, so a later one shows the state the earlier one left. In
// "refused" the second byte is 01 instead of 00, wait for it in the sum: 706F7251, one too many,
// so the answer is '!', yet ram.bin still holds the eight bytes that arrived. In
// "pins_that_are_not_ours" the four fields act as two pairs of mask and expected value: 1 1 and
// 80000000 80000000 get silence, while FFFFFFFF 0 twice is answered.
const StreamCase stream_cases[] = {
    {{"probe"}, {}, {{"> Prop_Chk 0 0 0 0\r", "\r\nProp_Ver G\r\n"}}, {},
     {"p2 reset", "p2 command Prop_Chk baud 38400"}},
    {{"letter"}, {"--p2-version", "A"}, {{"> Prop_Chk 0 0 0 0\r", "\r\nProp_Ver A\r\n"}}, {}, {}},
    {{"fault_at_the_second_probe"}, {"--fault", "probe@1:silent"},
     {{"> Prop_Chk 0 0 0 0\r", "\r\nProp_Ver G\r\n"}, {"> Prop_Chk 0 0 0 0\r", ""}}, {},
     {"p2 command Prop_Chk baud 38400", "fault probe silent"}},
    {{"txt"}, {}, {{"> Prop_Txt 0 0 0 0 AAECAwQFBgdMbGdm ?", "."}}, eight,
     {"p2 command Prop_Txt baud 38400", "p2 loaded 12", "p2 check ok 706F7250", "p2 run",
      "loader cpu 1"}},
    {{"hex"}, {}, {{hex_eight, "."}}, eight, {"p2 loaded 12", "p2 check ok 706F7250"}},
    {{"refused"}, {},
     {{"> Prop_Txt 0 0 0 0 AQECAwQFBgdMbGdm ?", "!"}, {"> Prop_Chk 0 0 0 0\r", "\r\nProp_Ver G\r\n"}},
     {0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07},
     {"p2 check bad 706F7251", "p2 command Prop_Chk baud 38400"}},
    {{"twenty"}, {}, {{"> Prop_Txt 0 0 0 0 +/cj9v37I/YlJoD/H4Bm/fD/n/0k2KCJ ?", "."}}, twenty,
     {"p2 loaded 24", "p2 check ok 706F7250"}},
    {{"stray_in_hex_runs_nothing"}, {},
     {{"> Prop_Hex 0 0 0 0 FB xx ~", ""}, {"> Prop_Chk 0 0 0 0\r", "\r\nProp_Ver G\r\n"}}, {},
     {"p2 aborted Prop_Hex", "p2 command Prop_Chk baud 38400"}},
    {{"autobaud_inside_data"}, {},
     {{"> Prop_Hex 0 0 0 0 00 01 > 02 03 04 05 06 07 4C 6C 67 66 ?", "."}}, eight, {}},
    {{"separators"}, {},
     {{"> Prop_Hex\t0=0\r\n0  0 ==00 01\t02\r03\n04 05 06 07 4C 6C 67 66\r\n?", "."},
      {"> Prop_Chk 0 0 0 0\r", "\r\nProp_Ver G\r\n"},
      {"> Prop_Txt 0 0 0 0\r> AAEC\r> AwQF\r> BgdM\r> bGdm==\r> ?", "."}},
     eight, {}},
    {{"lower_case_hex"}, {},
     {{"> Prop_Hex ffffffff 0 0 0 00 01 02 03 04 05 06 07 4c 6c 67 66 ?", "."}}, eight, {}},
    {{"stray_in_a_field"}, {},
     {{"> Prop_Chk 0 0 0g 0\r", ""}, {"> Prop_Chk 0 0 0 0\r", "\r\nProp_Ver G\r\n"}}, {},
     {"p2 aborted Prop_Chk", "p2 command Prop_Chk baud 38400"}},
    {{"stray_in_base64"}, {},
     {{"> Prop_Txt 0 0 0 0 AAEC!AwQFBgdMbGdm ?", ""}, {hex_eight, "."}}, eight,
     {"p2 aborted Prop_Txt", "p2 command Prop_Hex baud 38400"}},
    {{"pins_that_are_not_ours"}, {},
     {{"> Prop_Chk 0 0 80000000 80000000\r", ""},
      {"> Prop_Hex 1 1 0 0 00 01 02 03 04 05 06 07 4C 6C 67 66 ?", ""},
      {"> Prop_Chk FFFFFFFF 0 FFFFFFFF 0\r", "\r\nProp_Ver G\r\n"}},
     {}, {"p2 pins mismatch Prop_Chk", "p2 pins mismatch Prop_Hex"}},
    {{"propeller1_handshake_ignored"}, {},
     {{bytes_text(host_handshake()) + std::string(250, '\xF9'), ""}, {hex_eight, "."}}, eight, {}},
    // After Prop_Clk the rate is measured afresh: without a '>' nothing is heard.
    {{"clock_switch"}, {},
     {{"> Prop_Clk 0 0 0 0 10F\r", "."}, {"Prop_Hex 0 0 0 0 00 01 ?", ""}, {hex_eight, "."}},
     eight, {"p2 clock 0000010F", "p2 command Prop_Hex baud 38400"}},
    {{"unmeasured_after_reset"}, {}, {{"Prop_Hex 0 0 0 0 00 01 ?", ""}, {hex_eight, "."}}, eight, {}},
    // The monitor and Forth answer nothing a loader knows, until a reset.
    {{"monitor"}, {}, {{"> \x04", ""}, {hex_eight, ""}}, {}, {"p2 monitor"}},
    {{"forth"}, {}, {{"> \x1B", ""}, {hex_eight, ""}}, {}, {"p2 forth"}},
    // '~' runs the data unchecked: all of it is the image.
    {{"run_unchecked"}, {}, {{"> Prop_Hex 0 0 0 0 01 02 03 ~", ""}}, {0x01, 0x02, 0x03},
     {"p2 loaded 3", "p2 run", "loader cpu 1"}},
};

class Stream : public ::testing::TestWithParam<StreamCase> {};

// Starts a fresh board for the row, plays its exchanges in order over one open port, then stops
// the board and compares what it recorded.
TEST_P(Stream, AnswersAsTheRomDoes)
{
    const StreamCase &c = GetParam();
    std::vector<std::string> options{"--propeller", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Board board(options);
    Port port(board.path);
    for (const Exchange &e : c.exchanges) {
        port.write(text(e.send));
        // Each reply is read to its end before the next write, so an answer cannot be credited to
        // the wrong exchange. The comparison is on strings so that a failure prints readable text.
        EXPECT_EQ(bytes_text(answer(port, e.reply.size())), e.reply) << e.send;
    }
    // Stopping comes before the records are read, so that ram.bin and the events are final; the
    // exit status also shows that the board ended in good order.
    EXPECT_EQ(board.stop(), 0);
    EXPECT_EQ(board.record("ram.bin"), bytes_text(c.ram));
    EXPECT_TRUE(in_order(board.events(), c.events)) << testing::PrintToString(board.events());
}

// row_name makes the test names from the rows, so the names within a table must be unique and hold
// only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(P2, Stream, ::testing::ValuesIn(stream_cases), row_name);

// The largest load: 507,904 bytes and the check long; one long more is
// silently too much.
TEST(P2Board, TakesLoadsUpTo496Kilobytes)
{
    // 507,904 is 496 * 1024. Both sizes are whole longs, as the check sum needs; with the check
    // long the two loads are 507,908 and 507,912 bytes.
    for (size_t size : {size_t{507904}, size_t{507908}}) {
        SCOPED_TRACE(size);
        Bytes image(size);
        // i * 13 alone repeats every 256 bytes, so i >> 9 shifts the pattern by one in each
        // 512-byte block: byte 0 is 0 and byte 512 is 1. A lost or swapped neighbouring block
        // therefore shows in ram.bin. The whole pattern repeats after 128 KB.
        for (size_t i = 0; i < size; i++)
            image[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        Board board({"--propeller", "2"});
        Port port(board.path);
        port.write(p2_txt(with_check_long(image)));
        bool fits = size == 507904;
        EXPECT_EQ(bytes_text(answer(port, fits ? 1 : 0)), fits ? "." : "");
        board.stop();
        // A load that is too long must leave no image at all, not a cut-off one.
        EXPECT_EQ(board.record("ram.bin"), fits ? bytes_text(image) : "");
        // The count is exact: the overrun is reported once, however many bytes follow it.
        EXPECT_EQ(lines_starting(board.events(), "p2 too long").size(), fits ? 0u : 1u);
    }
}

struct RateCase : NamedRow {
    std::vector<std::string> options;
    // A termios code such as B115200, not a number of bauds, which is why the event text spells
    // the rate out separately.
    speed_t speed;
    // Whether the first probe is answered. The second one, at 9600, must be answered in each row.
    bool heard;
    const char *event;
};

// The rows stand on both sides of a limit, and the limit itself still counts as heard: 2,000,000
// passes and 3,000,000 does not by default, and with the limit lowered to 115200 that rate passes
// and 230400 does not.
const RateCase rate_cases[] = {
    {{"documented_top"}, {}, B2000000, true, "p2 command Prop_Chk baud 2000000"},
    {{"above_it"}, {}, B3000000, false, "p2 deaf baud 3000000"},
    {{"at_a_lower_limit"}, {"--p2-max-baud", "115200"}, B115200, true,
     "p2 command Prop_Chk baud 115200"},
    {{"above_a_lower_limit"}, {"--p2-max-baud", "115200"}, B230400, false, "p2 deaf baud 230400"},
};

class Rate : public ::testing::TestWithParam<RateCase> {};

// Each '>' reads the rate the host set; above the limit nothing is heard
// until a '>' at a rate it takes.
TEST_P(Rate, IsReadAtEachAutobaudCharacter)
{
    const RateCase &c = GetParam();
    std::vector<std::string> options{"--propeller", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Board board(options);
    Port port(board.path);
    // The rate has to be set before the probe is written, since the board takes it when the '>'
    // arrives.
    port.set_rate(c.speed);
    port.write(p2_probe());
    // The answer is 14 bytes: CR LF, the nine of "Prop_Ver ", the letter, and CR LF.
    EXPECT_EQ(answer(port, c.heard ? 14 : 0), c.heard ? p2_version() : Bytes{});
    // The same board and port go on at a slower rate, so a chip that was deaf to the first probe
    // has to recover without being restarted.
    port.set_rate(B9600);
    port.write(p2_probe());
    EXPECT_EQ(answer(port, 14), p2_version());
    board.stop();
    EXPECT_TRUE(in_order(board.events(), {c.event, "p2 command Prop_Chk baud 9600"}))
        << testing::PrintToString(board.events());
}

INSTANTIATE_TEST_SUITE_P(P2, Rate, ::testing::ValuesIn(rate_cases), row_name);

// What the image booted by '.' is: the secondary loader, which takes pages
// as after a Propeller 1's boot, or the program.
TEST(P2Board, TheBootedImageIsTheLoaderOrTheProgram)
{
    {
        Board board({"--propeller", "2"});
        Port port(board.path);
        port.write(p2_txt(with_check_long(eight)));
        // An ASSERT, because the page exchange below means nothing unless the image was booted. It
        // leaves the whole test, the second block included.
        ASSERT_EQ(answer(port, 1), text("."));
        Bytes page(512, 0x11);
        // The sync mark must come before the page, and both carry cpu 1, the number the "loader
        // cpu 1" event gives.
        port.write(sync_mark(1));
        port.write(page_frame(1, 0, page));
        EXPECT_EQ(port.read_n(3), page_reply(1, lrc_of(page)));
        board.stop();
        EXPECT_TRUE(in_order(board.events(), {"p2 run", "loader cpu 1", "sync 1"}));
    }
    {
        Board board({"--propeller", "2", "--after-boot", "program", "--greeting", "hi"});
        Port port(board.path);
        port.write(p2_txt(with_check_long(eight)));
        // Reading three bytes in one go also checks the order: the ROM's '.' goes out before the
        // program's greeting.
        EXPECT_EQ(bytes_text(port.read_n(3)), ".hi");
    }
}

// On a pseudo-terminal a probe resets the chip in any state. Its bytes
// never reach the program's echo or keys; a '>' a person types does, after
// a moment.
TEST(P2Board, AProbeResetsTheChipInAnyState)
{
    Board board({"--propeller", "2", "--start", "program", "--echo", "--greeting", ""});
    Port port(board.path);
    port.write(text("x>"));
    // Waiting for both characters matters: the '>' could be the start of a probe, and it must have
    // been passed on as a typed key before the real probe is sent.
    EXPECT_EQ(bytes_text(port.read_n(2)), "x>");
    port.write(p2_probe());
    EXPECT_EQ(answer(port, 14), p2_version());
    port.write(p2_txt(with_check_long(eight)));
    EXPECT_EQ(answer(port, 1), text("."));
    // Gets the booted loader into its packet protocol, so that the next probe arrives in a third
    // state, after the program and the ROM.
    port.write(sync_mark(1));
    port.write(p2_probe());
    EXPECT_EQ(answer(port, 14), p2_version()) << "from the loader too";
    board.stop();
    // Only the two typed characters are in the record; neither the probes nor the load leaked into
    // the program's keys.
    EXPECT_EQ(board.record("keys.bin"), "x>");
    EXPECT_TRUE(in_order(board.events(), {"program", "p2 reset", "p2 run", "loader cpu 1",
                                          "sync 1", "p2 reset", "p2 command Prop_Chk baud 38400"}));
}

struct FaultCase : NamedRow {
    const char *fault;
    bool load;      // the fault is at the load (else at the probe)
    // What the host receives, compared byte for byte; empty stands for silence.
    Bytes reply;
    bool late;      // the reply comes, but only after a while
    // The state of the board after the reply: still serving until it is stopped, ended by itself
    // with the line closed, or running but no longer reading.
    enum { answers, hangs_up, goes_deaf } then;
    const char *event;
};

// "probe_wrong" changes one letter and keeps the length of 14, so a host that merely counts bytes
// would take it. "load_wrong" sends '!' for a load whose check long is right. "probe_deaf" still
// answers before it stops reading, whereas "load_deaf" gives no answer.
const FaultCase fault_cases[] = {
    {{"probe_silent"}, "probe:silent", false, {}, false, FaultCase::answers, "fault probe silent"},
    {{"probe_slow"}, "probe:slow=400", false, p2_version(), true, FaultCase::answers,
     "fault probe slow"},
    {{"probe_letter"}, "probe:letter=Z", false, p2_version('Z'), false, FaultCase::answers,
     "fault probe letter"},
    {{"probe_wrong"}, "probe:wrong", false, text("\r\nProp_Vex G\r\n"), false,
     FaultCase::answers, "fault probe wrong"},
    {{"probe_hangup"}, "probe:hangup", false, {}, false, FaultCase::hangs_up,
     "fault probe hangup"},
    {{"probe_deaf"}, "probe:deaf", false, p2_version(), false, FaultCase::goes_deaf,
     "fault probe deaf"},
    {{"load_silent"}, "load:silent", true, {}, false, FaultCase::answers, "fault load silent"},
    {{"load_slow"}, "load:slow=400", true, text("."), true, FaultCase::answers, "fault load slow"},
    {{"load_wrong"}, "load:wrong", true, text("!"), false, FaultCase::answers, "fault load wrong"},
    {{"load_hangup"}, "load:hangup", true, {}, false, FaultCase::hangs_up, "fault load hangup"},
    {{"load_deaf"}, "load:deaf", true, {}, false, FaultCase::goes_deaf, "fault load deaf"},
};

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, ChangesTheAnswer)
{
    const FaultCase &c = GetParam();
    Board board({"--propeller", "2", "--fault", c.fault});
    Port port(board.path);
    // The load is sent without a probe before it, so a load fault is met by the first command the
    // board gets.
    port.write(c.load ? p2_txt(with_check_long(twenty)) : p2_probe());
    if (c.late) {
        // The rows with a late reply ask for slow=400, so 100 ms of quiet falls well inside the
        // delay; answer() then waits up to three seconds for the bytes.
        EXPECT_TRUE(port.read_quiet(100).empty()) << "held back";
    }
    EXPECT_EQ(answer(port, c.reply.size()), c.reply);
    switch (c.then) {
    case FaultCase::answers:
        board.stop();
        break;
    case FaultCase::hangs_up:
        // This read is made for its side effect: meeting the end of the line is what sets
        // port.gone.
        port.read_quiet(300);
        EXPECT_TRUE(port.gone);
        // The board must exit by itself with status 0, so this branch waits for the process and
        // does not call stop().
        EXPECT_EQ(board.process->wait(5000), 0);
        // Calling back() on an empty vector is undefined, so the test has to end here if there are
        // no events.
        ASSERT_FALSE(board.events().empty());
        EXPECT_EQ(board.events().back(), "hangup");
        break;
    case FaultCase::goes_deaf:
        // Offers up to 1 MiB. A board that still read would drain the line and take it all; fewer
        // bytes taken means that the line filled up.
        EXPECT_LT(bytes_taken_before_full(port, 1 << 20), size_t{1} << 20);
        board.stop();
        EXPECT_TRUE(in_order(board.events(), {"deaf"}));
        break;
    }
    EXPECT_TRUE(in_order(board.events(), {c.event})) << testing::PrintToString(board.events());
}

INSTANTIATE_TEST_SUITE_P(P2, Fault, ::testing::ValuesIn(fault_cases), row_name);

// Over rfc2217 the chip has its reset line: DTR or RTS held asserts it, the
// release starts the ROM, and a probe is no reset. The rate is the host's
// SET-BAUDRATE.
TEST(P2Board, OverRfc2217TheResetIsTheLineAndTheRateSetBaudrate)
{
    // Port 0 lets the system pick a free port; board.path then holds the address to connect to.
    Board board({"--propeller", "2", "--listen", "rfc2217:127.0.0.1:0"});
    Connection host(board.path);
    // No rate has been set yet, and the events below show this probe read at 115200.
    host.write(p2_probe());
    EXPECT_EQ(answer(host, 14), p2_version()) << "listening since power-up";
    host.write(com_port(5, {11}));  // RTS on
    // The board acknowledges a command with its number plus 100, here 5 as 105. The frame is 7
    // bytes, six of framing and command around a one-byte value; the four-byte rates below make it
    // 10. Reading it first also keeps it out of the next answer.
    EXPECT_EQ(answer(host, 7), com_port(105, {11}));
    host.write(p2_probe());
    EXPECT_TRUE(answer(host, 0).empty()) << "held in reset";
    host.write(com_port(5, {12}));
    EXPECT_EQ(answer(host, 7), com_port(105, {12}));
    // The rate travels as four bytes, high byte first: 002DC6C0 is 3,000,000.
    host.write(com_port(1, {0x00, 0x2D, 0xC6, 0xC0}));  // 3,000,000
    EXPECT_EQ(answer(host, 10), com_port(101, {0x00, 0x2D, 0xC6, 0xC0}));
    host.write(p2_probe());
    EXPECT_TRUE(answer(host, 0).empty()) << "above the limit";
    host.write(com_port(1, {0x00, 0x1E, 0x84, 0x80}));  // 2,000,000
    EXPECT_EQ(answer(host, 10), com_port(101, {0x00, 0x1E, 0x84, 0x80}));
    // Heard again with no reset in between, so the rate alone decided the silence before.
    host.write(p2_probe());
    EXPECT_EQ(answer(host, 14), p2_version());
    board.stop();
    std::vector<std::string> events = board.events();
    EXPECT_TRUE(in_order(events, {"p2 command Prop_Chk baud 115200", "rts on", "rts off",
                                  "reset by rts", "p2 reset", "p2 deaf baud 3000000",
                                  "p2 command Prop_Chk baud 2000000"}))
        << testing::PrintToString(events);
    // Four probes were sent and the RTS line was released once, so a count above one would mean
    // that a probe had reset the chip.
    EXPECT_EQ(lines_starting(events, "p2 reset").size(), 1u) << "a probe is no reset here";
}

// tcp has no reset line either: a probe is the reset, and with no rate on
// the line any rate goes.
TEST(P2Board, OverTcpAProbeIsTheReset)
{
    Board board({"--propeller", "2", "--listen", "tcp:127.0.0.1:0"});
    Connection host(board.path);
    host.write(p2_txt(with_check_long(eight)));
    EXPECT_EQ(answer(host, 1), text("."));
    host.write(p2_probe());
    EXPECT_EQ(answer(host, 14), p2_version()) << "from the loader";
    board.stop();
    // The rate is reported as 0 because a plain tcp connection carries none. "p2 reset" after
    // "loader cpu 1" shows that the second probe took the chip out of the loader.
    EXPECT_TRUE(in_order(board.events(), {"p2 command Prop_Txt baud 0", "p2 run", "loader cpu 1",
                                          "p2 reset", "p2 command Prop_Chk baud 0"}))
        << testing::PrintToString(board.events());
}

// A host that closes the line in the middle of a command leaves the ROM
// waiting for a reset: the next host's load is not heard before its probe.
TEST(P2Board, AHostClosingInTheMiddleOfACommandLeavesTheRomWaitingForAReset)
{
    // The board is declared outside the inner block, so it outlives the first port and the second
    // host meets the same chip.
    Board board({"--propeller", "2"});
    {
        Port port(board.path);
        port.write(text("> Prop_Txt 0 0 0 0 AAEC"));
        // Closing the port earlier could cut the line before the ROM had begun the command, and
        // the test would then check something else.
        ASSERT_TRUE(board.wait_for_event("p2 command Prop_Txt"));
    }
    // The board has to notice the close before the line is opened again; otherwise the second host
    // could look like the first one carrying on.
    ASSERT_TRUE(board.wait_for_event("host closed Prop_Txt"));
    Port port(board.path);
    // This load has its own '>' and a right check long, so a ROM that was listening would answer
    // '.'; silence shows that it still waits for a reset.
    port.write(text(hex_eight));
    EXPECT_TRUE(answer(port, 0).empty());
    port.write(p2_probe());
    EXPECT_EQ(answer(port, 14), p2_version());
    board.stop();
}

// Booting from flash the ROM listens 100 ms after the reset: a probe in
// that window keeps it in the serial loader; after it the flash's program
// runs and prints its greeting, and a probe goes to the program.
TEST(P2Board, TheFlashWindowIsOneHundredMilliseconds)
{
    Board board({"--propeller", "2", "--p2-boot", "flash", "--listen", "rfc2217:127.0.0.1:0",
                 "--greeting", "flash\r\n"});
    // The power-up's window closes with nobody connected.
    ASSERT_TRUE(board.wait_for_event("p2 flash boot"));
    Connection host(board.path);
    Bytes pulse = com_port(5, {8}), release = com_port(5, {9});
    // Pulse, release and probe go out in one write, so the probe is there at once after the
    // release and the 100 ms window does not depend on how fast the test runs.
    host.write(joined({pulse, release, p2_probe()}));
    Bytes answers = joined({com_port(105, {8}), com_port(105, {9})});
    // 28 bytes in all: two acknowledgements of 7 and the version's 14.
    EXPECT_EQ(answer(host, answers.size() + 14), joined({answers, p2_version()}))
        << "a probe sent with the release";
    // The same pulse without a probe. The read then waits through the window until the 7 bytes of
    // the greeting have followed the 14 of the acknowledgements.
    host.write(joined({pulse, release}));
    EXPECT_EQ(answer(host, answers.size() + 7), joined({answers, text("flash\r\n")}))
        << "the window closed, the program runs";
    host.write(p2_probe());
    // Over rfc2217 a probe does not reset the chip, and the program was started without --echo, so
    // nothing comes back.
    EXPECT_TRUE(answer(host, 0).empty());
    board.stop();
    EXPECT_TRUE(in_order(board.events(),
                         {"p2 flash boot", "program", "reset by dtr", "p2 reset",
                          "p2 command Prop_Chk baud 115200", "reset by dtr", "p2 reset",
                          "p2 flash boot", "program"}))
        << testing::PrintToString(board.events());
}

TEST(P2Board, RefusesOptionsOfTheOtherChip)
{
    // Each row is refused for one reason: a Propeller 2 option without "--propeller 2", an option
    // or fault of the other chip with it, a malformed value, a file that cannot be opened, or
    // options that exclude each other. A new option that belongs to one chip should get a row
    // here.
    std::vector<std::vector<std::string>> bad = {
        {"--propeller=3"},
        {"--propeller", "2", "--p2-version", "ab"},
        {"--propeller", "2", "--p2-version", " "},
        {"--propeller", "2", "--p2-max-baud", "0"},
        {"--propeller", "2", "--p2-boot", "sd"},
        {"--p2-version", "A"},
        {"--p2-boot", "flash"},
        {"--fault", "probe:silent"},
        {"--propeller", "2", "--fault", "handshake:wrong"},
        {"--propeller", "2", "--chip-version", "2"},
        {"--propeller", "2", "--no-checksum"},
        {"--propeller", "2", "--fault", "probe:letter=ab"},
        {"--propeller", "2", "--fault", "load:letter=A"},
        {"--propeller", "2", "--fault", "load:nolrc"},
        {"--after-boot", "run"},
        {"--fault", "flash:erase"},
        {"--propeller", "2", "--fault", "flash:silent"},
        {"--propeller", "2", "--p2-rcfast", "0"},
        {"--propeller", "2", "--p2-xtal", "20MHz"},
        {"--propeller", "2", "--p2-run", "/nonexistent/image.bin"},
        {"--propeller", "2", "--p2-flash", "/nonexistent/flash.bin"},
        {"--propeller", "2", "--p2-run", "/dev/null", "--start", "loader"},
    };
    for (const std::vector<std::string> &args : bad) {
        std::vector<std::string> argv{BOARDSIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // A set of options that was wrongly accepted would leave the simulator running, so the
        // timeout turns that into a failure instead of a hang.
        RunResult r = run(argv, with_timeout(5000));
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_TRUE(r.out.empty()) << testing::PrintToString(args);
        // rfind with position 0 looks only at the start of the text, so this checks that the
        // message begins with the program's name.
        EXPECT_EQ(r.err.rfind("boardsim: ", 0), 0u) << r.err;
    }
}

} // namespace
