// The table on standard output and bench/results.md.
#include "bench/bench.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>

#include <sys/utsname.h>
#include <unistd.h>

namespace bench {

// ---- the report ----
std::string machine_text()
{
    // This default stays when no line matches, as on the many ARM kernels whose cpuinfo has no
    // "model name" entry.
    std::string model = "unknown";
    for (const std::string &line : lines_of(read_file("/proc/cpuinfo"))) {
        // rfind with position 0 tests the prefix alone and does not scan the line. The colon test
        // guards the substr below, which would otherwise compute its start from npos.
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            // The +2 steps over the colon and the space after it, so "model name : X" gives "X".
            model = line.substr(line.find(':') + 2);
            // The kernel repeats the entry for each logical CPU, so the first one is enough.
            break;
        }
    }
    // Zeroed first, so that release and machine read as empty strings if uname fails; its return
    // value is not looked at.
    utsname u{};
    uname(&u);
    char text[512];
    std::snprintf(text, sizeof text, "%ld cores (nproc), %s, Linux %s %s",
                  sysconf(_SC_NPROCESSORS_ONLN), model.c_str(), u.release, u.machine);
    return text;
}

// The attribute makes the compiler check the arguments against the format string: argument 1 is
// the format and the variadic ones start at 2. It sits on a separate declaration because GCC does
// not accept it in this place on a definition.
std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer and returns a copy. A result longer than 1023 characters is cut
// there, a row's closing newline included, so keep each call's text below that; the long prose
// blocks are appended directly instead.
std::string format(const char *f, ...)
{
    char text[1024];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// Processor time of the whole run, start-up included; host_cost takes the start-up part off again
// where it needs the cost of the bytes alone.
double cpu_s(const Result &r)
{
    return r.user_s + r.sys_s;
}

// Gives each result one row, in the order of the vector. A failed case keeps its row so that the
// gap is visible, a load is set against its floors, and another kind of case is shown by its idle
// window.
std::string table(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | -t | measured s | floor s | measured / floor | round trips and holds s | "
         "measured / (floor + round trips and holds) | CPU s (user+sys) | CPU share | peak KB |\n";
    // Markdown wants as many cells here as in the header, ten in this table. A new column has to
    // be added to the header, to this line and to all three row formats below.
    t += "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        if (!r.ok) {
            // Three filled cells and seven empty ones keep the ten columns. None of the timing
            // fields is read for a failed run.
            t += format("| %s | %d | FAILED: %s | | | | | | | |\n", r.c->title, r.timeout_ms,
                        r.failure.c_str());
            continue;
        }
        if (r.c->kind == Kind::load) {
            // The round-trip column is the difference of the two floors. With 2.2 s measured, a
            // floor of 2.0 s, 2.1 s with round trips and 0.11 s of CPU, the row shows 1.100,
            // 0.100, 1.048 and 5.00 %.
            t += format("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f %% | %lld |\n",
                        r.c->title, r.timeout_ms, r.wall_s, floor_s(r), r.wall_s / floor_s(r),
                        floor_with_round_trips_s(r) - floor_s(r),
                        r.wall_s / floor_with_round_trips_s(r),
                        cpu_s(r), 100 * cpu_s(r) / r.wall_s, r.max_rss_kb);
        } else {
            // Two different values share a name here: the plain window_s is the nominal length in
            // whole seconds, used in the title, while r.window_s is this run's own length. The
            // share divides by the latter, so a window that ran long does not inflate it.
            t += format("| %s, %d s window | %d | %.3f | - | - | - | - | %.4f | %.3f %% of a "
                        "core | %lld |\n",
                        r.c->title, window_s, r.timeout_ms, r.window_s, r.window_cpu_s,
                        100 * r.window_cpu_s / r.window_s, r.max_rss_kb);
        }
    }
    return t;
}

