#pragma once
// Faults on request (--fault STAGE[@K]:KIND[=ARG]): parsed at start, and
// asked for by the stage that answers, each occasion by its count.
#include <cstdint>
#include <string>

namespace sim {

enum class Stage { handshake, version, ack_image, ack_program, ack_verify, connect, page, frame,
                   end, program, probe, load, flash };
enum class Kind { silent, wrong, bit, stray, slow, hangup, nolrc, othercpu, deaf, split, letter,
                  erase, program, busy };

struct Fault {
    Stage stage = Stage::handshake;
    std::string stage_text;  // as written on the command line, for the event log
    uint32_t address = 0;    // page=ADDR
    int64_t frame = 0;       // frame=N
    int64_t occurrence = 0;  // @K, or -1 for @*
    Kind kind = Kind::silent;
    int64_t arg = 0;         // bit=I, stray=N, slow=MS, split=N, letter=C (its code)
};

// What the faults that apply to one occasion ask for, all together.
struct Effect {
    bool silent = false, wrong = false, hangup = false, nolrc = false, othercpu = false;
    bool deaf = false;  // stop reading the line
    int bit = -1;      // handshake bit index to invert
    int stray = 0;     // stray bytes before the answer
    int slow_ms = 0;   // hold the answer back
    int split = 0;     // the adapter's packet ends after this many bytes of the reply
    char letter = 0;   // the revision letter a Propeller 2 answers with instead of its own
    // A Propeller 2's flash: its erases or its page programs change nothing,
    // or it stays busy after the first of them.
    bool erase_fails = false, program_fails = false, stuck_busy = false;
    bool any() const { return silent || wrong || hangup || nolrc || othercpu || deaf ||
                              bit >= 0 || stray > 0 || slow_ms > 0 || split > 0 || letter != 0 ||
                              erase_fails || program_fails || stuck_busy; }
};

bool parse_fault(const std::string &text, Fault &fault, std::string &error);
// The chip whose ROM has the stage: 1 or 2, or 0 for the stages after a boot,
// which both chips share.
int stage_chip(Stage stage);
// The faults for this occasion; each one applied is written to the event log.
Effect faults_for(Stage stage, int64_t occurrence, uint32_t address = 0, int64_t frame = -1);

} // namespace sim
