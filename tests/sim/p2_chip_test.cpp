// boardsim's Propeller 2 running programs of ours (assembled by p2as) in the
// chip model, played from the host's side of a pseudo-terminal: serial both
// ways through smart pins and bit-banged pins at the rate the host set, a
// program that does not keep up, a wrong bit period, the SPI flash, and the
// ROM's flash boot. Bit periods come from the smart pin rules and the host's
// rate; nothing expected is read back from the model.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <termios.h>

#include "p2as/p2as.h"
#include "support/board.h"
#include "tests/sim/host.h"

namespace {

constexpr double rcfast = 24e6;

// Assembles a program whose last longs are its parameters, filled in by
// `params` (the last long first).
Bytes program(const std::string &source, std::vector<std::uint32_t> params = {})
{
    p2as::Result r = p2as::assemble(source);
    std::string errors;
    for (const p2as::Message &m : r.errors)
        errors += std::to_string(m.line) + ": " + m.text + "\n";
    EXPECT_EQ(errors, "");
    Bytes image = r.image;
    for (std::size_t i = 0; i < params.size() && 4 * (i + 1) <= image.size(); i++) {
        std::size_t at = image.size() - 4 * (i + 1);
        for (int b = 0; b < 4; b++)
            image[at + static_cast<std::size_t>(b)] = static_cast<uint8_t>(params[i] >> (8 * b));
    }
    return image;
}

std::string file(const TempDir &dir, const std::string &name, const Bytes &bytes)
{
    std::string path = dir.path + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// X of an async smart pin: clocks per bit in 16.6 fixed point, 8 bits.
std::uint32_t async_x(double hz, double baud)
{
    auto per_bit = static_cast<std::uint32_t>(hz / baud * 65536);
    return (per_bit & 0xFFFFFC00u) | 7;
}

speed_t speed_of(int baud)
{
    return baud == 115200 ? B115200 : baud == 2000000 ? B2000000 : B3000000;
}

// Echo through the smart pins: RX on P63, TX on P62, X from `bitx`.
// `pause` clocks between bytes make it too slow when large.
const char smart_echo[] = R"(
DAT     org     0
        wrpin   #%00_11111_0, #63
        wxpin   bitx, #63
        dirh    #63
        wrpin   #%01_11110_0, #62
        wxpin   bitx, #62
        dirh    #62
loop    testp   #63 wc
  if_nc jmp     #loop
        rdpin   ch, #63
        shr     ch, #24
        wypin   ch, #62
        tjz     pause, #loop
        waitx   pause
        jmp     #loop
ch      long    0
pause   long    0
bitx    long    0
)";

// Echo with the pins bit-banged, each bit timed by CT1 from the start
// bit's fall; `clk` nonzero switches to that PLL mode first.
const char banged_echo[] = R"(
DAT     org     0
        drvh    #62
        tjz     clk, #wait
        mov     t, clk
        andn    t, #%11
        hubset  t
        waitx   ##2_400_000
        hubset  clk
wait    testp   #63 wc
  if_c  jmp     #wait
        getct   t
        mov     half, bitx
        shr     half, #1
        addct1  t, half
        addct1  t, bitx
        mov     n, #8
        mov     ch, #0
.bit    waitct1
        addct1  t, bitx
        testp   #63 wc
        rcr     ch, #1
        djnz    n, #.bit
        shr     ch, #24
        waitct1
        getct   t
        or      ch, #$100
        shl     ch, #1
        mov     n, #10
.out    shr     ch, #1 wc
  if_c  drvh    #62
  if_nc drvl    #62
        addct1  t, bitx
        waitct1
        djnz    n, #.out
        jmp     #wait
t       long    0
half    long    0
n       long    0
ch      long    0
clk     long    0
bitx    long    0
)";

const std::string sample = std::string("Hello, P2!\x00\xFF\x80\x7F\x55\r\n", 17);

struct EchoCase {
    const char *source;
    int baud;
    bool pll;  // 160 MHz from the 20 MHz crystal
};

