// Faults on request: STAGE[@K]:KIND[=ARG]. Each stage accepts only the kinds
// that mean something there, so a mistyped fault is refused at start rather
// than silently never happening.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/fault.h"
#include "sim/options.h"
#include "sim/record.h"

namespace sim {

namespace {

// Turns fault requests given as text into Fault records and, while the board runs, tells a stage
// which of them hit it now. Two constant tables hold the stage and kind words; parse_fault looks
// words up in them and lets a kind through only if the stage's bit set contains it. The parsed
// faults are expected in opt.faults, which faults_for scans afresh at each call, merging the
// matches into one Effect. Nothing is used up by a match, so the caller supplies the occurrence,
// address or frame that tells one call from the next.
struct StageName {
    const char *name;
    Stage stage;
    unsigned kinds;  // bit set of Kind values allowed
    int chip;        // the chip whose ROM has the stage; 0: both
};

// The enumerator's value is the shift count, so each Kind must stay below the width of unsigned.
constexpr unsigned bit(Kind k) { return 1u << static_cast<unsigned>(k); }
constexpr unsigned common_kinds = bit(Kind::silent) | bit(Kind::wrong) | bit(Kind::stray) |
                                  bit(Kind::slow) | bit(Kind::hangup);
constexpr unsigned page_kinds =
    common_kinds | bit(Kind::nolrc) | bit(Kind::othercpu) | bit(Kind::deaf) | bit(Kind::split);

// Unlike common_kinds this leaves out stray and adds deaf.
constexpr unsigned load_kinds = bit(Kind::silent) | bit(Kind::slow) | bit(Kind::wrong) |
                                bit(Kind::hangup) | bit(Kind::deaf);

// Names and stages must each stay unique: parse_fault keeps the last row whose name matches,
// stage_chip returns the first whose stage does. The word program is both a stage and a kind; the
// two are looked up in separate tables, so flash:program and program:silent are both clear.
constexpr StageName stages[] = {
    {"handshake", Stage::handshake, common_kinds | bit(Kind::bit), 1},
    {"version", Stage::version, common_kinds | bit(Kind::deaf), 1},
    {"ack-image", Stage::ack_image, common_kinds, 1},
    {"ack-program", Stage::ack_program, common_kinds, 1},
    {"ack-verify", Stage::ack_verify, common_kinds, 1},
    {"connect", Stage::connect, page_kinds, 0},
    {"page", Stage::page, page_kinds, 0},
    {"frame", Stage::frame, page_kinds, 0},
    {"end", Stage::end, bit(Kind::silent) | bit(Kind::slow) | bit(Kind::hangup), 0},
    {"program", Stage::program, bit(Kind::silent) | bit(Kind::slow) | bit(Kind::hangup), 0},
    {"probe", Stage::probe, load_kinds | bit(Kind::letter), 2},
    {"load", Stage::load, load_kinds, 2},
    {"flash", Stage::flash, bit(Kind::erase) | bit(Kind::program) | bit(Kind::busy), 2},
};

// takes_arg is strict both ways: parse_fault refuses a missing =ARG as well as a surplus one.
struct KindName {
    const char *name;
    Kind kind;
    bool takes_arg;
};

constexpr KindName kinds[] = {
    {"silent", Kind::silent, false}, {"wrong", Kind::wrong, false},
    {"bit", Kind::bit, true},        {"stray", Kind::stray, true},
    {"slow", Kind::slow, true},      {"hangup", Kind::hangup, false},
    {"nolrc", Kind::nolrc, false},   {"othercpu", Kind::othercpu, false},
    {"deaf", Kind::deaf, false},     {"split", Kind::split, true},
    {"letter", Kind::letter, true},   {"erase", Kind::erase, false},
    {"program", Kind::program, false}, {"busy", Kind::busy, false},
};

const char *kind_name(Kind k)
{
    for (const KindName &n : kinds)
        if (n.kind == k)
            return n.name;
    return "?";
}

// A whole number within [low, high]; base 0 takes 0x.. as hexadecimal.
bool number(const std::string &text, long long low, long long high, long long &value)
{
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    char *end = nullptr;
    // Base 0 also reads a leading 0 as octal, so 010 is 8. value is overwritten even when the
    // result is false.
    value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

} // namespace

bool parse_fault(const std::string &text, Fault &fault, std::string &error)
{
    // Filled in before anything is checked, so error is not empty after success either; only the
    // return value tells. fault is likewise filled step by step and may be half set on failure.
    error = "bad fault '" + text + "': ";
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error += "expected STAGE[@K]:KIND[=ARG]";
        return false;
    }
    // Traced for page=0x100@2:slow=50: where is page=0x100@2 and what is slow=50; the @ then
    // splits off occurrence 2, and the = leaves stage word page with argument 0x100, so address
    // 256, occurrence 2 and arg 50.
    std::string where = text.substr(0, colon), what = text.substr(colon + 1);

    std::string occurrence;
    size_t at = where.find('@');
    if (at != std::string::npos) {
        occurrence = where.substr(at + 1);
        where = where.substr(0, at);
    }
    std::string stage_word = where.substr(0, where.find('='));
    std::string stage_arg =
        where.find('=') == std::string::npos ? "" : where.substr(where.find('=') + 1);