// Breaks the floor of each load into its parts, so that a ratio in the main table can be traced to
// wire time, waits or round trips. Failed runs and cases that are not loads are left out, so it
// can have fewer rows than the main table.
std::string details(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | bytes to board | bytes from board | resets | wire s | waits s | "
         "measured - floor ms | exchanges | round trip us | measured - floor - round trips ms |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        if (!r.ok || r.c->kind != Kind::load)
            continue;
        // The units change from column to column: seconds for the parts, milliseconds for the
        // remainders, microseconds for one round trip. A load of 2.2 s over floors of 2.0 s and
        // 2.1 s shows 200.0 ms and then 100.0 ms; a negative remainder means the run beat the
        // computed floor.
        t += format("| %s | %lld | %lld | %d | %.3f | %.3f | %.1f | %d | %.0f | %.1f |\n",
                    r.c->title, r.bytes_in, r.bytes_out, r.resets, r.wire_s, r.waits_s,
                    1000 * (r.wall_s - floor_s(r)), r.exchanges, 1e6 * r.round_trip_s,
                    1000 * (r.wall_s - floor_with_round_trips_s(r)));
    }
    return t;
}

// Uses the unpaced loads, where no wire time hides the work of the programs. The global reference
// supplies the cost of an empty run, so it has to be measured before this is called.
std::string host_cost(const std::vector<Result> &results)
{
    std::string t;
    t += format("Starting and ending brimsel with nothing to load takes %.1f ms and %.1f ms of "
                "CPU here;\nthe columns after the first two leave that out.\n\n",
                1000 * reference.startup_wall_s, 1000 * reference.startup_cpu_s);
    t += "| case | MB sent | CPU ms | CPU ms per MB | time over floor, ms per MB |\n";
    t += "|---|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        // A baud of 0 marks an unpaced line, the same reading that line_text gives it.
        if (!r.ok || r.c->kind != Kind::load || r.c->baud != 0)
            continue;
        // A megabyte is 1,000,000 bytes here, unlike the KB of 1024 used for image sizes.
        double mb = static_cast<double>(r.bytes_in) / 1e6;
        // The CPU ms column still includes start-up; the last two columns subtract it before
        // dividing. With 2 MB sent, 0.030 s of CPU and 0.010 s of that for start-up, the row shows
        // 30.0 ms and 10.0 ms per MB.
        t += format("| %s | %.3f | %.1f | %.1f | %.1f |\n", r.c->title, mb, 1000 * cpu_s(r),
                    1000 * (cpu_s(r) - reference.startup_cpu_s) / mb,
                    1000 * (r.wall_s - floor_s(r) - reference.startup_wall_s) / mb);
    }
    return t;
}

// The same load on a local line without an adapter, when it ran.
const Result *plain_load(const std::vector<Result> &results, const Result &r)
{
    // The result points into the caller's vector, so it lasts only as long as that vector is left
    // unchanged. For a case that is itself plain the search can return that very result; the
    // callers' own tests on latency or network drop such rows.
    for (const Result &o : results) {
        const Case &a = *o.c, &b = *r.c;
        // The candidate must be a successful load with no adapter and no network, then agree with
        // r in rate, EEPROM use, program and handshake style, so that the difference in wall time
        // comes from the link. The first match in order wins.
        if (o.ok && a.kind == Kind::load && a.latency == 0 && !network(a) && a.baud == b.baud &&
            a.eeprom == b.eeprom && a.program == b.program && a.old_style == b.old_style)
            return &o;
    }
    // Reached when the plain case was not run or failed; both callers then leave the row out, as
    // there is nothing to subtract.
    return nullptr;
}

// Sets each load that has an adapter latency against its plain_load twin and spreads the extra
// wall time over pages and over replies.
std::string adapter_cost(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | adapter ms | pages | replies waited for | over the load without it, s | "
         "per page, ms | per reply, ms |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        // The lookup reads just the case of r, not its measurements, so it can come before the
        // test of r.ok.
        const Result *base = plain_load(results, r);
        if (!r.ok || r.c->kind != Kind::load || r.c->latency == 0 || base == nullptr)
            continue;
        // Both runs carry the same wire time, so it cancels out. The difference can be slightly
        // negative when the adapter run happened to be quicker.
        double extra = r.wall_s - base->wall_s;
        // A load without pages gets "-" in place of a division by zero. An extra of 0.192 s over
        // 10 pages and 12 replies shows 19.20 ms per page and 16.00 ms per reply. The string made
        // by the inner format lives until the whole statement ends, so its c_str() stays valid for
        // the outer call.
        t += format("| %s | %d | %d | %d | %.3f | %s | %.2f |\n", r.c->title, r.c->latency,
                    r.pages, exchanges(r), extra,
                    r.pages > 0 ? format("%.2f", 1000 * extra / r.pages).c_str() : "-",
                    1000 * extra / exchanges(r));
    }
    return t;
}