TEST(P2Chip, EchoesThroughSmartAndBitBangedPinsAtTheHostsRate)
{
    for (EchoCase c : {EchoCase{smart_echo, 115200, false}, EchoCase{smart_echo, 2000000, false},
                       EchoCase{banged_echo, 115200, false},
                       EchoCase{banged_echo, 2000000, true}}) {
        SCOPED_TRACE(std::to_string(c.baud) + (c.source == smart_echo ? " smart" : " banged"));
        double hz = c.pll ? 160e6 : rcfast;
        std::uint32_t bitx = c.source == smart_echo ? async_x(hz, c.baud)
                                                    : static_cast<std::uint32_t>(hz / c.baud);
        std::vector<std::uint32_t> params{bitx};
        if (c.source == banged_echo)
            params.push_back(c.pll ? 0x010007FBu : 0);
        TempDir dir;
        Board board({"--propeller", "2", "--p2-run", file(dir, "echo.bin", program(c.source, params))});
        Port port(board.path);
        port.set_rate(speed_of(c.baud));
        // It listens once it runs on the PLL.
        if (c.pll) {
            ASSERT_TRUE(board.wait_for_event("p2 clock PLL", 5000))
                << testing::PrintToString(board.events());
        }
        Bytes got;
        // Bit-banged, it sends while it is not listening: a byte at a time.
        for (char ch : sample) {
            port.write({static_cast<uint8_t>(ch)});
            Bytes one = port.read_n(1, 3000);
            got.insert(got.end(), one.begin(), one.end());
        }
        EXPECT_EQ(bytes_text(got), sample);
        if (c.source == smart_echo) {
            // A whole burst, back to back on the wire.
            port.write(text(sample));
            EXPECT_EQ(bytes_text(port.read_n(sample.size(), 3000)), sample);
        }
        EXPECT_EQ(board.stop(), 0);
    }
}

// Too slow for the host: a byte comes while the last is not yet read, and
// only the newest one is there to read.
TEST(P2Chip, AProgramTooSlowForTheHostLosesBytes)
{
    TempDir dir;
    std::uint32_t pause = 24000 * 4;  // 4 ms at RCFAST: about 46 frames at 115200
    Board board({"--propeller", "2", "--p2-run",
                 file(dir, "slow.bin", program(smart_echo, {async_x(rcfast, 115200), pause}))});
    Port port(board.path);
    port.set_rate(B115200);
    port.write(text("0123456789"));
    std::string got = bytes_text(port.read_quiet(300));
    EXPECT_LT(got.size(), 10u) << got;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), '0');
    EXPECT_EQ(got.back(), '9');
    board.stop();
}

// A bit period 6 % off the host's: what it sends reaches the host as
// garbage; within 1 % it is read as sent.
TEST(P2Chip, AWrongBitPeriodGivesTheHostGarbage)
{
    const char sender[] = R"(
DAT     org     0
start   wrpin   #%01_11110_0, #62
        wxpin   bitx, #62
        dirh    #62
        mov     p, #text
.next   alts    p, #0
        mov     ch, 0
        tjz     ch, #.done
        wypin   ch, #62
        add     p, #1
.wait   rdpin   ch, #62 wc
  if_c  jmp     #.wait
        jmp     #.next
.done   cogid   p
        cogstop p
text    long    "U", "U", "h", "e", "l", "l", "o", $FF, $01, 0
p       long    0
ch      long    0
bitx    long    0
)";
    for (double off : {1.0, 0.99, 1.06, 0.94}) {
        SCOPED_TRACE(off);
        TempDir dir;
        Board board({"--propeller", "2", "--p2-run",
                     file(dir, "send.bin", program(sender, {async_x(rcfast, 115200 * off)}))});
        Port port(board.path);
        port.set_rate(B115200);
        std::string got = bytes_text(port.read_quiet(300));
        EXPECT_EQ(got == "UUhello\xFF\x01", off > 0.98 && off < 1.02) << got;
        board.stop();
    }
}

// Bit-banged SPI (mode 0) on P58..P61, results into hub RAM from $1000:
// the JEDEC ID, a 4 KB erase and a page program at $001000, and the bytes
// read back.
const char flash_program[] = R"(
CON     cs = 61
        clk = 60
        di = 59
        do = 58
