// boardsim played from the host's side with raw bytes on its device path.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/wait.h"
#include "tests/sim/host.h"

namespace {

bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

std::string image_file(const TempDir &dir, int size)
{
    return read_file(make_image(dir / "image.binary", size));
}

// The n bytes of a reply, and anything that follows them closely.
Bytes reply(Port &port, size_t n)
{
    Bytes got = port.read_n(n);
    Bytes more = port.read_quiet(100);
    got.insert(got.end(), more.begin(), more.end());
    return got;
}

// Polls for each acknowledgement in turn as a host does, a prompt at a time
// until a reply comes (within a bound); an empty reply where none came.
std::vector<Bytes> acknowledgements(Port &port, int count)
{
    std::vector<Bytes> replies;
    for (int i = 0; i < count; i++) {
        Bytes reply;
        for (int polls = 0; polls < 200 && reply.empty(); polls++) {
            port.write({0xF9});
            reply = port.read_n(1, 25);
        }
        replies.push_back(reply);
    }
    return replies;
}

Bytes some_page(uint8_t seed)
{
    Bytes p(512);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<uint8_t>(seed + i * 7);
    return p;
}

// The wire format itself, checked against known sequences, so that the
// tests below talk to the board in the real protocol.
TEST(HostEncoding, MatchesKnownSequences)
{
    Bytes host = host_handshake();
    EXPECT_EQ(host[0], 0xF9);
    EXPECT_EQ(Bytes(host.begin() + 1, host.begin() + 9), (Bytes{0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0xFE}));
    Bytes replies = expected_replies();
    EXPECT_EQ(Bytes(replies.begin(), replies.begin() + 8),
              (Bytes{0xFE, 0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xFF, 0xFE}));
    EXPECT_EQ(encode_long(42),
              (Bytes{0x9A, 0xD3, 0x92, 0x92, 0x92, 0x92, 0x92, 0x92, 0x92, 0x92, 0xF2}));
    EXPECT_EQ(encode_long(0xFFFFFFFF).back(), 0xFB);
    EXPECT_EQ(end_marker(1), (Bytes{0xFE, 0xFF, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

struct RamBootCase : NamedRow {
    std::vector<std::string> options;
    int version;
};

class RamBoot : public ::testing::TestWithParam<RamBootCase> {};

TEST_P(RamBoot, AnswersHandshakeVersionAndImage)
{
    TempDir files;
    std::string image = image_file(files, 64);
    Board board(GetParam().options);
    Port port(board.path);
    // A prompt and a few stray bytes before the reset, as a host leaves them.
    port.write({0xF9, 0x00, 0x41});
    EXPECT_EQ(connect_rom(port), GetParam().version);
    port.write(download(1, image));
    port.write({0xF9});
    EXPECT_EQ(port.read_n(1), Bytes{0xFE});
    ASSERT_TRUE(board.wait_for_event("loader cpu 1"));
    EXPECT_EQ(board.stop(), 0);
    EXPECT_EQ(board.record("ram.bin"), image);
    EXPECT_TRUE(in_order(board.events(),
                         {"reset", "handshake ok", "prompts handshake 250",
                          "version " + std::to_string(GetParam().version), "prompts version 8",
                          "command 1", "length 16", "image 16", "checksum ok", "ack image FE",
                          "prompts ack-image 1", "loader cpu 1"}));
    // Every byte that crossed, each way: the strays, the handshake and its
    // prompts, the version prompts, the download and the one ack prompt;
    // back came 250 handshake bits, 8 version bits and the ack.
    size_t in = 3 + host_handshake().size() + 250 + 8 + download(1, image).size() + 1;
    EXPECT_EQ(board.events().back(), "line in " + std::to_string(in) + " out 259");
}

INSTANTIATE_TEST_SUITE_P(Boards, RamBoot,
                         ::testing::Values(RamBootCase{"plain", {}, 1},
                                           RamBootCase{"version165", {"--chip-version", "165"}, 165},
                                           RamBootCase{"paced", {"--baud", "115200"}, 1},
                                           RamBootCase{"adapter",
                                                       {"--baud", "115200", "--latency", "16"},
                                                       1}),
                         row_name);

struct ChecksumCase : NamedRow {
    std::vector<std::string> options;
    uint8_t ack;
    const char *event;
};
const ChecksumCase checksum_cases[] = {{{"Checked"}, {}, 0xFF, "ack image FF"},
                                       {{"NotChecked"}, {"--no-checksum"}, 0xFE, "ack image FE"}};

struct Checksum : testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksum, DecidesTheAcknowledgement)
{
    const ChecksumCase &c = GetParam();
    TempDir files;
    std::string image = image_file(files, 128);
    image[40] = static_cast<char>(image[40] + 1);
    Board board(c.options);
    Port port(board.path);
    ASSERT_EQ(connect_rom(port), 1);
    port.write(download(1, image));
    port.write({0xF9});
    EXPECT_EQ(port.read_n(1), Bytes{c.ack});
    // After a refusal the chip stays silent.
    port.write({0xF9, 0xF9});
    EXPECT_TRUE(port.read_quiet(100).empty());
    board.stop();
    EXPECT_TRUE(has_line(board.events(), "checksum bad"));
    EXPECT_TRUE(has_line(board.events(), c.event));
}

INSTANTIATE_TEST_SUITE_P(Boards, Checksum, testing::ValuesIn(checksum_cases), row_name);

TEST(Boardsim, EepromBootTakesProgrammingAndVerifyTime)
{
    TempDir files;
    std::string image = image_file(files, 256);
    Board board({"--program-ms", "400", "--verify-ms", "200", "--baud", "230400"});
    Port port(board.path);
    ASSERT_EQ(connect_rom(port), 1);
    port.write(download(3, image));
    port.write({0xF9});
    ASSERT_EQ(port.read_n(1), Bytes{0xFE});
    // While the EEPROM is being written, prompts are counted, not answered.
    port.write({0xF9});
    EXPECT_TRUE(port.read_n(1, 100).empty());
    EXPECT_EQ(acknowledgements(port, 2), (std::vector<Bytes>{{0xFE}, {0xFE}}));
    ASSERT_TRUE(board.wait_for_event("loader cpu 1"));
    board.stop();
    std::string eeprom = board.record("eeprom.bin");
    ASSERT_EQ(eeprom.size(), 32768u);
    EXPECT_EQ(eeprom.substr(0, image.size()), image);
    std::vector<std::string> events = board.events();
    EXPECT_TRUE(in_order(events, {"command 3", "ack image FE", "eeprom programmed",
                                  "ack program FE", "eeprom verified", "ack verify FE",
                                  "loader cpu 1"}));
    for (const std::string &l : events) {
        if (l.rfind("prompts ack-program ", 0) == 0) {
            EXPECT_GE(std::stoi(l.substr(20)), 2);
        }
    }
}

struct CommandCase : NamedRow {
    uint32_t command;
    int acks;
    std::vector<std::string> events;
};
const CommandCase shutdown_commands[] = {
    {{"Command0"}, 0, 0, {"command 0", "shutdown"}},
    {{"Command2"}, 2, 3, {"command 2", "length 64", "image 64", "checksum ok", "ack image FE",
                          "eeprom programmed", "ack program FE", "eeprom verified",
                          "ack verify FE", "shutdown"}},
};

struct Shutdown : testing::TestWithParam<CommandCase> {};

// The two commands that a loader may send and brimsel never does: 0 shuts
// the chip down at once; 2 loads, programs and verifies the EEPROM as 3
// does, then shuts down instead of starting the image. Either way the chip
// answers nothing more until the next reset.
TEST_P(Shutdown, CommandsZeroAndTwoShutTheChipDown)
{
    const CommandCase &c = GetParam();
    TempDir files;
    std::string image = image_file(files, 256);
    Board board({"--program-ms", "100", "--verify-ms", "50"});
    Port port(board.path);
    ASSERT_EQ(connect_rom(port), 1);
    port.write(c.command == 0 ? encode_long(0) : download(c.command, image));
    EXPECT_EQ(acknowledgements(port, c.acks), std::vector<Bytes>(c.acks, Bytes{0xFE}));
    ASSERT_TRUE(board.wait_for_event("shutdown"));
    port.write({0xF9, 0xF9, 0xF9});
    EXPECT_TRUE(port.read_quiet(150).empty());
    // A reset wakes it again.
    EXPECT_EQ(connect_rom(port), 1);
    board.stop();
    std::vector<std::string> events = board.events();
    EXPECT_TRUE(in_order(events, c.events));
    EXPECT_TRUE(in_order(events, {"shutdown", "reset", "handshake ok"}));
    EXPECT_TRUE(lines_starting(events, "loader").empty());
    EXPECT_FALSE(has_line(events, "program"));
    if (c.command == 2) {
        std::string eeprom = board.record("eeprom.bin");
        ASSERT_EQ(eeprom.size(), 32768u);
        EXPECT_EQ(eeprom.substr(0, image.size()), image);
    } else {
        EXPECT_TRUE(lines_starting(events, "length").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, Shutdown, testing::ValuesIn(shutdown_commands), row_name);

// A reset in the middle of an exchange starts the boot loader afresh:
// answers that the earlier exchange still had queued (held back here) never
// reach the new one.
TEST(Boardsim, ResetDropsWhatTheEarlierExchangeQueued)
{
    Board board({"--fault", "version@0:slow=300"});
    Port port(board.path);
    port.write(host_handshake());
    port.write(Bytes(250, 0xF9));
    ASSERT_EQ(port.read_n(250), expected_replies());
    port.write(Bytes(8, 0xF9));
    EXPECT_EQ(connect_rom(port), 1);
    EXPECT_TRUE(port.read_quiet(400).empty());
    board.stop();
    EXPECT_TRUE(in_order(board.events(),
                         {"fault version slow", "prompts version 8", "reset", "version 1"}));
}

struct Stage : NamedRow {
    const char *stage;
    std::vector<std::string> options;
    // What the host does before it closes, given the image and its download.
    std::function<void(Port &, const std::string &, const Bytes &)> host;
};

const Stage closing_stages[] = {
    {{"Handshake"}, "handshake", {}, // answers written, never read
     [](Port &port, const std::string &, const Bytes &) {
         port.write(host_handshake());
         port.write(Bytes(100, 0xF9));
     }},
    {{"Version"}, "version", {"--fault", "version@0:slow=300"}, // answers still held back
     [](Port &port, const std::string &, const Bytes &) {
         port.write(host_handshake());
         port.write(Bytes(250, 0xF9));
         port.read_n(250);
         port.write(Bytes(3, 0xF9));
     }},
    {{"Length"}, "length", {},
     [](Port &port, const std::string &, const Bytes &) {
         connect_rom(port);
         port.write(encode_long(1));
     }},
    {{"Image"}, "image", {},
     [](Port &port, const std::string &, const Bytes &whole) {
         connect_rom(port);
         port.write(Bytes(whole.begin(), whole.end() - 11));
     }},
    {{"AckImage"}, "ack-image", {"--fault", "ack-image@0:slow=300"},
     [](Port &port, const std::string &, const Bytes &whole) {
         connect_rom(port);
         port.write(whole);
         port.write({0xF9});
     }},
    {{"AckProgram"}, "ack-program", {"--program-ms", "300"},
     [](Port &port, const std::string &image, const Bytes &) {
         connect_rom(port);
         port.write(download(3, image));
         acknowledgements(port, 1);
         port.write({0xF9});
     }},
};

struct HostClosing : testing::TestWithParam<Stage> {};

// A host that goes away in the middle of the boot loader's exchange: the
// board drops what it had not sent, and what the host had not read, and waits
// for a reset. The next host's prompt before its reset (a loader sends one
// before it clears its input) then gets no answer.
TEST_P(HostClosing, MidExchangeLeavesTheBoardWaitingForAReset)
{
    const Stage &c = GetParam();
    TempDir files;
    std::string image = image_file(files, 64);
    Bytes whole = download(1, image);
    Board board(c.options);
    {
        Port port(board.path);
        c.host(port, image, whole);
    }
    ASSERT_TRUE(board.wait_for_event(std::string("host closed ") + c.stage));
    // Past every hold and the programming time: nothing comes even then.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Port port(board.path);
    port.write({0xF9});
    EXPECT_TRUE(port.read_quiet(150).empty());
    EXPECT_EQ(connect_rom(port), 1);
    port.write(whole);
    EXPECT_EQ(acknowledgements(port, 1), std::vector<Bytes>{{0xFE}});
    ASSERT_TRUE(board.wait_for_event("loader cpu 1"));
    board.stop();
    std::vector<std::string> events = board.events();
    EXPECT_TRUE(in_order(events, {std::string("host closed ") + c.stage, "reset",
                                  "handshake ok", "version 1", "ack image FE",
                                  "loader cpu 1"}));
    EXPECT_TRUE(lines_starting(events, "eeprom").empty());
}

INSTANTIATE_TEST_SUITE_P(Stages, HostClosing, testing::ValuesIn(closing_stages), row_name);

// A board whose first image runs keeps running when the host closes the
// line, as a board without a reset line does.
TEST(Boardsim, LoaderAndProgramKeepRunningAcrossAClose)
{
    Board board({"--start", "loader", "--echo", "--greeting", "hi"});
    {
        Port port(board.path);
        port.write(sync_mark(1));
        port.write(end_marker(1));
        EXPECT_EQ(bytes_text(port.read_n(2)), "hi");
    }
    {
        Port port(board.path);
        port.write({'a'});
        EXPECT_EQ(port.read_n(1), Bytes{'a'});
    }
    Port port(board.path);
    port.write(sync_mark(1));
    port.write(page_frame(1, 0x200, some_page(4)));
    EXPECT_EQ(port.read_n(3), page_reply(1, lrc_of(some_page(4))));
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "host").empty());
    EXPECT_EQ(board.record("keys.bin"), "a");
}

TEST(Boardsim, WrongHostHandshakeIsIgnored)
{
    Board board;
    Port port(board.path);
    Bytes wrong = host_handshake();
    wrong[100] ^= 1;
    port.write(wrong);
    port.write(Bytes(250, 0xF9));
    EXPECT_TRUE(port.read_quiet(200).empty());
    // A later right handshake still gets its answer.
    EXPECT_EQ(connect_rom(port), 1);
    board.stop();
    std::vector<std::string> events = board.events();
    EXPECT_TRUE(in_order(events, {"handshake bad", "reset", "handshake ok"}));
}

TEST(Boardsim, BadLongEncodingSilencesTheChip)
{
    Board board;
    Port port(board.path);
    ASSERT_EQ(connect_rom(port), 1);
    Bytes command = encode_long(1);
    command[4] |= 0x04;  // a fixed 0 bit set
    port.write(command);
    port.write({0xF9, 0xF9});
    EXPECT_TRUE(port.read_quiet(150).empty());
    board.stop();
    EXPECT_TRUE(has_line(board.events(), "bad long"));
    EXPECT_FALSE(has_line(board.events(), "command 1"));
}

TEST(Boardsim, LoaderAnswersPagesForItsCpu)
{
    Board board({"--start", "loader", "--cpu", "3"});
    Port port(board.path);
    Bytes page = some_page(1);
    Bytes ff_page(512, 0);
    ff_page[17] = 0xFF;  // its LRC is FF, escaped in the reply
    // Leftover prompts, then the connect handshake.
    port.write({0xF9, 0xF9});
    port.write(sync_mark(3));
    port.write(page_frame(3, 0, connect_page()));
    EXPECT_EQ(port.read_n(3), page_reply(3, 0x00));
    port.write(page_frame(3, 0x200, page));
    EXPECT_EQ(port.read_n(3), page_reply(3, lrc_of(page)));
    port.write(page_frame(3, 0x8A00, ff_page));
    EXPECT_EQ(port.read_n(4), (Bytes{0xFF, 0x03, 0xFF, 0x00}));
    // Frames for another cpu, or after another cpu's sync mark, are not ours.
    port.write(page_frame(4, 0x400, page));
    port.write(sync_mark(4));
    port.write(page_frame(3, 0x600, page));
    EXPECT_TRUE(port.read_quiet(150).empty());
    board.stop();
    std::vector<std::string> events = board.events();
    char line[64];
    std::snprintf(line, sizeof line, "page 3 00000200 %02X", lrc_of(page));
    EXPECT_TRUE(in_order(events, {"loader cpu 3", "sync 3", "connect 3 00", line,
                                  "page 3 00008A00 FF", "sync 4"}));
    Bytes stored = page;
    stored.insert(stored.end(), ff_page.begin(), ff_page.end());
    EXPECT_EQ(board.record("pages.bin"), bytes_text(stored));
}

TEST(Boardsim, EndMarkerStartsTheProgramAndSyncReturnsToLoader)
{
    Board board({"--start", "loader", "--greeting", "hi\\r\\n", "--say", "\\e[2J", "--say",
                 "\\x41\\\\", "--echo"});
    Port port(board.path);
    port.write(sync_mark(1));
    port.write(end_marker(1));
    EXPECT_EQ(bytes_text(port.read_n(10)), "hi\r\n\x1b[2JA\\");
    port.write({'a', 'b', 0x00, 0x80, 'c'});
    EXPECT_EQ(port.read_n(5), (Bytes{'a', 'b', 0x00, 0x80, 'c'}));
    // A sync mark for our cpu: the loader takes the next file.
    port.write(sync_mark(1));
    port.write(page_frame(1, 0, some_page(9)));
    EXPECT_EQ(port.read_n(3), page_reply(1, lrc_of(some_page(9))));
    board.stop();
    EXPECT_EQ(board.record("keys.bin"), std::string("ab\0\x80" "c", 5));
    char page_line[32];
    std::snprintf(page_line, sizeof page_line, "page 1 00000000 %02X", lrc_of(some_page(9)));
    EXPECT_TRUE(in_order(board.events(), {"end 1", "program", "sync 1", page_line}));
}

TEST(Boardsim, ResetIsRecognisedInProgramState)
{
    Board board({"--start", "program", "--echo", "--greeting", ""});
    Port port(board.path);
    port.write({'x'});
    EXPECT_EQ(port.read_n(1), Bytes{'x'});
    // Neither the handshake bits nor the prompt are echoed or kept as keys.
    EXPECT_EQ(connect_rom(port), 1);
    board.stop();
    EXPECT_EQ(board.record("keys.bin"), "x");
    EXPECT_TRUE(in_order(board.events(), {"program", "reset", "handshake ok"}));
}

const Bytes ok_reply{0xFF, 0x01, 0x12};

struct PageFaultCase : NamedRow {
    const char *fault;
    Bytes first, retry;
    int stored;          // page lines (and pages.bin entries)
    const char *event;
};

const PageFaultCase page_faults[] = {
    {{"Wrong"}, "page=0x200:wrong", {0xFF, 0x01, 0x13}, ok_reply, 1, "fault page=0x200 wrong"},
    {{"NoLrc"}, "page=0x200:nolrc", {0xFF, 0x01}, ok_reply, 1, "fault page=0x200 nolrc"},
    {{"OtherCpu"}, "page=0x200:othercpu", {0xFF, 0x02, 0x12}, ok_reply, 1, "fault page=0x200 othercpu"},
    {{"Silent"}, "page=0x200:silent", {}, ok_reply, 1, "fault page=0x200 silent"},
    {{"Stray"}, "page=0x200:stray=2", {0x55, 0x55, 0xFF, 0x01, 0x12}, ok_reply, 2, "fault page=0x200 stray"},
    {{"OnTheRetry"}, "page=0x200@1:wrong", ok_reply, {0xFF, 0x01, 0x13}, 1, "fault page=0x200 wrong"},
    {{"EveryTime"}, "page=0x200@*:nolrc", {0xFF, 0x01}, {0xFF, 0x01}, 0, "fault page=0x200 nolrc"},
    {{"ByFrame"}, "frame=0:wrong", {0xFF, 0x01, 0x13}, ok_reply, 1, "fault frame=0 wrong"},
    {{"AnotherPagesFault"}, "page=0x400:wrong", ok_reply, ok_reply, 2, nullptr},
};

struct PageFault : testing::TestWithParam<PageFaultCase> {};

// A page whose LRC is 0x12, sent and then sent again as the host's retry.
TEST_P(PageFault, ChangesTheReply)
{
    const PageFaultCase &c = GetParam();
    Bytes page(512, 0);
    page[3] = 0x12;
    Board board({"--start", "loader", "--fault", c.fault});
    Port port(board.path);
    port.write(sync_mark(1));
    port.write(page_frame(1, 0x200, page));
    EXPECT_EQ(reply(port, c.first.size()), c.first);
    port.write(page_frame(1, 0x200, page));
    EXPECT_EQ(reply(port, c.retry.size()), c.retry);
    board.stop();
    std::vector<std::string> events = board.events();
    int stored = 0;
    for (const std::string &l : events)
        stored += l == "page 1 00000200 12";
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(board.record("pages.bin").size(), 512u * static_cast<size_t>(c.stored));
    if (c.event) {
        EXPECT_TRUE(has_line(events, c.event));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, PageFault, testing::ValuesIn(page_faults), row_name);

struct RomFaultCase : NamedRow {
    const char *fault;
    int differing_bit;  // handshake reply index that is inverted, -1 for none
    Bytes version;      // the 8 version replies
};

const Bytes version_one{0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE};

const RomFaultCase rom_faults[] = {
    {{"OneBit"}, "handshake:bit=260", 10, version_one},
    {{"WrongHandshake"}, "handshake:wrong", 0, version_one},
    {{"WrongVersion"}, "version:wrong", -1, Bytes(8, 0x55)},
    {{"OnTheSecondHandshake"}, "handshake@1:wrong", -1, version_one},
};

struct RomFault : testing::TestWithParam<RomFaultCase> {};

TEST_P(RomFault, ChangesTheReplies)
{
    const RomFaultCase &c = GetParam();
    Board board({"--fault", c.fault});
    Port port(board.path);
    port.write(host_handshake());
    port.write(Bytes(258, 0xF9));
    Bytes replies = port.read_n(258);
    ASSERT_EQ(replies.size(), 258u);
    Bytes want = expected_replies();
    if (c.differing_bit >= 0)
        want[static_cast<size_t>(c.differing_bit)] ^= 1;
    EXPECT_EQ(Bytes(replies.begin(), replies.begin() + 250), want);
    EXPECT_EQ(Bytes(replies.begin() + 250, replies.end()), c.version);
}

INSTANTIATE_TEST_SUITE_P(Faults, RomFault, testing::ValuesIn(rom_faults), row_name);

TEST(Boardsim, SilentAckAndHangup)
{
    {
        TempDir files;
        Board board({"--fault", "ack-image:silent"});
        Port port(board.path);
        ASSERT_EQ(connect_rom(port), 1);
        port.write(download(1, image_file(files, 32)));
        port.write({0xF9, 0xF9, 0xF9});
        EXPECT_TRUE(port.read_quiet(150).empty());
        board.stop();
        EXPECT_TRUE(in_order(board.events(), {"fault ack-image silent", "prompts ack-image 3"}));
    }
    {
        Board board({"--start", "loader", "--fault", "page=0x400:hangup"});
        Port port(board.path);
        port.write(sync_mark(1));
        port.write(page_frame(1, 0x400, some_page(2)));
        port.read_quiet(500);
        EXPECT_TRUE(port.gone);
        EXPECT_EQ(board.process->wait(5000), 0);
        std::vector<std::string> events = board.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "hangup");
    }
}

TEST(Boardsim, DeafBoardStopsReading)
{
    constexpr size_t plenty = 1 << 20;
    {
        Board board({"--start", "loader", "--fault", "frame=1:deaf"});
        Port port(board.path);
        port.write(sync_mark(1));
        port.write(page_frame(1, 0x200, some_page(1)));
        EXPECT_EQ(port.read_n(3).size(), 3u) << "the frame before is answered";
        port.write(page_frame(1, 0x400, some_page(2)));
        EXPECT_TRUE(port.read_quiet(150).empty()) << "the deaf frame is not";
        EXPECT_LT(bytes_taken_before_full(port, plenty), plenty);
        board.stop();
        std::vector<std::string> events = board.events();
        EXPECT_TRUE(in_order(events, {"fault frame=1 deaf", "deaf"}));
        EXPECT_EQ(lines_starting(events, "page").size(), 1u) << "the deaf frame is not stored";
        EXPECT_EQ(board.record("pages.bin").size(), 512u);
    }
    {
        TempDir files;
        Board board({"--fault", "version:deaf"});
        Port port(board.path);
        ASSERT_EQ(connect_rom(port), 1) << "the version is still sent";
        EXPECT_LT(bytes_taken_before_full(port, plenty), plenty);
        board.stop();
        std::vector<std::string> events = board.events();
        EXPECT_TRUE(in_order(events, {"version 1", "deaf"}));
        EXPECT_TRUE(lines_starting(events, "command").empty());
    }
}

TEST(Boardsim, LinkNamesTheDeviceWhileItRuns)
{
    TempDir dir;
    std::string link = dir / "usb-Parallax_Propeller_Plug-if00-port0";
    Board board({"--link", link});
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), board.path);
    Port port(link);
    EXPECT_EQ(connect_rom(port), 1);
    EXPECT_EQ(board.stop(), 0);
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

// A board holds no device open: once a host opens it, before it sends a
// byte, boardsim lets go of the hold that keeps the line up between hosts,
// so that a host looking for other programs on its port finds none. The hold
// comes back when the host closes, and the next host finds the board as before.
TEST(Boardsim, LetsGoOfTheDeviceWhenAHostOpensIt)
{
    Board board;
    pid_t pid = board.process->pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(holds_device(pid, board.path));
    {
        Port port(board.path);
        EXPECT_TRUE(holds_device(pid, board.path, false));
    }
    EXPECT_TRUE(holds_device(pid, board.path));
    Port port(board.path);
    EXPECT_EQ(connect_rom(port), 1);
    EXPECT_TRUE(holds_device(pid, board.path, false));
}

TEST(Boardsim, TerminationDrainsWhatWasSent)
{
    Board board({"--start", "program", "--greeting", ""});
    {
        Port port(board.path);
        port.write({'k', 'e', 'y', 0xFE, 0xF9});
    }
    EXPECT_EQ(board.stop(), 0);
    EXPECT_EQ(board.record("keys.bin"), "key\xFE\xF9");
    EXPECT_TRUE(has_line(board.events(), "program"));
    EXPECT_EQ(board.events().back(), "line in 5 out 0");
}

// The adapter model: what the board sends waits until the latency has passed
// since the first byte held, or until 62 bytes wait; then all of it goes.
TEST(Boardsim, AdapterHoldsAReplyUntilItsTime)
{
    Board board({"--start", "program", "--greeting", "", "--echo", "--latency", "400"});
    Port port(board.path);
    port.write({'a', 'b', 'c'});
    EXPECT_TRUE(port.read_n(1, 150).empty()) << "held";
    EXPECT_EQ(port.read_n(3, 5000), (Bytes{'a', 'b', 'c'}));
    // A later reply waits its own time, from its own first byte.
    port.write({'d'});
    EXPECT_TRUE(port.read_n(1, 150).empty()) << "held";
    EXPECT_EQ(port.read_n(1, 5000), Bytes{'d'});
    EXPECT_EQ(board.stop(), 0);
    EXPECT_EQ(board.events().back(), "line in 4 out 4");
}

TEST(Boardsim, AdapterPassesOnEverySixtyTwoBytesAtOnce)
{
    // A minute's latency: only the count can let bytes go within the test.
    Board board({"--start", "program", "--greeting", "", "--echo", "--latency", "60000"});
    Port port(board.path);
    Bytes sent(70);
    for (size_t i = 0; i < sent.size(); i++)
        sent[i] = static_cast<uint8_t>(0x20 + i);
    port.write(sent);
    EXPECT_EQ(port.read_n(62, 5000), Bytes(sent.begin(), sent.begin() + 62));
    EXPECT_TRUE(port.read_quiet(300).empty()) << "the other 8 wait";
    // 54 more make the next 62.
    Bytes more(54, 0x41);
    port.write(more);
    Bytes want(sent.begin() + 62, sent.end());
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(port.read_n(62, 5000), want);
    EXPECT_TRUE(port.read_quiet(300).empty());
    EXPECT_EQ(board.stop(), 0);
}

struct SplitCase : NamedRow {
    const char *fault;
    Bytes first;
    const char *event;
};

const SplitCase splits[] = {
    {{"ByPage"}, "page=0x200:split=3", {0xFF, 0x01, 0xFF}, "fault page=0x200 split"},
    {{"ByFrame"}, "frame=0:split=1", {0xFF}, "fault frame=0 split"},
};

struct SplitReply : testing::TestWithParam<SplitCase> {};

// A reply split across the adapter's packets: the first part goes when it
// is in, the rest waits its own latency. The page is stored all the same.
TEST_P(SplitReply, LeavesInTwoPackets)
{
    const SplitCase &c = GetParam();
    Bytes page(512, 0);
    page[3] = 0xFF; // LRC 0xFF: the reply is FF 01 FF 00
    // A minute's latency: only the split lets the first part go in time.
    Board board({"--start", "loader", "--latency", "60000", "--fault", c.fault});
    Port port(board.path);
    port.write(sync_mark(1));
    port.write(page_frame(1, 0x200, page));
    EXPECT_EQ(port.read_n(c.first.size(), 5000), c.first);
    EXPECT_TRUE(port.read_quiet(300).empty()) << "the rest waits for the next packet";
    board.stop();
    EXPECT_TRUE(has_line(board.events(), "page 1 00000200 FF"));
    EXPECT_TRUE(has_line(board.events(), c.event));
}

INSTANTIATE_TEST_SUITE_P(Faults, SplitReply, testing::ValuesIn(splits), row_name);

// Without an adapter there is nothing to split.
TEST(Boardsim, ASplitNeedsAnAdapter)
{
    RunResult r = run({BOARDSIM_PATH, "--fault", "page=0x200:split=2"},
                      RunOptions{{}, "", false, "", 5000, {}});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("needs --latency"), std::string::npos) << r.err;
}

struct BadOption : NamedRow {
    const char *option;
};

const BadOption bad_options[] = {
    {{"PageFaultWithoutAnAddress"}, "--fault=page:wrong"},
    {{"NoLrcAtTheHandshake"}, "--fault=handshake:nolrc"},
    {{"WrongAtTheEnd"}, "--fault=end:wrong"},
    {{"FrameWithAnAttempt"}, "--fault=frame=2@1:silent"},
    {{"BitOutsideTheChipsReplies"}, "--fault=handshake:bit=100"},
    {{"CpuZero"}, "--cpu=0"},
    {{"StartAtTheEeprom"}, "--start=eeprom"},
    {{"GreetingWithAnUnknownEscape"}, "--greeting=\\q"},
    {{"UnknownOption"}, "--bogus"},
    {{"VersionWithAValue"}, "--version=2"},
    {{"ChipVersion256"}, "--chip-version=256"},
    {{"ChipVersionWithoutAValue"}, "--chip-version"},
    {{"NegativeLatency"}, "--latency=-1"},
    {{"LatencyPastAMinute"}, "--latency=60001"},
    {{"LatencyWithAUnit"}, "--latency=1ms"},
    {{"ListenOnAnUnknownKind"}, "--listen=serial:127.0.0.1:0"},
    {{"ListenWithoutAPort"}, "--listen=tcp:127.0.0.1"},
    {{"ListenWithoutAHost"}, "--listen=rfc2217::0"},
    {{"ListenOnAPortThatIsNoNumber"}, "--listen=tcp:127.0.0.1:x"},
    {{"SplitPastTheReply"}, "--fault=page=0x200:split=4"},
    {{"SplitAtTheVersion"}, "--fault=version:split=1"},
    {{"NetDelayPastAMinute"}, "--net-delay=60001"},
    {{"NegativeNetDelay"}, "--net-delay=-1"},
};

struct RefusedOption : testing::TestWithParam<BadOption> {};

TEST_P(RefusedOption, EndsBoardsimWithItsMessage)
{
    const char *bad = GetParam().option;
    RunResult r = run({BOARDSIM_PATH, bad}, RunOptions{{}, "", false, "", 5000, {}});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("boardsim: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedOption, testing::ValuesIn(bad_options), row_name);

TEST(Boardsim, RefusesListenWithLinkAndTellsItsOptions)
{
    RunResult both = run({BOARDSIM_PATH, "--listen", "tcp:127.0.0.1:0", "--link", "x"},
                         RunOptions{{}, "", false, "", 5000, {}});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "boardsim: --link names a pseudo-terminal, and --listen has none\n");
    RunResult delay =
        run({BOARDSIM_PATH, "--net-delay", "5"}, RunOptions{{}, "", false, "", 5000, {}});
    EXPECT_EQ(delay.status, 2);
    EXPECT_EQ(delay.err,
              "boardsim: --net-delay needs --listen: a pseudo-terminal has no network to delay\n");
    RunResult help = run({BOARDSIM_PATH, "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *word : {"--record", "--link", "--fault", "othercpu", "deaf", "split", "keys.bin", "--baud",
                             "--chip-version", "--version", "shutdown", "host closed",
                             "--latency", "--listen", "--net-delay", "reset by dtr", "--propeller",
                             "--p2-boot",
                             "letter", "p2 flash boot"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

// The server's side of Telnet and the COM-PORT-OPTION, played with raw
// bytes: what it agrees to, what it refuses, the line settings, DTR as the
// reset line, and the data with its FF doubled both ways.
TEST(BoardsimListener, Rfc2217NegotiatesAndTakesDtrAsTheResetLine)
{
    Board board({"--listen", "rfc2217:127.0.0.1:0"});
    ASSERT_EQ(board.path.rfind("rfc2217://127.0.0.1:", 0), 0u) << board.path;
    Connection host(board.path);
    host.write({IAC, WILL, 44, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 1, IAC, WILL, 24});
    EXPECT_EQ(host.read_n(15), (Bytes{IAC, DO, 44, IAC, WILL, 0, IAC, DO, 0, IAC, WONT, 1, IAC,
                                      DONT, 24}));
    host.write(com_port(1, {0x00, 0x00, 0x25, 0x80}));  // 9600
    EXPECT_EQ(host.read_n(10), com_port(101, {0x00, 0x00, 0x25, 0x80}));
    host.write(com_port(1, {0x00, 0x00, 0x00, 0x00}));  // asks for the rate in force
    EXPECT_EQ(host.read_n(10), com_port(101, {0x00, 0x00, 0x25, 0x80}));

    // Held in reset, the chip hears nothing: not even a handshake.
    host.write(com_port(5, {8}));
    EXPECT_EQ(host.read_n(7), com_port(105, {8}));
    host.write(doubled(host_handshake()));
    host.write(Bytes(20, 0xF9));
    EXPECT_TRUE(host.read_quiet().empty());
    host.write(com_port(5, {9}));
    EXPECT_EQ(host.read_n(7), com_port(105, {9}));

    host.write(doubled(host_handshake()));
    host.write(Bytes(250, 0xF9));
    Bytes want = doubled(expected_replies());
    EXPECT_EQ(host.read_n(want.size()), want);

    Bytes too_long{IAC, SB, 44, 1};
    too_long.insert(too_long.end(), 100, 0x01);
    too_long.insert(too_long.end(), {IAC, SE});
    host.write(too_long);
    host.write(com_port(12, {1}));
    EXPECT_EQ(host.read_n(7), com_port(112, {1}));
    board.stop();
    std::vector<std::string> events = board.events();
    EXPECT_TRUE(in_order(events, {"baud 9600", "dtr on", "dtr off", "reset by dtr", "reset",
                                  "handshake ok", "subnegotiation too long", "purge 1"}))
        << testing::PrintToString(events);
    EXPECT_EQ(lines_starting(events, "reset").size(), 2u) << "the pulse and the handshake";
}

// A host that goes while it holds DTR leaves no board held in reset behind:
// the next host's handshake is answered.
TEST(BoardsimListener, AHostThatGoesLetsGoOfDtr)
{
    Board board({"--listen", "rfc2217:127.0.0.1:0"});
    {
        Connection host(board.path);
        host.write(com_port(5, {8}));
        EXPECT_EQ(host.read_n(7), com_port(105, {8}));
    }
    ASSERT_TRUE(board.wait_for_event("reset by dtr"));
    Connection next(board.path);
    next.write(doubled(host_handshake()));
    next.write(Bytes(250, 0xF9));
    Bytes want = doubled(expected_replies());
    EXPECT_EQ(next.read_n(want.size()), want);
    board.stop();
    EXPECT_TRUE(in_order(board.events(), {"dtr on", "dtr off", "reset by dtr", "reset"}));
}

// tcp carries the bytes as they are; one host at a time, and the next one
// finds the board after the first has closed.
TEST(BoardsimListener, TcpServesOneHostAfterAnother)
{
    Board board({"--listen", "tcp:127.0.0.1:0"});
    ASSERT_EQ(board.path.rfind("socket://127.0.0.1:", 0), 0u) << board.path;
    for (int round = 0; round < 2; round++) {
        Connection host(board.path);
        host.write(host_handshake());
        host.write(Bytes(250, 0xF9));
        EXPECT_EQ(host.read_n(250), expected_replies()) << "host " << round;
    }
    ASSERT_TRUE(board.wait_for_event("host closed version"));
    board.stop();
    EXPECT_EQ(lines_starting(board.events(), "handshake").size(), 2u);
}

// A link with latency: each chunk reaches the board a delay after it was
// sent, the board's echo as late again, in order; and the host's end
// reaches the board too, which then serves the next host.
TEST(BoardsimListener, ANetDelayHoldsEveryChunkEachWayInOrder)
{
    Board board({"--listen", "tcp:127.0.0.1:0", "--net-delay", "100", "--start", "program",
                 "--echo", "--greeting", ""});
    {
        Connection host(board.path);
        auto sent = std::chrono::steady_clock::now();
        host.write({'a', 'b'});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        host.write({'c'});
        EXPECT_EQ(host.read_n(3), (Bytes{'a', 'b', 'c'}));
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(200));
    }
    Connection next(board.path);
    next.write({'d'});
    EXPECT_EQ(next.read_n(1), Bytes{'d'});
    board.stop();
    EXPECT_EQ(board.record("keys.bin"), "abcd");
}

// --version is boardsim's own; the chip's version has its own option.
TEST(Boardsim, VersionIsTheProjectVersion)
{
    RunResult r = run({BOARDSIM_PATH, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "boardsim " BRIMSEL_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