// Each load over the network beside the same load on a local line.
std::string network_cost(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | pages | over the local load, s | per page, ms |\n";
    t += "|---|---:|---:|---:|\n";
    for (const Result &r : results) {
        const Result *base = plain_load(results, r);
        // Without a successful local twin the row is dropped, so this table can be shorter than
        // the set of network cases.
        if (!r.ok || r.c->kind != Kind::load || !network(*r.c) || base == nullptr)
            continue;
        double extra = r.wall_s - base->wall_s;
        // The open's exchanges are spread over the pages too, so the figure lies above one round
        // trip. At 40 ms a round trip, 10 pages and 2 opening exchanges give 0.480 s and 48.00 ms
        // per page.
        t += format("| %s | %d | %.3f | %.2f |\n", r.c->title, r.pages, extra,
                    1000 * extra / r.pages);
    }
    return t;
}

// A Propeller 2's loads: the text beside the raw bytes of the same image.
std::string p2_cost(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | image bytes | bytes to the board | measured s | Prop_Txt floor s | measured / "
         "Prop_Txt floor | raw-bytes floor s | measured / raw-bytes floor | Prop_Txt floor / "
         "raw-bytes floor |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        // Loads with chip detection are left to auto_table, since their extra probe would blur the
        // ratio, and loads by our loader to p2_fast_cost, since their data does not travel as
        // text.
        if (!r.ok || r.c->kind != Kind::load || !r.c->p2 || r.c->auto_chip || r.c->fast)
            continue;
        // The last column divides one floor by the other and leaves the measured time out. With
        // 3.0 s measured and floors of 2.8 s and 2.1 s, the three ratios are 1.071, 1.429 and
        // 1.333.
        t += format("| %s | %d | %lld | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", r.c->title,
                    r.c->p2_bytes, r.bytes_in, r.wall_s, floor_s(r), r.wall_s / floor_s(r),
                    raw_floor_s(r), r.wall_s / raw_floor_s(r), floor_s(r) / raw_floor_s(r));
    }
    return t;
}

// Our loader's loads, each beside the ROM's text of the same image.
std::string p2_fast_cost(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | image bytes | bytes to the board | measured s | floor s | measured / floor | "
         "of it our loader's text s | Prop_Txt measured s | Prop_Txt / ours |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        if (!r.ok || r.c->kind != Kind::load || !r.c->fast)
            continue;
        // Stays null when no text load of the same image ran; the row is still written, with "-"
        // in its last two cells.
        const Result *text = nullptr;
        // The partner is a successful ROM text load of the same size, without chip detection or a
        // separate load rate. Its rate is the row's own, capped at p2_rom_rate: with a cap of
        // 2,000,000, a 3,000,000 Bd load is compared with the text at 2,000,000 Bd. There is no
        // break, so the last match wins, unlike in plain_load.
        for (const Result &o : results)
            if (o.ok && o.c->kind == Kind::load && o.c->p2 && !o.c->fast && !o.c->auto_chip &&
                o.c->load_baud == 0 && o.c->p2_bytes == r.c->p2_bytes &&
                o.c->baud == std::min(r.c->baud, p2_rom_rate))
                text = &o;
        // The final ratio is text time over our time, so a value above 1 means that our loader was
        // quicker: 6.0 s against 2.0 s shows 3.00.
        t += format("| %s | %d | %lld | %.3f | %.3f | %.3f | %.3f | %s | %s |\n", r.c->title,
                    r.c->p2_bytes, r.bytes_in, r.wall_s, floor_s(r), r.wall_s / floor_s(r),
                    r.text_wire_s, text ? format("%.3f", text->wall_s).c_str() : "-",
                    text ? format("%.2f", text->wall_s / r.wall_s).c_str() : "-");
    }
    return t;
}