DAT     org     0
start   drvh    #cs
        drvl    #clk
        loc     ptra, #\$1000
        drvl    #cs
        mov     tx, #$9F
        call    #spi
        call    #spi
        wrbyte  rx, ptra++
        call    #spi
        wrbyte  rx, ptra++
        call    #spi
        wrbyte  rx, ptra++
        drvh    #cs
        call    #wren
        drvl    #cs
        mov     tx, #$20
        call    #spi
        call    #addr
        drvh    #cs
        call    #ready
        call    #wren
        drvl    #cs
        mov     tx, #$02
        call    #spi
        call    #addr
        mov     tx, #"P"
        call    #spi
        mov     tx, #"2"
        call    #spi
        drvh    #cs
        call    #ready
        drvl    #cs
        mov     tx, #$03
        call    #spi
        call    #addr
        mov     k, #3
.read   call    #spi
        wrbyte  rx, ptra++
        djnz    k, #.read
        drvh    #cs
        cogid   k
        cogstop k
wren    drvl    #cs
        mov     tx, #$06
        call    #spi
        drvh    #cs
        ret
addr    mov     tx, #$00
        call    #spi
        mov     tx, #$10
        call    #spi
        mov     tx, #$00
        jmp     #spi
ready   drvl    #cs
        mov     tx, #$05
        call    #spi
.poll   call    #spi
        testb   rx, #0 wc
  if_c  jmp     #.poll
        drvh    #cs
        ret
spi     mov     rx, #0
        mov     n, #8
        shl     tx, #24
.bit    shl     tx, #1 wc
  if_c  drvh    #di
  if_nc drvl    #di
        waitx   #4
        testp   #do wc
        rcl     rx, #1
        drvh    #clk
        waitx   #4
        drvl    #clk
        djnz    n, #.bit
        mov     tx, #$FF
        ret
tx      long    0
rx      long    0
n       long    0
k       long    0
)";

struct FlashCase {
    const char *fault;      // --fault flash:KIND, or none
    std::string read_back;  // the three bytes read from $001000
    bool done;              // the program got to its end
};

TEST(P2Chip, ReadsTheFlashIdErasesProgramsAndReadsBack)
{
    for (const FlashCase &c : {FlashCase{"", "P2\xFF", true},
                               FlashCase{"flash:erase", std::string(3, '\0'), true},
                               FlashCase{"flash:program", "\xFF\xFF\xFF", true},
                               FlashCase{"flash:busy", "", false}}) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        Bytes initial(0x1004, 0xFF);
        for (std::size_t i = 0x1000; i < 0x1004; i++)
            initial[i] = 0x00;  // the erase must bring these back
        std::vector<std::string> options{"--propeller", "2", "--p2-run",
                                         file(dir, "flash.bin", program(flash_program)),
                                         "--p2-flash", file(dir, "initial.bin", initial)};
        if (*c.fault != '\0')
            options.insert(options.end(), {"--fault", c.fault});
        Board board(options);
        EXPECT_EQ(board.wait_for_event("p2 cog 0 stop", c.done ? 5000 : 500), c.done);
        EXPECT_EQ(board.stop(), 0);
        std::string hub = board.record("hub.bin");
        ASSERT_GE(hub.size(), 0x1003u);
        EXPECT_EQ(hub.substr(0x1000, 3), "\xEF\x40\x18");
        EXPECT_EQ(hub.size() > 0x1003 ? hub.substr(0x1003, 3) : "", c.read_back);
        std::string flash = board.record("flash.bin");
        ASSERT_EQ(flash.size(), 16u * 1024 * 1024);
        if (*c.fault == '\0') {
            EXPECT_EQ(flash.substr(0xFFF, 5), std::string("\xFFP2\xFF\xFF", 5));
            EXPECT_TRUE(in_order(board.events(),
                                 {"p2 flash erase 4K $001000", "p2 flash program $001000 2"}))
                << testing::PrintToString(board.events());
        }
    }
}

// A flash boot stage: the ROM reads it through the SPI pins, checks that its
// 256 longs add up to "Prop" and runs it in cog RAM; it prints a greeting.
const char greeter[] = R"(
DAT     org     0
start   wrpin   #%01_11110_0, #62
        wxpin   bitx, #62
        dirh    #62
        mov     p, #text
.next   alts    p, #0
        mov     ch, 0
        tjz     ch, #.done
        wypin   ch, #62
        add     p, #1