    const StageName *stage = nullptr;
    for (const StageName &s : stages)
        if (stage_word == s.name)
            stage = &s;
    if (stage == nullptr) {
        error += "unknown stage '" + stage_word + "'";
        return false;
    }
    fault.stage = stage->stage;
    fault.stage_text = where;
    long long value = 0;
    bool needs_arg = stage->stage == Stage::page || stage->stage == Stage::frame;
    // Both sides are booleans, so this catches page without an address as well as version=1.
    if (needs_arg != (where.find('=') != std::string::npos)) {
        error += needs_arg ? "stage needs =ADDR or =N" : "stage takes no =value";
        return false;
    }
    if (stage->stage == Stage::page) {
        if (!number(stage_arg, 0, 0xFFFFFF, value)) {
            error += "page address must be 0 .. 0xFFFFFF";
            return false;
        }
        fault.address = static_cast<uint32_t>(value);
    } else if (stage->stage == Stage::frame) {
        if (!number(stage_arg, 0, INT64_MAX, value)) {
            error += "frame number must be 0 or more";
            return false;
        }
        fault.frame = value;
    }

    if (occurrence == "*") {
        // -1 stands for every occurrence. It cannot be typed as a number, since K is parsed with a
        // lower limit of 0. Without @K the field keeps what the caller put there.
        fault.occurrence = -1;
    } else if (!occurrence.empty()) {
        if (stage->stage == Stage::frame) {
            error += "frame=N picks one frame; @K is not used with it";
            return false;
        }
        if (!number(occurrence, 0, INT64_MAX, value)) {
            error += "@K must be a number or *";
            return false;
        }
        fault.occurrence = value;
    }

    std::string kind_word = what.substr(0, what.find('='));
    bool has_arg = what.find('=') != std::string::npos;
    std::string kind_arg = has_arg ? what.substr(what.find('=') + 1) : "";
    const KindName *kind = nullptr;
    for (const KindName &k : kinds)
        if (kind_word == k.name)
            kind = &k;
    if (kind == nullptr) {
        error += "unknown kind '" + kind_word + "'";
        return false;
    }
    if ((stage->kinds & bit(kind->kind)) == 0) {
        error += std::string(kind->name) + " does not apply to " + stage->name;
        return false;
    }
    if (kind->takes_arg != has_arg) {
        error += std::string(kind->name) + (kind->takes_arg ? " needs =value" : " takes no value");
        return false;
    }
    fault.kind = kind->kind;
    // A revision letter is one printable character, as the chip sends it.
    if (kind->kind == Kind::letter) {
        if (kind_arg.size() != 1 || kind_arg[0] <= ' ' || kind_arg[0] > '~') {
            error += "letter takes one printable character";
            return false;
        }
        // Carried as a number in arg, B as 66, and turned back into a character by faults_for.
        value = static_cast<unsigned char>(kind_arg[0]);
    }
    if (kind->kind == Kind::bit && !number(kind_arg, 250, 499, value)) {
        error += "bit index must be 250 .. 499";
        return false;
    }
    if (kind->kind == Kind::stray && !number(kind_arg, 1, 100000, value)) {
        error += "stray count must be 1 .. 100000";
        return false;
    }
    if (kind->kind == Kind::slow && !number(kind_arg, 0, 3600000, value)) {
        error += "slow time must be 0 .. 3600000 ms";
        return false;
    }
    // A reply is a sync mark and an LRC, four bytes when the LRC is escaped.
    if (kind->kind == Kind::split && !number(kind_arg, 1, 3, value)) {
        error += "split takes the bytes before the cut, 1 .. 3";
        return false;
    }
    // value is shared by all the parsing above: for page=0x100@2:silent it still holds 2 here, so
    // a kind without an argument must store 0 instead.
    fault.arg = has_arg ? value : 0;
    return true;
}

int stage_chip(Stage stage)
{
    for (const StageName &s : stages)
        if (s.stage == stage)
            return s.chip;
    // A stage without a row counts as belonging to both chips.
    return 0;
}

// Matches combine: flags are set, stray and slow add up, while for bit, split and letter the last
// match in opt.faults wins. Each match is also logged, so a second call for the same moment would
// record the fault twice.
Effect faults_for(Stage stage, int64_t occurrence, uint32_t address, int64_t frame)
{
    Effect e;
    for (const Fault &f : opt.faults) {
        if (f.stage != stage)
            continue;
        // A frame is picked by its number alone; every other stage goes by occurrence, and page
        // must match the address as well.
        if (stage == Stage::frame ? f.frame != frame
                                  : (f.occurrence != -1 && f.occurrence != occurrence))
            continue;
        if (stage == Stage::page && f.address != address)
            continue;
        event("fault %s %s", f.stage_text.c_str(), kind_name(f.kind));
        switch (f.kind) {
        case Kind::silent: e.silent = true; break;
        case Kind::wrong: e.wrong = true; break;
        case Kind::bit: e.bit = static_cast<int>(f.arg); break;
        case Kind::stray: e.stray = static_cast<int>(std::min<int64_t>(e.stray + f.arg, 1000000)); break;
        // Summed in 64 bits and capped before narrowing to int: slow=50 and slow=70 give 120 ms,
        // two of 3600000 still give 3600000.
        case Kind::slow: e.slow_ms = static_cast<int>(std::min<int64_t>(e.slow_ms + f.arg, 3600000)); break;
        case Kind::hangup: e.hangup = true; break;
        case Kind::nolrc: e.nolrc = true; break;
        case Kind::othercpu: e.othercpu = true; break;
        case Kind::deaf: e.deaf = true; break;
        case Kind::split: e.split = static_cast<int>(f.arg); break;
        case Kind::letter: e.letter = static_cast<char>(f.arg); break;
        case Kind::erase: e.erase_fails = true; break;
        case Kind::program: e.program_fails = true; break;
        case Kind::busy: e.stuck_busy = true; break;
        }
    }
    // In the handshake, wrong is carried out as one bad bit, at the lowest index parse_fault
    // accepts; an explicit bit fault keeps its own index.
    if (stage == Stage::handshake && e.wrong && e.bit < 0)
        e.bit = 250;
    return e;
}

} // namespace sim