// The figures in this prose are typed in, not computed, so a change to the loader's frames, the
// ROM rate or the pauses has to be made here as well. The same holds for the other text blocks
// below.
const char p2_fast_text[] =
    "Our loader's rows run the same probe, then our loader's program (a few hundred bytes)\n"
    "as Prop_Txt at the ROM stage's rate (2,000,000 Bd at the most), then the image as raw\n"
    "bytes at the load's rate, in boardsim's chip model (--after-boot run), which runs the\n"
    "loader's real code in chip time against the line's bit times. Their floor is the image\n"
    "and our frames (61 bytes) at the load's rate, everything else the board counted at the\n"
    "ROM stage's rate, the reset's pulse and the pause before the probe, and the 6 ms of\n"
    "quiet line before the sync. The Prop_Txt row beside each is the same image by the ROM's\n"
    "text at 2,000,000 Bd, its top.\n";

// The rows that compare waits: this brimsel beside --baseline's, against
// the wire and the chip's own times (and an adapter's holds).
std::string waits_table(const std::vector<Result> &results)
{
    std::string t;
    t += "| case | today's waits s | now s | saved ms | wire s | the chip's own times s | "
         "the adapter's holds s | now / (wire + chip + holds) | today's / (wire + chip + "
         "holds) |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &r : results) {
        // Only cases marked for comparison appear, and Propeller 2 loads are left out because
        // their chip times differ from the ones that waits_text explains.
        if (!r.ok || r.c->kind != Kind::load || !r.c->compare || r.c->p2)
            continue;
        // The least time the run could take: the wire, the chip's own times and the adapter's
        // holds, added up because they are treated as following one another.
        double bound = r.wire_s + r.waits_s + r.holds_s;
        // A negative baseline time means that no baseline was measured; the three columns that
        // need one then show "-".
        bool before = r.baseline_wall_s >= 0;
        // Saved time is baseline minus now, so it is positive when this build is quicker. With a
        // bound of 0.642 s, 0.674 s now and 0.900 s before, the row shows 226.0 ms saved and the
        // ratios 1.0498 and 1.4019.
        t += format("| %s | %s | %.3f | %s | %.3f | %.3f | %.3f | %.4f | %s |\n", r.c->title,
                    before ? format("%.3f", r.baseline_wall_s).c_str() : "-", r.wall_s,
                    before ? format("%.1f", 1000 * (r.baseline_wall_s - r.wall_s)).c_str() : "-",
                    r.wire_s, r.waits_s, r.holds_s, r.wall_s / bound,
                    before ? format("%.4f", r.baseline_wall_s / bound).c_str() : "-");
    }
    return t;
}

// auto beside p2 on a Propeller 2 board, for each image size.
std::string auto_table(const std::vector<Result> &results)
{
    std::string t;
    t += "| image | p2 s | auto s | auto over p2, ms | today's p2 s | today's auto s | today's "
         "auto over p2, ms |\n";
    t += "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const Result &a : results) {
        // The outer loop picks the runs with chip detection; the inner one looks for their
        // partners without it.
        if (!a.ok || !a.c->p2 || !a.c->auto_chip)
            continue;
        for (const Result &p : results) {
            // A partner has the same image size, load rate and line rate. The inner loop does not
            // stop at a match, so two partners give two rows, and a run with none gives no row.
            if (!p.ok || !p.c->p2 || p.c->auto_chip || p.c->p2_bytes != a.c->p2_bytes ||
                p.c->load_baud != a.c->load_baud || p.c->baud != a.c->baud)
                continue;
            // Both baselines are required, since the last column is the difference between them.
            bool before = a.baseline_wall_s >= 0 && p.baseline_wall_s >= 0;
            // The size is an integer division, so 507904 bytes show as 496 KB. A positive
            // difference is the time that looking for the chip adds.
            t += format("| %d KB | %.3f | %.3f | %.1f | %s | %s | %s |\n", a.c->p2_bytes / 1024,
                        p.wall_s, a.wall_s, 1000 * (a.wall_s - p.wall_s),
                        before ? format("%.3f", p.baseline_wall_s).c_str() : "-",
                        before ? format("%.3f", a.baseline_wall_s).c_str() : "-",
                        before ? format("%.1f", 1000 * (a.baseline_wall_s - p.baseline_wall_s)).c_str()
                               : "-");
        }
    }
    return t;
}