.wait   rdpin   ch, #62 wc
  if_c  jmp     #.wait
        jmp     #.next
.done   jmp     #.done
text    long    "H", "i", " ", "f", "r", "o", "m", " ", "f", "l", "a", "s", "h", 13, 10, 0
p       long    0
ch      long    0
bitx    long    0
fix     long    0
)";

Bytes boot_stage(bool good)
{
    Bytes stage = program(greeter, {0, async_x(rcfast, 115200)});
    stage.resize(1024, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 1024; i += 4)
        sum += static_cast<std::uint32_t>(stage[i] | stage[i + 1] << 8 | stage[i + 2] << 16) |
               static_cast<std::uint32_t>(stage[i + 3]) << 24;
    std::uint32_t fix = 0x706F7250u - sum + (good ? 0 : 1);  // "Prop"
    std::size_t at = program(greeter).size() - 4;
    for (int b = 0; b < 4; b++)
        stage[at + static_cast<std::size_t>(b)] = static_cast<uint8_t>(fix >> (8 * b));
    return stage;
}

TEST(P2Chip, BootsAStageFromFlashThatPrintsItsGreeting)
{
    TempDir dir;
    Board board({"--propeller", "2", "--p2-boot", "flash", "--p2-flash",
                 file(dir, "boot.bin", boot_stage(true))});
    Port port(board.path);
    port.set_rate(B115200);
    EXPECT_EQ(bytes_text(port.read_n(15, 3000)), "Hi from flash\r\n");
    board.stop();
    EXPECT_TRUE(in_order(board.events(), {"p2 flash boot", "p2 flash boot sum ok"}))
        << testing::PrintToString(board.events());
}

TEST(P2Chip, AFlashStageWithAWrongSumLeavesTheSerialLoaderListening)
{
    TempDir dir;
    Board board({"--propeller", "2", "--p2-boot", "flash", "--p2-flash",
                 file(dir, "boot.bin", boot_stage(false))});
    ASSERT_TRUE(board.wait_for_event("p2 flash boot sum bad", 3000));
    Port port(board.path);
    port.write(p2_probe());
    EXPECT_EQ(port.read_n(14, 3000), p2_version());
    board.stop();
}

// --after-boot run: the image the ROM took by Prop_Txt runs in the model.
TEST(P2Chip, RunsWhatTheRomLoaded)
{
    Board board({"--propeller", "2", "--after-boot", "run"});
    Port port(board.path);
    port.set_rate(B115200);
    Bytes echo = program(smart_echo, {async_x(rcfast, 115200)});
    echo.resize((echo.size() + 3) / 4 * 4, 0);
    port.write(p2_txt(with_check_long(echo)));
    ASSERT_EQ(port.read_n(1, 3000), text("."));
    port.write(text("ping"));
    EXPECT_EQ(bytes_text(port.read_n(4, 3000)), "ping");
    EXPECT_EQ(board.stop(), 0);
    EXPECT_EQ(board.record("hub.bin").substr(0, echo.size()), bytes_text(echo));
    EXPECT_TRUE(in_order(board.events(), {"p2 check ok 706F7250", "p2 run"}));
}

} // namespace

namespace {

// Over rfc2217 the rate is the host's SET-BAUDRATE: at the program's rate
// the echo comes back, at another it is garbage.
TEST(P2Chip, TheHostsRateOverRfc2217IsItsSetBaudrate)
{
    TempDir dir;
    Board board({"--propeller", "2", "--listen", "rfc2217:127.0.0.1:0", "--p2-run",
                 file(dir, "echo.bin", program(smart_echo, {async_x(rcfast, 2000000)}))});
    Connection host(board.path);
    const Bytes fast{0x00, 0x1E, 0x84, 0x80}, slow{0x00, 0x01, 0xC2, 0x00};  // 2000000, 115200
    host.write(com_port(1, fast));
    EXPECT_EQ(host.read_n(10), com_port(101, fast));
    host.write(text("ping"));
    EXPECT_EQ(bytes_text(host.read_n(4)), "ping");
    host.write(com_port(1, slow));
    EXPECT_EQ(host.read_n(10), com_port(101, slow));
    host.write(text("ping"));
    EXPECT_NE(bytes_text(host.read_quiet(300)), "ping");
    board.stop();
}

} // namespace
