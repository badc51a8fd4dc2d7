// The Propeller 2 model's pins, driven as a cog drives them: clock by clock,
// through the calls a cog makes. What the host reads and what the flash holds
// are judged by the serial line's and the flash part's rules, not by the
// model's own arithmetic.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/p2/pins.h"

namespace {

using namespace sim::p2;

constexpr double rcfast = 24e6;
constexpr std::uint64_t p62 = std::uint64_t{1} << 62;
constexpr std::uint64_t p63 = std::uint64_t{1} << 63;

// A cog's side: its own DIR and OUT, and the clock it has reached.
struct Cog {
    Pins pins;
    Clock t = 0;
    std::uint64_t dir = 0, out = 0;
    std::vector<std::string> events;

    Cog()
    {
        pins.hz = rcfast;
        pins.event = [this](const std::string &line) { events.push_back(line); };
    }
    void wait(Clock n) { t += n; }
    void set_dir(unsigned pin, bool high)
    {
        dir = high ? dir | (std::uint64_t{1} << pin) : dir & ~(std::uint64_t{1} << pin);
        pins_dir(pins, t, 0, dir);
        t += 2;
    }
    void set_out(unsigned pin, bool high)
    {
        out = high ? out | (std::uint64_t{1} << pin) : out & ~(std::uint64_t{1} << pin);
        pins_out(pins, t, 0, out);
        t += 2;
    }
    bool in(unsigned pin)
    {
        bool level = (pins_in(pins, t) >> pin) & 1;
        t += 2;
        return level;
    }
    // Runs the pins on to clock `until` as a waiting cog would.
    void idle_until(Clock until)
    {
        pins_in(pins, until);
        t = until;
    }
};

// X for an async smart pin: clocks per bit with the 1/64 fraction, 8 bits.
std::uint32_t async_x(double hz, double baud)
{
    auto sixtyfourths = static_cast<std::uint32_t>(hz / baud * 64);
    return (sixtyfourths << 10 & 0xFFFFFC00u) | 7;
}

void start_tx(Cog &cog, unsigned pin, std::uint32_t x)
{
    pins_wrpin(cog.pins, cog.t, pin, 0x7C);  // async TX, output enabled
    pins_wxpin(cog.pins, cog.t, pin, x);
    cog.set_dir(pin, true);
}

void start_rx(Cog &cog, unsigned pin, std::uint32_t x)
{
    pins_wrpin(cog.pins, cog.t, pin, 0x3E);
    pins_wxpin(cog.pins, cog.t, pin, x);
    cog.set_dir(pin, true);
}

// Sends through the smart transmitter, waiting for the buffer each time.
void smart_send(Cog &cog, unsigned pin, const std::string &text)
{
    for (char c : text) {
        pins_wypin(cog.pins, cog.t, pin, static_cast<std::uint8_t>(c));
        cog.wait(2);
        while (!((pins_in(cog.pins, cog.t) >> pin) & 1))
            cog.wait(2);
        pins_akpin(cog.pins, cog.t, pin);
        cog.wait(2);
    }
    bool busy = true;
    for (int i = 0; i < 100000 && busy; i++) {
        pins_rdpin(cog.pins, cog.t, pin, false, busy);
        cog.wait(2);
    }
    cog.idle_until(cog.t + 1000);
}

// Receives through the smart receiver for as long as bytes arrive.
std::string smart_receive(Cog &cog, unsigned pin, Clock quiet)
{
    std::string got;
    Clock last = cog.t;
    while (cog.t - last < quiet) {
        if ((pins_in(cog.pins, cog.t) >> pin) & 1) {
            bool c = false;
            got.push_back(static_cast<char>(pins_rdpin(cog.pins, cog.t, pin, true, c) >> 24));
            last = cog.t;
        }
        cog.wait(2);
    }
    return got;
}

void host_sends(Cog &cog, const std::string &text)
{
    for (char c : text)
        pins_host_byte(cog.pins, cog.t, static_cast<std::uint8_t>(c));
}

const std::string sample = std::string("Hello, P2\r\n\x00\xFF\x80\x7F\x55", 16);

struct Rate {
    std::int64_t baud;
};

class SmartSerial : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(SmartSerial, TransmitsWhatTheHostReadsAtItsRate)
{
    Cog cog;
    pins_host_rate(cog.pins, 0, GetParam());
    start_tx(cog, 62, async_x(rcfast, static_cast<double>(GetParam())));
    smart_send(cog, 62, sample);
    EXPECT_EQ(pins_host_take(cog.pins), sample);
}

TEST_P(SmartSerial, ReceivesWhatTheHostSent)
{
    Cog cog;
    pins_host_rate(cog.pins, 0, GetParam());
    start_rx(cog, 63, async_x(rcfast, static_cast<double>(GetParam())));
    cog.wait(10);
    host_sends(cog, sample);
    EXPECT_EQ(smart_receive(cog, 63, 20000), sample);
    EXPECT_EQ(pins_host_waiting(cog.pins), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, SmartSerial, ::testing::Values(115200, 2000000, 3000000));

// A bit period off from the host's: within 2 % the host reads the bytes,
// from 5 % on it reads framing errors or other bytes.
TEST(SmartSerial, AWrongBitPeriodGivesTheHostGarbage)
{
    struct Case {
        double off;
        bool good;
    };
    for (Case c : {Case{1.00, true}, Case{1.02, true}, Case{0.98, true}, Case{1.05, false},
                   Case{0.95, false}, Case{1.10, false}}) {
        Cog cog;
        pins_host_rate(cog.pins, 0, 115200);
        start_tx(cog, 62, async_x(rcfast, 115200 * c.off));
        smart_send(cog, 62, "UUUU\xFF\x01 Hello");
        EXPECT_EQ(pins_host_take(cog.pins) == "UUUU\xFF\x01 Hello", c.good) << c.off;
    }
}

TEST(SmartSerial, AReceiverAtTheWrongPeriodReadsOtherBytes)
{
    Cog cog;
    pins_host_rate(cog.pins, 0, 115200);
    start_rx(cog, 63, async_x(rcfast, 115200 * 1.5));
    host_sends(cog, sample);
    EXPECT_NE(smart_receive(cog, 63, 20000), sample);
}

TEST(SmartSerial, AByteNotReadInTimeIsOverwritten)
{
    Cog cog;
    pins_host_rate(cog.pins, 0, 2000000);
    start_rx(cog, 63, async_x(rcfast, 2000000));
    host_sends(cog, "abc");
    // Three frames of 120 clocks each have passed; only the last is in Z.
    cog.idle_until(cog.t + 3 * 120 + 100);
    bool c = false;
    EXPECT_TRUE((pins_in(cog.pins, cog.t) >> 63) & 1);
    EXPECT_EQ(pins_rdpin(cog.pins, cog.t, 63, true, c) >> 24, static_cast<unsigned>('c'));
    EXPECT_FALSE((pins_in(cog.pins, cog.t + 10) >> 63) & 1);
}

// The ROM's and a loader's way: the smart pins the other way round, on pins
// of their own, one receiving what the other sends.
TEST(SmartSerial, ReceivesFromAnotherPinThroughItsInputSelector)
{
    Cog cog;
    std::uint32_t x = async_x(rcfast, 1000000);
    start_tx(cog, 4, x);
    pins_wrpin(cog.pins, cog.t, 5, 0x3E | 7u << 28);  // A input: the pin below
    pins_wxpin(cog.pins, cog.t, 5, x);
    cog.set_dir(5, true);
    std::string got;
    for (char c : std::string("loop")) {
        pins_wypin(cog.pins, cog.t, 4, static_cast<std::uint8_t>(c));
        cog.wait(2);
        got += smart_receive(cog, 5, 400);
    }
    EXPECT_EQ(got, "loop");
}

TEST(Pins, AModeNotModelledIsAnEventAndThePinStaysPlain)
{
    Cog cog;
    pins_wrpin(cog.pins, cog.t, 10, 0x4A);  // transition mode with P_OE
    cog.set_dir(10, true);
    cog.set_out(10, true);
    cog.wait(8);
    EXPECT_TRUE(cog.in(10));
    ASSERT_EQ(cog.events.size(), 1u);
    EXPECT_EQ(cog.events[0], "pin 10 mode $0000004A not modelled");
}

TEST(Pins, OutputReachesThePinThreeClocksLateAndIsReadThreeClocksLate)
{
    Cog cog;
    pins_dir(cog.pins, 100, 0, 1);
    pins_out(cog.pins, 100, 0, 1);
    EXPECT_EQ(pins_in(cog.pins, 105) & 1, 0u);
    EXPECT_EQ(pins_in(cog.pins, 106) & 1, 1u);
}

TEST(Pins, TheHostLineIdlesHighAndSaysWhenItsNextEdgeComes)
{
    Cog cog;
    pins_host_rate(cog.pins, 0, 1000000);
    EXPECT_TRUE((pins_in(cog.pins, 50) & p63) != 0);
    EXPECT_EQ(pins_next_change(cog.pins, 50), never);
    pins_host_byte(cog.pins, 100, 0x0F);
    // The start bit falls at once; four one bits follow 24 clocks a bit.
    EXPECT_EQ(pins_in(cog.pins, 104) & p63, 0u);
    EXPECT_EQ(pins_next_change(cog.pins, 104), 124u);
    EXPECT_TRUE((pins_in(cog.pins, 130) & p63) != 0);
    EXPECT_EQ(pins_next_change(cog.pins, 130), 100u + 5 * 24);
}

// A cog that times a frame's edges by polling sees each one the same 3
// clocks late, the start bit's too: $80's low run is exactly 8 bits long.
TEST(Pins, EveryEdgeOfAHostFrameIsRegisteredAlike)
{
    for (Clock queued : {Clock{100}, Clock{101}}) {
        Cog cog;
        pins_host_rate(cog.pins, 0, 1000000);  // 24 clocks a bit
        pins_host_byte(cog.pins, queued, 0x80);
        Clock fell = 0, rose = 0;
        for (Clock t = queued; t < queued + 400 && rose == 0; t++) {
            bool high = (pins_in(cog.pins, t) & p63) != 0;
            if (!high && fell == 0)
                fell = t;
            if (high && fell != 0)
                rose = t;
        }
        EXPECT_EQ(fell, queued + 3);
        EXPECT_EQ(rose - fell, 8u * 24);
    }
}

// Bit-banged both ways: the cog times every bit itself.
TEST(BitBanged, EchoesAtTheHostsRate)
{
    for (std::int64_t baud : {115200, 2000000}) {
        Cog cog;
        pins_host_rate(cog.pins, 0, baud);
        auto bit_clocks = static_cast<Clock>(rcfast / static_cast<double>(baud));
        cog.set_out(62, true);
        cog.set_dir(62, true);
        host_sends(cog, "echo\xA5");
        std::string got;
        for (int n = 0; n < 5; n++) {
            while (cog.in(63)) {
            }
            // Found the start bit's fall within 2 clocks (+3 late): the middle
            // of bit 0 is 1.5 bits on.
            Clock start = cog.t - 2 - 3;
            unsigned byte = 0;
            for (int i = 0; i < 8; i++) {
                cog.idle_until(start + bit_clocks * static_cast<Clock>(2 * i + 3) / 2);
                byte |= static_cast<unsigned>(cog.in(63)) << i;
            }
            cog.idle_until(start + bit_clocks * 19 / 2);
            got.push_back(static_cast<char>(byte));
        }
        ASSERT_EQ(got, "echo\xA5") << baud;
        Clock bit0 = cog.t + 10;
        for (char c : got) {
            unsigned frame = static_cast<unsigned>(static_cast<std::uint8_t>(c)) << 1 | 0x200;
            for (int i = 0; i < 10; i++) {
                cog.idle_until(bit0 + bit_clocks * static_cast<Clock>(i));
                cog.set_out(62, (frame >> i) & 1);
            }
            bit0 += bit_clocks * 10;
        }
        cog.idle_until(bit0 + 1000);
        EXPECT_EQ(pins_host_take(cog.pins), "echo\xA5") << baud;
    }
}

} // namespace

namespace {

// The flash bit-banged on P58..P61 as the ROM does it (SPI mode 0: DI set
// while CLK is low, DO read before the rising edge), or in mode 3 (CLK
// idles high).
struct SpiCog : Cog {
    bool mode3;
    explicit SpiCog(bool idle_high = false) : mode3(idle_high)
    {
        set_out(61, true);
        set_out(60, mode3);
        set_dir(61, true);
        set_dir(60, true);
        set_dir(59, true);
        wait(10);
    }
    // One command: bytes out, then `reply` bytes in, CS high after.
    std::vector<unsigned> spi(std::vector<unsigned> bytes, std::size_t reply = 0)
    {
        set_out(61, false);
        std::vector<unsigned> got;
        bytes.resize(bytes.size() + reply, 0xFF);
        for (unsigned b : bytes) {
            unsigned in_byte = 0;
            for (int i = 7; i >= 0; i--) {
                if (mode3)
                    set_out(60, false);
                set_out(59, (b >> i) & 1);
                wait(4);
                in_byte = in_byte << 1 | static_cast<unsigned>(in(58));
                set_out(60, true);
                wait(4);
                if (!mode3)
                    set_out(60, false);
            }
            got.push_back(in_byte);
        }
        wait(4);
        set_out(61, true);
        wait(8);
        return {got.end() - static_cast<std::ptrdiff_t>(reply), got.end()};
    }
    // Waits as a programmer does, polling status until BUSY clears.
    void wait_ready()
    {
        for (int i = 0; i < 100000; i++) {
            if ((spi({0x05}, 1)[0] & 1) == 0)
                return;
            idle_until(t + 24000);
        }
        FAIL() << "BUSY never cleared";
    }
    std::vector<unsigned> read(std::uint32_t a, std::size_t n)
    {
        return spi({0x03, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF}, n);
    }
};

TEST(Flash, AnswersItsIdInModesZeroAndThree)
{
    for (bool mode3 : {false, true}) {
        SpiCog cog(mode3);
        EXPECT_EQ(cog.spi({0x9F}, 3), (std::vector<unsigned>{0xEF, 0x40, 0x18})) << mode3;
    }
}

TEST(Flash, ErasesProgramsAndReadsBackAsThePartDoes)
{
    SpiCog cog;
    cog.pins.flash.array[0x1000] = 0x12;
    cog.pins.flash.array[0x2345] = 0xF0;
    // Without write enable an erase does nothing.
    cog.spi({0x20, 0x00, 0x10, 0x00});
    EXPECT_EQ(cog.read(0x1000, 1)[0], 0x12u);
    cog.spi({0x06});
    EXPECT_EQ(cog.spi({0x05}, 1)[0], 0x02u);  // WEL
    cog.spi({0x20, 0x00, 0x10, 0x00});
    EXPECT_EQ(cog.spi({0x05}, 2), (std::vector<unsigned>{0x03, 0x03}));  // BUSY, re-read
    cog.wait_ready();
    EXPECT_EQ(cog.spi({0x05}, 1)[0], 0x00u);  // WEL cleared by the erase
    EXPECT_EQ(cog.read(0x1000, 2), (std::vector<unsigned>{0xFF, 0xFF}));
    // A page program of 20 bytes from $10F8 wraps to $1000 in its page.
    std::vector<unsigned> cmd = {0x02, 0x00, 0x10, 0xF8};
    for (unsigned i = 0; i < 20; i++)
        cmd.push_back(i + 1);
    cog.spi({0x06});
    cog.spi(cmd);
    cog.wait_ready();
    EXPECT_EQ(cog.read(0x10F8, 9), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 0xFF}));
    EXPECT_EQ(cog.read(0x1000, 13), (std::vector<unsigned>{9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                           19, 20, 0xFF}));
    // Programming only clears bits; a fast read has one dummy byte.
    cog.spi({0x06});
    cog.spi({0x02, 0x00, 0x23, 0x45, 0x3C});
    cog.wait_ready();
    EXPECT_EQ(cog.spi({0x0B, 0x00, 0x23, 0x45, 0x00}, 1)[0], 0x30u);
    EXPECT_EQ(cog.events, (std::vector<std::string>{
                              "flash refused erase $001000: no write enable",
                              "flash erase 4K $001000", "flash program $0010F8 20",
                              "flash program $002345 1"}));
}

TEST(Flash, FaultsLeaveTheArrayOrBusy)
{
    struct Case {
        FlashFault fault;
        unsigned status_after;  // long after the program
        unsigned byte_after;
    };
    for (Case c : {Case{FlashFault::program_fails, 0x00, 0xFF},
                   Case{FlashFault::stuck_busy, 0x03, 0x00}}) {
        SpiCog cog;
        cog.pins.flash.fault = c.fault;
        cog.spi({0x06});
        cog.spi({0x02, 0x00, 0x00, 0x00, 0x00});
        cog.idle_until(cog.t + 24'000'000);
        EXPECT_EQ(cog.spi({0x05}, 1)[0], c.status_after);
        if (c.fault != FlashFault::stuck_busy)
            EXPECT_EQ(cog.read(0, 1)[0], c.byte_after);
        else
            EXPECT_EQ(cog.pins.flash.array[0], c.byte_after);
    }
}

} // namespace