// By the figures quoted here, one reset accounts for 15 + 95 = 110 ms of the chip's own times, and
// a load with -e for 110 + 300 + 150 = 560 ms.
const char waits_text[] =
    "Every wait for the chip ends when its answer comes: an acknowledgement prompt's wait\n"
    "ends at the reply (it used to run its 50 ms whole), the version's 8 prompts go while\n"
    "the handshake's last packet of replies is still due (they used to be 8 round trips),\n"
    "and a first bit with nothing at all in its wait ends the handshake (it used to make 5\n"
    "reads of a whole read wait). Today's waits are --baseline's brimsel, built from the\n"
    "tree before that change, on the same board and fixtures. The chip's own times: per\n"
    "reset the 15 ms DTR pulse and the 95 ms in which the boot loader starts, and with -e\n"
    "the board's programming (300 ms) and verification (150 ms); the adapter's holds: its\n"
    "16 ms timer on each short answer the host waits for (the handshake's last packet and\n"
    "each acknowledgement), which no host can have sooner. A busy chip hears no prompt,\n"
    "and the prompts keep their 50 ms (their number is the budget), so an EEPROM stage\n"
    "ends up to 50 ms after the chip is done; with boardsim's times, multiples of 50 ms,\n"
    "the prompt that finds it done comes as it finishes.\n";

// Explains the gap in auto_table's fourth column. At 115200 Bd and 10 bits a byte, the 252 bytes
// ahead of the first bit alone take about 22 ms.
const char auto_text[] =
    "BRIMSEL_CHIP=auto looks for a Propeller 1 first, at -b's 115200 Bd: the reset, the\n"
    "95 ms, the handshake's 501 bytes, and a wait for the first bit as long as a\n"
    "Propeller 1 on a local line takes to answer (the 252 bytes ahead of it, a packet of\n"
    "62 replies and 5 ms); then the Propeller 2's own reset and probe. Today's auto made\n"
    "5 reads of a whole read wait for that bit.\n";

// Four characters for three bytes make the text about 4/3 of the image, so the last column of
// p2_cost tends towards 1.33 for large images, where the fixed waits of the two floors hardly
// count.
const char p2_text[] =
    "A Propeller 2's ROM takes the image as text (Prop_Txt: base64, four characters for\n"
    "three bytes, a \"> \" opening each line of 512 characters so that the chip keeps\n"
    "measuring the rate, the check long after the data). Its floor is every byte the board\n"
    "counted each way (the probe and its 14-byte answer, the text, the one-byte answer), one\n"
    "after the other at the ROM stage's rate, and per reset the 15 ms pulse and the 20 ms\n"
    "before the probe. The raw-bytes floor is the image's own bytes at that rate with the\n"
    "same waits: the floor of any loader, which only a program of ours running on the chip\n"
    "could come near; their ratio is what the text costs.\n";

// --net-delay acts in each direction, which is why 5 and 20 appear as round trips of 10 and 40 ms.
const char network_text[] =
    "The network rows run the same load on loopback, paced the same: through boardsim's\n"
    "--listen rfc2217 (Telnet, IAC doubling, SET-CONTROL for the reset and a PURGE-DATA\n"
    "before every page frame) and --listen tcp (socket://, the bytes as they are), with\n"
    "no delay on the link and with --net-delay 5 and 20 (round trips of about 10 and\n"
    "40 ms); and through a real ser2net in front of the board's pseudo-terminal, as it\n"
    "comes (its accepter with Nagle's algorithm on). A network port has no driver to ask\n"
    "when its bytes have left the far end's line, so brimsel waits out the image's wire\n"
    "time at the rate before its first acknowledgement poll, which ends at the reply.\n"
    "A page costs one round trip of the network, its reply: the\n"
    "purge goes out with the frame. Only the open's negotiation and the connection's\n"
    "first purge wait for an answer over RFC 2217, two exchanges more than on a local\n"
    "line.\n";

