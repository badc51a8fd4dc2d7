// boardsim's command line: the options, their ranges and the help text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/options.h"

namespace sim {

namespace {
// Turns the command line into one set of options that the rest of the program reads and cannot
// change. parse_options walks the arguments once, converting and range-checking each value through
// number_option or unescape and storing it here, then checks the combinations that depend on more
// than one option. Whatever it refuses goes through fail, which ends the process, so a return from
// parse_options means that all its checks passed. The object stays private to this file; other
// modules see it only through the const reference opt.
Options parsed;
} // namespace

// Bound to the object itself, not to a copy, so what parse_options stores shows through it at
// once. Code that reads it before parse_options has run sees the defaults from the struct's
// initialisers.
const Options &opt = parsed;

// Sits outside the unnamed namespaces because the header offers it to other modules as well. The
// noreturn mark matters to the callers here: number_option, unescape and the value lambda carry on
// after a failed check as if it had passed, with no return or break of their own.
[[noreturn]] void fail(const std::string &message)
{
    // The message is an argument and not the format, so a percent sign in text quoted from the
    // command line is printed as it stands.
    std::fprintf(stderr, "boardsim: %s\n", message.c_str());
    std::exit(2);
}

namespace {

// One long literal made of adjacent strings, printed with fputs, so the percent signs in it need
// no doubling. The defaults and ranges it quotes are typed by hand: a change to an initialiser in
// Options or to a range in parse_options must be repeated here.
const char help_text[] =
    "usage: boardsim [options]\n"
    "\n"
    "A simulated Propeller board on a pseudo-terminal. It prints the device path\n"
    "(one line on standard output, nothing else ever goes there), then plays the\n"
    "chip's ROM boot loader, a secondary loader and the loaded program on it until\n"
    "SIGTERM or SIGINT; it then processes what is still waiting on the line, writes\n"
    "its records and exits 0. Point brimsel at it with -p DEVICE.\n"
    "\n"
    "Options:\n"
    "  --record DIR        write the records (below) into DIR, created if missing\n"
    "  --link PATH         also make a symbolic link PATH to the device (removed at exit)\n"
    "  --listen KIND:HOST:PORT\n"
    "                      serve the line over TCP instead of a pseudo-terminal, one\n"
    "                      host at a time: KIND rfc2217 (Telnet with the COM-PORT-\n"
    "                      OPTION: a DTR pulse by SET-CONTROL resets the board) or\n"
    "                      tcp (bytes as they are); PORT 0 takes a free one. The line\n"
    "                      printed is then the address, rfc2217://HOST:PORT or\n"
    "                      socket://HOST:PORT, for brimsel -p\n"
    "  --net-delay MS      with --listen: a network link between host and board that\n"
    "                      holds every chunk MS ms each way, in order, with no limit\n"
    "                      on the rate (a round trip of twice MS); 0..60000, default\n"
    "                      0: none\n"
    "  --propeller N       the chip: 1 (the default) or 2, whose ROM speaks text (below)\n"
    "  --chip-version N    Propeller 1: the chip version sent after the handshake,\n"
    "                      0..255 (default 1)\n"
    "  --no-checksum       Propeller 1: accept images whose checksum is wrong\n"
    "  --p2-version C      Propeller 2: the revision letter in its Prop_Ver (default G)\n"
    "  --p2-max-baud N     Propeller 2: the highest rate its autobaud locks to\n"
    "                      (default 2000000); what comes above it is not heard\n"
    "  --p2-boot MODE      Propeller 2: serial (the default: it listens 60 s after a\n"
    "                      reset) or flash (it listens 100 ms, then runs the program\n"
    "                      in its flash, which prints the greeting)\n"
    "  --p2-flash FILE     Propeller 2: the flash's content from address 0 (up to\n"
    "                      16 MB; the rest erased); with --p2-boot flash its ROM\n"
    "                      boots the first 1 KB in the chip model\n"
    "  --p2-run FILE       Propeller 2: start with FILE in hub RAM from $00000 and\n"
    "                      cog 0 running it in the chip model, no ROM\n"
    "  --p2-rcfast HZ      Propeller 2: the RC oscillator the chip starts on\n"
    "                      (default 24000000)\n"
    "  --p2-xtal HZ        Propeller 2: the crystal (default 20000000)\n"
    "  --cpu N             cpu number of the secondary loader, 1..255 (default 1)\n"
    "  --start STATE       rom, loader or program: what runs at start (default rom;\n"
    "                      loader suits brimsel -x)\n"
    "  --after-boot WHAT   loader or program: what the booted image is (default\n"
    "                      loader); Propeller 2 also run: the chip model runs it\n"
    "  --program-ms N      Propeller 1: EEPROM programming time (default 300)\n"
    "  --verify-ms N       Propeller 1: EEPROM verification time (default 150)\n"
    "  --greeting TEXT     what the program prints when it starts\n"
    "                      (default \"Hello from boardsim\\r\\n\")\n"
    "  --say TEXT          more text the program prints after the greeting (repeatable)\n"
    "                      TEXT may hold \\r \\n \\t \\e (ESC) \\\\ and \\xHH\n"
    "  --echo              the program echoes every byte it receives\n"
    "  --stdin             in program state, send boardsim's standard input to the port\n"
    "  --baud N            pace the line: each byte takes 10/N seconds in each direction\n"
    "                      (a Propeller 2's ROM: at the rate measured at each '>')\n"
    "  --latency MS        a USB serial adapter between board and host: what the\n"
    "                      board sends is held until MS ms have passed since the\n"
    "                      first byte held, or until 62 bytes wait (as an FTDI\n"
    "                      chip's latency timer: 16 by default, 1 with the driver's\n"
    "                      low latency); 0..60000, default 0: no adapter\n"
    "  --fault FAULT       inject a fault (repeatable), see below\n"
    "  --log               log events to standard error as they happen\n"
    "  --version           print boardsim's version and exit\n"
    "  --help              this text\n"
    "\n"
    "The boot loader takes the commands 0 (shut down), 1 (load RAM and run),\n"
    "2 (load RAM, program and verify the EEPROM, shut down) and 3 (the same, then\n"
    "run). A shut-down chip answers nothing until the next reset.\n"
    "\n"
    "A reset is recognised in any state by the host's 250 handshake bits (a\n"
    "pseudo-terminal has no DTR line); the boot loader starts afresh and nothing\n"
    "queued before reaches the new exchange. With --listen rfc2217, DTR asserted\n"
    "holds the chip in reset as well (what it had queued is dropped, what it is\n"
    "sent is not heard) and its release starts the boot loader. When the host\n"
    "closes the line in the middle of the boot loader's exchange, the board drops\n"
    "what it had not sent and waits for a reset; a loader or program that runs\n"
    "keeps running.\n"
    "\n"
    "With --propeller 2 the board plays a Propeller 2's ROM. Each '>' measures the\n"
    "rate the host set on the line (a pseudo-terminal's settings, the last\n"
    "SET-BAUDRATE of an rfc2217 host; tcp carries none and any rate goes); above\n"
    "--p2-max-baud nothing is heard until a '>' at a rate it takes. It takes\n"
    "Prop_Chk (the answer is CR LF \"Prop_Ver G\" CR LF, with --p2-version's letter),\n"
    "Prop_Clk (it answers '.', then hears nothing for 10 ms, and nothing until the\n"
    "next '>'), Prop_Hex and Prop_Txt, whose data (507904 bytes and the check long\n"
    "at most) ends with '~' (run it) or '?' (its longs must add up to \"Prop\": '.'\n"
    "and run it, or '!' and wait for the next command). Its pins read 0: a command\n"
    "whose pin fields ask for ones is not for this chip. \"> \" and CTRL+D or ESC\n"
    "start the ROM's monitor or Forth, which answer nothing. A pseudo-terminal and\n"
    "tcp have no reset line: a '>' and Prop_Chk (separators between them) count as\n"
    "a reset in any state, as the handshake bits do for a Propeller 1. With\n"
    "--listen rfc2217, DTR or RTS asserted holds the chip in reset and the release\n"
    "starts its ROM.\n"
    "\n"
    "Faults: --fault STAGE[@K]:KIND[=ARG]\n"
    "  @K picks the K-th occurrence of the stage since start (0-based, default 0);\n"
    "  @* picks every occurrence.\n"
    "  STAGE: handshake (each reset), version, ack-image, ack-program, ack-verify,\n"
    "         connect (each connect test page), page=ADDR (each frame for that page\n"
    "         address, e.g. page=0x200; @1 is the first retry), frame=N (the N-th\n"
    "         page frame for our cpu, 0-based, connect pages and retries included;\n"
    "         no @K), end (each end marker), program (each start of the program);\n"
    "         Propeller 2: probe (each Prop_Chk for it), load (each Prop_Hex or\n"
    "         Prop_Txt for it), flash (each start of the chip model's program)\n"
    "  KIND:  silent      no answer (ack, load: silence until the next reset; end:\n"
    "                     the program is not started; program: no greeting)\n"
    "         wrong       handshake: bit 250 inverted; version: 0x55 bytes instead of\n"
    "                     the bits; ack: 0xFF; connect/page: the LRC plus 1; probe:\n"
    "                     \"Prop_Vex\" for \"Prop_Ver\"; load: '!' whatever the check\n"
    "         letter=C    probe: the revision letter C (one printable character)\n"
    "         bit=I       handshake: bit I (250..499) inverted\n"
    "         stray=N     N bytes 0x55 before the answer (ack: each answers a prompt)\n"
    "         slow=MS     the answer is held back MS ms (ack: prompts in that time\n"
    "                     are counted, not answered; end: the program starts late)\n"
    "         hangup      close the line there (a page: once its frame is in; load:\n"
    "                     once the first data byte is in), write the records and\n"
    "                     exit 0\n"
    "         nolrc       connect/page: the sync mark without the LRC byte\n"
    "         othercpu    connect/page: the reply is sent for cpu+1\n"
    "         split=N     connect/page: the adapter's USB packet ends after the first\n"
    "                     N (1..3) bytes of the reply, so the rest waits for the\n"
    "                     next packet, its latency later (needs --latency)\n"
    "         deaf        stop reading the line for good (version, probe: once the\n"
    "                     answer is sent; connect/page: once the frame is in,\n"
    "                     unanswered and not stored; load: once the first data byte\n"
    "                     is in), so the host's writes back up\n"
    "         erase       flash: its erases change nothing (with program and busy,\n"
    "                     for a flash writer's checks)\n"
    "         program     flash: its page programs change nothing\n"
    "         busy        flash: BUSY never clears after a program or an erase\n"
    "  end and program take silent, slow and hangup; probe and load silent, slow,\n"
    "  wrong, hangup and deaf, and probe letter. A page whose reply was made\n"
    "  wrong, silent, nolrc or othercpu is not stored; the retry stores it.\n"
    "\n"
    "Records in DIR (written out once the board's answer has gone, within 20 ms):\n"
    "  events.log   one line per event: reset, handshake ok, handshake bad, version N,\n"
    "               command C, length N, image N, checksum ok|bad, bad long,\n"
    "               ack image FE|FF, ack program FE|FF, ack verify FE|FF,\n"
    "               fault STAGE KIND, prompts STAGE N, eeprom programmed,\n"
    "               eeprom verified, shutdown, loader cpu N, sync C,\n"
    "               connect CPU LRC, page CPU ADDR LRC, end CPU, program,\n"
    "               host closed STAGE (handshake, version, command, length, image,\n"
    "               ack-image, ack-program, ack-verify), hangup, deaf,\n"
    "               with --listen rfc2217: dtr on|off, rts on|off, reset by dtr,\n"
    "               baud N, datasize N, parity N, stopsize N (each a change),\n"
    "               purge N, subnegotiation too long; with --propeller 2:\n"
    "               p2 reset, p2 command NAME baud N, p2 deaf baud N,\n"
    "               p2 pins mismatch NAME, p2 clock MODE, p2 aborted NAME,\n"
    "               p2 too long NAME, p2 loaded N, p2 check ok|bad SUM, p2 run,\n"
    "               p2 flash boot, p2 stopped, p2 monitor, p2 forth,\n"
    "               the chip model's: p2 run file N, p2 flash boot sum ok|bad SUM,\n"
    "               p2 cog ..., p2 pin ..., p2 flash ... (cog starts and stops,\n"
    "               clock changes, smart pin modes, flash erases and programs),\n"
    "               host closed NAME, reset by rts; and at the end\n"
    "               line in N out M (bytes read from and written to the host)\n"
    "  ram.bin      the image bytes as received, from the latest boot (Propeller 2:\n"
    "               the data of the latest load, without its check long after '?')\n"
    "  eeprom.bin   the 32768 bytes of RAM written to the EEPROM (image, zeros and\n"
    "               the initial call frame, as the chip checks them)\n"
    "  pages.bin    the 512 bytes of every stored page, in the order of the page lines\n"
    "  keys.bin     every byte the program received, in order\n"
    "  hub.bin      Propeller 2 chip model: hub RAM up to its highest byte written\n"
    "  flash.bin    Propeller 2 chip model or --p2-flash: the 16 MB of flash\n"
    "\n"
    "The Propeller 2 chip model runs the chip's instructions, with its clock held\n"
    "to the wall clock. The host's bytes reach P63 as frames at the rate the host\n"
    "set; what the chip sends on P62 is read at that rate (a bit period more than\n"
    "3% off reads as garbage). P58..P61 hold a W25Q128 SPI flash (DO, DI, CLK, CS).\n";

// Accepts text only if strtoll consumes it to the end: "12ms" stops at the m and is refused, as is
// "0x10" at the x, while "010" is decimal 10. Leading blanks and a sign are allowed by strtoll.
// The value is written even when the result is false, so callers must test the result first.
bool whole_number(const char *text, long long low, long long high, long long &value)
{
    // strtoll reports overflow through errno but never clears it, so a leftover error from an
    // earlier call would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    value = std::strtoll(text, &end, 10);
    // The test for empty text is needed on its own: for "" strtoll converts nothing, returns 0 and
    // leaves end at the terminator, which would otherwise pass as a 0 wherever the range allows
    // one.
    return *text != '\0' && errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Both bounds are inclusive and appear in the message: "--cpu 300" ends with "--cpu needs a number
// from 1 to 255, not '300'". The bounds must themselves fit an int, because the result is narrowed
// to one.
int number_option(const std::string &name, const char *text, long long low, long long high)
{
    long long value = 0;
    if (!whole_number(text, low, high, value))
        fail(name + " needs a number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not '" + text + "'");
    // The largest bound passed in this file is 400000000, well inside a 32-bit int, so the cast
    // loses nothing. A wider range for a new option would need a wider return type.
    return static_cast<int>(value);
}

// Takes either case: 'f' and 'F' both give 5 + 10 = 15.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // A negative result marks a character that is no digit; unescape uses the same value for a
    // digit that is absent, so one test covers both.
    return -1;
}

// Turns the two-character escapes typed on the command line into the bytes they stand for; other
// characters are copied unchanged. The option's name is passed only for the error messages. The
// result may hold any byte, zero included (from \x00), so its length has to come from the string
// and not from a terminator.
std::string unescape(const std::string &name, const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash, so an escaped backslash is used up here
        // and cannot start another escape: two backslashes and an n give one backslash and a plain
        // n. A backslash that ends the text yields a zero character, which matches no case and is
        // refused by the default.
        char c = i + 1 < text.size() ? text[++i] : '\0';
        switch (c) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'e': out += '\x1b'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // At this point i is on the x, so the digits are at i + 1 and i + 2. The length tests
            // turn a text that ends too early, such as \x4, into the same error as a wrong digit.
            int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                fail(name + ": \\x needs two hexadecimal digits");
            // For \x41 this is 4 * 16 + 1 = 65, the letter A; the highest value is 15 * 16 + 15 =
            // 255, so the result always fits one byte. Exactly two digits are taken: \x414 gives A
            // followed by the character 4.
            out += static_cast<char>(high * 16 + low);
            // Leaves i on the second digit; the loop's own increment then moves past it.
            i += 2;
            break;
        }
        default:
            // Needs no break after it, since fail does not return. Unknown escapes are refused and
            // not copied, so a typing error cannot end up in the text that is sent.
            fail(name + ": unknown escape \\" + std::string(1, c) +
                 " (use \\r \\n \\t \\e \\\\ \\xHH)");
        }
    }
    return out;
}

} // namespace

