// The loader under faults: every stage of a load against every fault the
// board can inject, two runs at once, and unusual files (signals at each
// stage are in recovery_test.cpp). What must hold: a run that did not load
// everything ends with status 1, no run hangs, and the board holds only what
// was acknowledged.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/board.h"
#include "support/process.h"
#include "support/rows.h"

namespace {

using Lines = std::vector<std::string>;

// A board that hangs up in the middle of a transfer ends the run with the
// lost connection, not with the missing reply or the retries it leads to.
struct Row {
    const char *name;
    const char *fault;  // boardsim --fault
    bool eeprom;        // -e
    bool search;        // automatic search (the connect stage) instead of -p
    int status;         // 0: everything loaded
    const char *message; // in standard error
};

// A page fault without @* is spent on one attempt: page=0x200:silent ends in Retry 1 and status 0,
// while page=0x200@*:silent uses up the retries and fails the run.
const Row rows[] = {
    {"HandshakeSilent", "handshake@*:silent", false, false, 1, "No Propeller found on port"},
    {"HandshakeWrong", "handshake:wrong", false, false, 1, "No Propeller found on port"},
    {"HandshakeStray", "handshake:stray=2", false, false, 0, ""},
    {"HandshakeSlow", "handshake:slow=300", false, false, 0, ""},
    {"HandshakeHangup", "handshake:hangup", false, false, 1, "No Propeller found on port"},
    {"VersionSilent", "version:silent", false, false, 1, "No Propeller found on port"},
    {"VersionWrong", "version:wrong", false, false, 1, "No Propeller found on port"},
    {"VersionStray", "version:stray=2", false, false, 1, "Error: Unknown Propeller version\n"},
    {"VersionSlow", "version:slow=300", false, false, 0, ""},
    {"VersionHangup", "version:hangup", false, false, 1, "No Propeller found on port"},
    {"ImageAckSilent", "ack-image:silent", false, false, 1, "Error: No response received\n"},
    {"ImageAckWrong", "ack-image:wrong", false, false, 1, "Error loading program\n"},
    {"ImageAckStray", "ack-image:stray=1", false, false, 1, "Error loading program\n"},
    {"ImageAckSlow", "ack-image:slow=500", false, false, 0, ""},
    {"ImageAckHangup", "ack-image:hangup", false, false, 1, "\nError: lost connection to port "},
    {"ProgramAckSilent", "ack-program:silent", true, false, 1, "Error: No response received\n"},
    {"ProgramAckWrong", "ack-program:wrong", true, false, 1, "Error programming EEPROM\n"},
    {"ProgramAckStray", "ack-program:stray=1", true, false, 1, "Error programming EEPROM\n"},
    {"ProgramAckSlow", "ack-program:slow=1000", true, false, 0, ""},
    {"ProgramAckHangup", "ack-program:hangup", true, false, 1, "\nError: lost connection to port "},
    {"VerifyAckSilent", "ack-verify:silent", true, false, 1, "Error: No response received\n"},
    {"VerifyAckWrong", "ack-verify:wrong", true, false, 1, "Error verifying EEPROM\n"},
    {"VerifyAckStray", "ack-verify:stray=1", true, false, 1, "Error verifying EEPROM\n"},
    {"VerifyAckSlow", "ack-verify:slow=500", true, false, 0, ""},
    {"VerifyAckHangup", "ack-verify:hangup", true, false, 1, "\nError: lost connection to port "},
    {"ConnectSilent", "connect:silent", false, true, 1, "No Secondary Loader found on any port\n"},
    {"ConnectWrong", "connect:wrong", false, true, 1, "No Secondary Loader found on any port\n"},
    {"ConnectOtherCpu", "connect:othercpu", false, true, 1, "No Secondary Loader found on any port\n"},
    {"ConnectStray", "connect:stray=2", false, true, 0, ""},
    {"ConnectSlow", "connect:slow=300", false, true, 0, ""},
    {"ConnectHangup", "connect:hangup", false, true, 1, "No Secondary Loader found on any port\n"},
    {"PageSilent", "page=0x200:silent", false, false, 0, "Retry 1\n"},
    {"PageWrong", "page=0x200:wrong", false, false, 0, "Retry 1\n"},
    {"PageNoLrc", "page=0x200:nolrc", false, false, 0, "Retry 1\n"},
    {"PageStray", "page=0x200:stray=2", false, false, 0, ""},
    {"PageSlow", "page=0x200:slow=1500", false, false, 0, ""},
    {"PageHangup", "page=0x200:hangup", false, false, 1, "\nError: lost connection to port "},
    {"PageAlwaysSilent", "page=0x200@*:silent", false, false, 1, "Error: too many retries for addr 00000200\n"},
    {"EndHangup", "end:hangup", false, false, 0, ""},
    {"EndSilent", "end:silent", false, false, 0, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it a failure would print the row as raw bytes.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.fault;
}

// Members are built in the order declared, so files must come first: the two after it are written
// into that directory. At 6000 bytes the app reaches well past address 0x200, where the page
// faults strike.
class FaultMatrix : public testing::TestWithParam<Row> {
  protected:
    TempDir files;
    std::string image = make_image(files / "loader.binary", 1024);
    std::string app = make_program(files / "app.binary", 6000);
};

TEST_P(FaultMatrix, EndsAsTheFaultDecidesAndTheBoardHoldsOnlyWhatWasAcknowledged)
{
    const Row &row = GetParam();
    Board board({"--fault", row.fault});
    // A read time-out of a second keeps the slow rows well inside their
    // budgets however loaded the machine is.
    std::vector<std::string> args{"-v", "-t", "1000", "-m", "3", "-n", "20"};
    if (row.eeprom)
        args.push_back("-e");
    if (row.search)
        args.insert(args.end(), {"-a", "21", "-s", board.path});
    else
        args.insert(args.end(), {"-p", board.path});
    // The order matters: the first file is loaded as the image, the second follows it page by
    // page.
    args.insert(args.end(), {image, app});
    // The bound turns a hang into timed_out, which the next check reports; without it a hung run
    // would hang the test too.
    RunResult r = brimsel(args, with_timeout(60000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    // Stopped before its record is read, so that nothing is added during the comparison.
    board.stop();

    Lines events = board.events();
    // A page sent again after a late or bad reply can be stored twice, so repeats are folded
    // before comparing.
    Lines pages = distinct(lines_starting(events, "page"));
    if (row.status == 0) {
        EXPECT_EQ(pages, plain_page_lines(app));
        EXPECT_EQ(lines_starting(events, "end"), Lines{"end 1"});
        EXPECT_EQ(board.record("ram.bin"), read_file(image));
    } else {
        // Nothing past the failure was taken for done: no end marker, and no
        // page stored that was not acknowledged.
        EXPECT_TRUE(lines_starting(events, "end").empty());
        // The spaces tie the match to the address field of a line such as "page 1 00000000 FF".
        // Page 0 may be listed, having been acknowledged before the fault at 0x200.
        for (const std::string &line : pages)
            EXPECT_EQ(line.find(" 00000200 "), std::string::npos) << line;
    }
}

// Each row becomes a test of its own, so one that fails does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(EveryStage, FaultMatrix, testing::ValuesIn(rows),
                         row_name);

class Hardening : public testing::Test {
  protected:
    TempDir files;
    std::string image = make_image(files / "loader.binary", 1024);
};

// Two boards on one bench: a run that finds a port held by another run must
// pass it over without a reset or a byte.
TEST_F(Hardening, ASecondRunPassesOverAPortInUse)
{
    Board board({"--program-ms", "2500"});
    Background first({BRIMSEL_PATH, "-e", "-a", "21", "-s", board.path, image});
    // An event, not a sleep, decides when the second run starts: once the board has logged this
    // command, the first run has the port open and is at work. If it never comes, the checks below
    // would mean nothing, hence ASSERT.
    ASSERT_TRUE(board.wait_for_event("command 3"));
    RunResult second = brimsel({"-d", "-a", "21", "-s", board.path, image});
    EXPECT_EQ(second.status, 1);
    // The value 21 given to -a shows up as port 20, one lower, in the messages. The system text
    // checked further down is that of EAGAIN, the error for a lock that cannot be had without
    // waiting.
    EXPECT_NE(second.err.find("Trying " + board.path + " ... error 1 opening port 20\n"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("No Propeller found on any port\n"), std::string::npos);
    EXPECT_NE(second.out.find("unable to open comport : Resource temporarily unavailable\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(first.wait(20000), 0) << first.err();
    board.stop();
    // The one reset is the first run's own; another would mean that the second run had touched the
    // board.
    EXPECT_EQ(lines_starting(board.events(), "reset").size(), 1u);
    EXPECT_EQ(board.record("ram.bin"), read_file(image));
}

TEST_F(Hardening, UnusualFileNamesLoadLikeAnyOther)
{
    // A space and UTF-8 bytes beyond ASCII. A hex escape takes in every hex digit that follows it,
    // so the dot and the space after these also end them; a letter from a to f in that place would
    // change the name.
    std::string spaced = files / "my loader \xc3\xa9.binary";
    std::string program = files / "prog \xe2\x80\x94 one.bin";
    make_image(spaced, 1024);
    make_program(program, 3000);
    Board board;
    RunResult r = brimsel({"-p", board.path, spaced, program});
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    EXPECT_TRUE(holds_image_and_program(board, spaced, program));
}

TEST_F(Hardening, FifosDeliverWhatTheirWriterSends)
{
    std::string fifo_image = files / "image.binary", fifo_program = files / "program.binary";
    ASSERT_EQ(mkfifo(fifo_image.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifo_program.c_str(), 0600), 0);
    std::string image_bytes = read_file(image);
    // A fifo has no length to ask for and may hand over 40000 bytes in several reads, so the
    // loader has to read on until the end.
    std::string program_bytes = read_file(make_program(files / "real.binary", 40000));
    // Opening a fifo to write blocks until someone opens it to read, so the writer needs its own
    // thread, and it serves the image before the program. The ASSERTs stand above this line
    // because returning with the thread unjoined would terminate the whole test program.
    std::thread writer([&] {
        write_file(fifo_image, image_bytes);
        write_file(fifo_program, program_bytes);
    });
    Board board;
    RunResult r = brimsel({"-p", board.path, fifo_image, fifo_program}, with_timeout(20000));
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    board.stop();
    // What the writer sent, as the files behind the fifos hold it.
    EXPECT_TRUE(holds_image_and_program(board, image, files / "real.binary"));
}

enum class NotAnImage { directory, endless, long_name, long_second_name };

struct NotAnImageRow : NamedRow {
    NotAnImage what;
};

const NotAnImageRow not_images[] = {
    {{"ADirectory"}, NotAnImage::directory},
    {{"AFileThatNeverEnds"}, NotAnImage::endless},
    {{"ANameTooLong"}, NotAnImage::long_name},
    {{"ASecondNameTooLong"}, NotAnImage::long_second_name},
};

// Adds a parameter to the existing fixture, so that TEST_P can use its directory and image.
struct FilesThatCannotBeImages : Hardening, testing::WithParamInterface<NotAnImageRow> {};

TEST_P(FilesThatCannotBeImages, AreRefused)
{
    Board board;
    mkdir((files / "adir.binary").c_str(), 0700);
    // Reading /dev/zero never reaches an end, so only a reader that stops at its limit can answer
    // with the size message below.
    ASSERT_EQ(symlink("/dev/zero", (files / "zero.binary").c_str()), 0);
    std::string long_name(1000, 'n');
    std::vector<std::string> names;
    std::string err;
    switch (GetParam().what) {
    case NotAnImage::directory:
        names = {files / "adir"};
        err = "Error: Unable to read file " + files / "adir" + "\n";
        break;
    case NotAnImage::endless:
        names = {files / "zero"};
        err = "Error: " + files / "zero" + " is larger than 32768 bytes - this is too large to load as the first file\n";
        break;
    case NotAnImage::long_name:
        names = {long_name};
        err = "Error: file name too long: " + long_name + "\n";
        break;
    case NotAnImage::long_second_name:
        // With a good image in front, only the second name can be what is refused.
        names = {image, long_name};
        err = "Error: file name too long: " + long_name + "\n";
        break;
    }
    std::vector<std::string> args{"-p", board.path};
    args.insert(args.end(), names.begin(), names.end());
    // A Propeller 1's bound on the first file (either chip's is the larger).
    RunResult r = brimsel(args, with_env({"BRIMSEL_CHIP=p1"}));
    EXPECT_EQ(r.status, 1);
    // Compares the end only, since other messages may come first. The min makes the start 0 when
    // the output is shorter than expected; a plain subtraction would wrap and substr would throw.
    std::string tail = r.err.substr(r.err.size() - std::min(r.err.size(), err.size()));
    EXPECT_EQ(tail, err);
    board.stop();
    EXPECT_TRUE(lines_starting(board.events(), "end").empty());
}

INSTANTIATE_TEST_SUITE_P(Files, FilesThatCannotBeImages, testing::ValuesIn(not_images), row_name);

} // namespace