// The 44 ms come from 512 bytes of 10 bits at 115200 Bd, 5120 / 115200 = 0.0444 s; the timer is
// added to that because it starts when the reply's first byte is held.
const char adapter_text[] =
    "boardsim's --latency plays the adapter: what the board sends waits until the timer,\n"
    "started by the first byte held, runs out, or until 62 bytes wait. A page's reply is\n"
    "three bytes, so every page waits the whole timer: at 16 ms, an FTDI driver's default,\n"
    "about 16 ms a page on top of the 44 ms that its 512 bytes take on the wire at\n"
    "115200 Bd; at 1 ms, what the driver's low-latency flag gives (brimsel asks for it\n"
    "when it opens a port), about 1 ms. -l waits for each of the 250 handshake bits as\n"
    "well. The floor is the line's without an adapter; the adapter's timer on each\n"
    "exchange goes with the round trips. The model holds every reply for\n"
    "the whole timer; a real chip's timer runs on its own, so a reply waits anything up\n"
    "to it: these rows are the worst case.\n";

// Describes what floor_s stands for in the tables, so it has to change together with that
// calculation.
const char floor_text[] =
    "How the floor is made: every byte the board counted, each way, takes 10 bit times\n"
    "at the case's rate, except 249 of the chip's 250 handshake replies per reset, which\n"
    "stream back while the host's prompts still go out (with -l, which awaits each\n"
    "reply before the next prompt, none overlap). To that come the times the chip\n"
    "itself takes: per reset the 15 ms DTR pulse and the 95 ms wait for the boot\n"
    "loader; for an EEPROM load the board's programming (300 ms) and verification\n"
    "(150 ms) times; and 100 ms before the program file. Every other wait ends when the\n"
    "answer comes. Unpaced, the wire time is zero and the floor is the waits alone, so\n"
    "the difference is what the host and the simulated board cost. The\n"
    "prompts that queue behind a paced image reach the board after its answer and are\n"
    "counted all the same: they make the floor a few milliseconds too high, never low.\n"
    "boardsim runs with a timer slack of 1 ns, so that a paced line wakes on time; brimsel\n"
    "runs as it is.\n";

// The two extra exchanges over RFC 2217 are the 2 that network_exchanges returns; keep the text
// and that function in step.
const char round_trip_explained[] =
    "The round trips: each time the host waits for the board's answer (each page, the\n"
    "handshake's last short packet with the version, or with -l each of its 250 bits and 8\n"
    "version bits,\n"
    "each acknowledgement; over RFC 2217 the open and the first purge as well), the answer\n"
    "cannot come sooner than the line's own round trip allows on top of the wire time:\n"
    "the pseudo-terminal hands the bytes over and wakes the board, the board waits out\n"
    "their arrival on its clock, and its answer is handed back and wakes the host. Any\n"
    "host pays that here, so it is measured at start-up without brimsel (a byte to\n"
    "boardsim, echoed back, less the two bytes' wire time) and added once per exchange;\n"
    "what remains over the floor with the round trips is brimsel's own cost, with\n"
    "boardsim's beyond its echo (its work on a page, the records it writes). Through an\n"
    "adapter each exchange also waits the adapter's timer (its holds).\n";