// Works in two passes. The loop stores each option as it comes, a later one replacing an earlier
// one of the same name, except --say and --fault, which add up. Checks that involve two options
// wait until the loop is over, because the options may come in any order.
void parse_options(int argc, char **argv)
{
    // An option of the other chip's ROM would be ignored: a mistake, refused.
    std::string p1_option, p2_option;
    // Starts at 1 to skip the program's name. The value lambda also advances i when it takes a
    // separate argument, so one round may use up two arguments.
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        std::string inline_value;
        // Kept apart from the text so that an empty value counts as given: "--greeting=" sets an
        // empty greeting and does not take the next argument.
        bool has_inline = false;
        if (name.compare(0, 2, "--") == 0 && name.find('=') != std::string::npos) {
            // Splits at the first equals sign only, so "--fault=page=0x200:silent" gives the name
            // --fault and the value page=0x200:silent. The value has to be copied out before the
            // next line cuts the name.
            inline_value = name.substr(name.find('=') + 1);
            name = name.substr(0, name.find('='));
            has_inline = true;
        }
        // Call it at most once per option, since each call without an inline value uses up an
        // argument. The next argument is taken whatever it looks like, so "--record --log" records
        // into a directory named --log. For an inline value the pointer refers to a string that
        // lasts only for this round of the loop, so it must be copied or used up at once.
        auto value = [&]() -> const char * {
            if (has_inline)
                return inline_value.c_str();
            if (i + 1 >= argc)
                fail(name + " needs a value");
            return argv[++i];
        };
        // Each option without a value should call this before it acts; otherwise the text after
        // the equals sign in "--echo=no" would be dropped without a word and the option switched
        // on.
        auto flag = [&]() {
            if (has_inline)
                fail(name + " takes no value");
        };
        if (name == "--help") {
            // Acts as soon as it is reached: a bad option before --help still fails with status 2,
            // while whatever follows it is not looked at.
            std::fputs(help_text, stdout);
            std::exit(0);
        } else if (name == "--version") {
            flag();
            std::printf("boardsim %s\n", BRIMSEL_VERSION);
            std::exit(0);
        } else if (name == "--record") {
            parsed.record_dir = value();
        } else if (name == "--link") {
            parsed.link_path = value();
        } else if (name == "--listen") {
            // Stored as given; the KIND:HOST:PORT form is not taken apart here. Below, only
            // whether it is empty matters.
            parsed.listen = value();
        } else if (name == "--propeller") {
            parsed.propeller = number_option(name, value(), 1, 2);
        } else if (name == "--chip-version") {
            parsed.chip_version = number_option(name, value(), 0, 255);
            // Remembers that an option for the other chip was used, for the check after the loop.
            // It counts even if the value equals the default, and only the latest name is kept,
            // which is enough for the one message that fail prints.
            p1_option = name;
        } else if (name == "--no-checksum") {
            flag();
            parsed.checksum = false;
            p1_option = name;
        } else if (name == "--p2-version") {
            std::string v = value();
            // Excludes the space as well as control characters. Bytes above 127 are refused
            // whether char is signed, when they are negative and fall under the first comparison,
            // or unsigned, when they exceed '~'.
            if (v.size() != 1 || v[0] <= ' ' || v[0] > '~')
                fail("--p2-version takes one printable character, not '" + v + "'");
            parsed.p2_version = v[0];
            p2_option = name;
        } else if (name == "--p2-max-baud") {
            parsed.p2_max_baud = number_option(name, value(), 1, 100000000);
            p2_option = name;
        } else if (name == "--p2-boot") {
            std::string v = value();
            if (v != "serial" && v != "flash")
                fail("--p2-boot takes serial or flash, not '" + v + "'");
            parsed.p2_flash = v == "flash";
            p2_option = name;
        } else if (name == "--p2-rcfast" || name == "--p2-xtal") {
            // Both clocks share one range, so the value is read once and the conditional below
            // picks the field to assign. The lower bound keeps either frequency from being zero.
            int hz = number_option(name, value(), 1000000, 400000000);
            (name == "--p2-rcfast" ? parsed.p2_rcfast_hz : parsed.p2_xtal_hz) = hz;
            p2_option = name;
        } else if (name == "--p2-flash") {
            parsed.p2_flash_file = value();
            p2_option = name;
        } else if (name == "--p2-run") {
            parsed.p2_run_file = value();
            p2_option = name;
        } else if (name == "--cpu") {
            parsed.cpu = number_option(name, value(), 1, 255);
        } else if (name == "--start") {
            std::string v = value();
            // The default is assigned explicitly too, so that a later "--start rom" undoes an
            // earlier "--start loader".
            if (v == "rom")
                parsed.start = Start::rom;
            else if (v == "loader")
                parsed.start = Start::loader;
            else if (v == "program")
                parsed.start = Start::program;
            else
                fail("--start takes rom, loader or program, not '" + v + "'");
        } else if (name == "--after-boot") {
            std::string v = value();
            if (v != "loader" && v != "program" && v != "run")
                fail("--after-boot takes loader, program or run, not '" + v + "'");
            // Both flags are set from the same word, so they are never true together; loader is
            // the case where both are false. A later --after-boot thus replaces an earlier one
            // completely.
            parsed.boot_to_program = v == "program";
            parsed.boot_to_chip = v == "run";
            // Only run belongs to the Propeller 2; loader and program go with either chip. The
            // word is part of the stored name so that the message says which use of the option was
            // refused.
            if (parsed.boot_to_chip)
                p2_option = "--after-boot run";
        } else if (name == "--program-ms") {
            // The upper bound is one hour in milliseconds, as for --verify-ms.
            parsed.program_ms = number_option(name, value(), 0, 3600000);
            p1_option = name;
        } else if (name == "--verify-ms") {
            parsed.verify_ms = number_option(name, value(), 0, 3600000);
            p1_option = name;
        } else if (name == "--greeting") {
            parsed.greeting = unescape(name, value());
        } else if (name == "--say") {
            // The order on the command line is kept, and program_enter sends the texts in that
            // order after the greeting.
            parsed.says.push_back(unescape(name, value()));
        } else if (name == "--echo") {
            flag();
            parsed.echo = true;
        } else if (name == "--stdin") {
            flag();
            parsed.forward_stdin = true;
        } else if (name == "--baud") {
            // The range starts at 1, so the default of 0 can only be had by leaving the option
            // out, unlike --latency and --net-delay, which accept 0.
            parsed.baud = number_option(name, value(), 1, 100000000);
        } else if (name == "--latency") {
            parsed.latency_ms = number_option(name, value(), 0, 60000);
        } else if (name == "--net-delay") {
            parsed.net_delay_ms = number_option(name, value(), 0, 60000);
        } else if (name == "--fault") {
            Fault fault;
            std::string error;
            // parse_fault supplies its own message, which is passed on unchanged. Whether the
            // fault suits the chip and the adapter is not decided here, since --propeller and
            // --latency may still follow.
            if (!parse_fault(value(), fault, error))
                fail(error);
            parsed.faults.push_back(fault);
        } else if (name == "--log") {
            flag();
            parsed.log = true;
        } else {
            // Quotes the argument itself because name may have been cut at an equals sign:
            // "--foo=3" is shown whole. This works because no branch has called value, so i still
            // points at it. Plain words without dashes end here as well.
            fail("unknown option '" + std::string(argv[i]) + "' (see --help)");
        }
    }
    // Tested only now because --propeller may come after the option it conflicts with. An empty
    // string means that no such option was seen.
    if (parsed.propeller == 2 && !p1_option.empty())
        fail(p1_option + " is for a Propeller 1, not with --propeller 2");
    if (parsed.propeller != 2 && !p2_option.empty())
        fail(p2_option + " needs --propeller 2");
    // A stage for which stage_chip gives 0 passes with either chip; any other result must equal
    // the chip chosen. stage_text puts the stage into the message.
    for (const Fault &f : parsed.faults) {
        int chip = stage_chip(f.stage);
        if (chip != 0 && chip != parsed.propeller)
            fail("a fault at " + f.stage_text + " needs --propeller " + std::to_string(chip));
    }
    // Compares the value and not whether the option was given, so an explicit "--start rom" beside
    // --p2-run is accepted.
    if (!parsed.p2_run_file.empty() && parsed.start != Start::rom)
        fail("--p2-run starts the chip with no ROM: not with --start");
    if (!parsed.listen.empty() && !parsed.link_path.empty())
        fail("--link names a pseudo-terminal, and --listen has none");
    // A delay of 0 equals the default and passes without --listen.
    if (parsed.listen.empty() && parsed.net_delay_ms > 0)
        fail("--net-delay needs --listen: a pseudo-terminal has no network to delay");
    // Without an adapter there are no packets to split a reply across.
    for (const Fault &f : parsed.faults)
        if (f.kind == Kind::split && parsed.latency_ms == 0)
            fail("a split fault needs --latency (an adapter whose packets split the reply)");
}

} // namespace sim