// Builds the whole page in memory and opens the file last, so the previous results stay in place
// until the new text is complete. It runs no case itself: the results and the global figures it
// quotes must be ready before the call.
void write_results(const std::vector<Result> &results, const std::string &when)
{
    std::string md;
    md += "# Benchmark results\n\n";
    md += "The latest `make bench`: whole brimsel runs against boardsim, beside the floor that\n"
          "the wire and the protocol's waits allow. Written by `brimsel-bench`; the raw records\n"
          "of each run are in `bench/out/`.\n\n";
    md += "- Run: " + when + "\n";
    md += "- Machine: " + machine_text() + "\n";
    // The figures that the README and boardsim(1) quote (tests/readme checks
    // that they do): the size, and the -t that covers it.
    md += format("- A pseudo-terminal holds %lld bytes (about %lld KB) ahead of its reader: %.2f s "
                 "of wire at 115200 Bd, %.2f s at 921600 Bd; -t %d covers it at 115200 Bd, "
                 "-t %d at 921600 Bd.\n",
                 capacity, (capacity + 512) / 1024, backlog_s(115200), backlog_s(921600),
                 timeout_for(115200), timeout_for(921600));
    md += "- The line's round trip, a byte to boardsim and its echo back less their wire time "
          "(the median of 200): " + round_trip_text() + ".\n";
    // Both strings are read as they stand, so they have to be filled beforehand. They carry no
    // closing stop because it is added here.
    md += "- " + p2_model + ".\n";
    md += "- " + p2_stream + ".\n\n";
    md += table(results);
    // Each table ends with a newline, so the one that opens this text makes a blank line; without
    // it Markdown would take the sentence as another row.
    md += "\nThe line: bytes the board counted, the floor's parts, and the round trips on top.\n\n";
    md += details(results);
    md += "\nThe host's own cost without pacing, per megabyte sent to the board.\n\n";
    md += host_cost(results);
    md += "\nThe adapter's cost: each load through the model of a USB serial adapter beside the\n"
          "same load without it.\n\n";
    md += adapter_cost(results);
    md += "\n";
    // Appended as plain text and not passed through format, which would cut it at 1023 characters
    // and read a percent sign as a conversion.
    md += adapter_text;
    md += "\nThe waits: today's beside the new, against the wire floor and the chip's own "
          "times.\n\n";
    md += waits_table(results);
    md += "\n";
    md += waits_text;
    md += "\nauto beside p2 on a Propeller 2 board.\n\n";
    md += auto_table(results);
    md += "\n";
    md += auto_text;
    md += "\nA Propeller 2: the text beside the raw bytes of the same image.\n\n";
    md += p2_cost(results);
    md += "\n";
    md += p2_text;
    md += "\nOur loader on a Propeller 2: the raw bytes beside their floor and the ROM's text.\n\n";
    md += p2_fast_cost(results);
    md += "\n";
    md += p2_fast_text;
    md += "\nThe network's cost: each load over a network port beside the same load on the\n"
          "board's pseudo-terminal.\n\n";
    md += network_cost(results);
    md += "\n";
    md += network_text;
    md += "\nUnpaced there is no wire to wait for, so what lies over the floor is the work of\n"
          "both programs and the pseudo-terminal between them: the board decoding every\n"
          "byte, and a round trip through the kernel for each acknowledged page. Those rows\n"
          "show cost per megabyte; the ratio to a floor made\n"
          "of pauses alone is no goal.\n\n";
    md += floor_text;
    md += "\n";
    md += round_trip_explained;
    // This paragraph goes through format because it quotes window_s, the same nominal length that
    // table puts in its row titles.
    md += format("\nCPU share: user and system time from wait4 over the run's wall time; for the\n"
                 "terminal, brimsel's CPU time over a %d s window that opens once its screen is\n"
                 "up, as a share of one core. The terminal waits on the keyboard and the port\n"
                 "together, with no time-out: idle, nothing wakes it.\n",
                 window_s);
    // Opening truncates an existing file, so the old results are gone from here on.
    std::ofstream out(results_path);
    out << md;
    // A failed open leaves the stream in an error state in which the output above does nothing,
    // and this test reports it. The function still returns normally, so the caller learns nothing
    // of it beyond the message on standard error.
    if (!out)
        std::fprintf(stderr, "brimsel-bench: cannot write %s\n", results_path.c_str());
}

} // namespace bench
