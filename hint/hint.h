#pragma once
// What to do next, for a person at a terminal. After a failure's own message
// (which stays as it is), one or two lines on standard error say what
// happened in the user's terms and what to try, naming the port. Unless
// standard error is a terminal every call below does nothing: scripts and
// logs see the bytes they always saw.
//
// They say it through the report they are given. The callers hand over the
// facts where they know them: the port's name and
// the serial layer's record of its failed open, what a search met, the stage
// that went without an answer, the option's text. Nothing here looks up the
// port table.
#include <string>
#include <vector>

#include "common/report.h"
#include "serial/rs232.h"

// True when hints are written (standard error is a terminal).
[[nodiscard]] bool hints_on();

// A named port that did not open (-p, or the second port).
void hint_open_failed(const Report &report, const char *port_name, OpenFailure failure);
// A port that a search could not open: its name as messages show it, and
// the serial layer's record of why.
struct FailedOpen {
    std::string port_name;
    OpenFailure failure;
};
// What a search met on its way: how many of the ports it tried opened (an
// answer or not), and each one that did not, in the order tried.
struct PortsTried {
    int opened = 0;
    std::vector<FailedOpen> failed;
};
// A search found nothing: why, from what it met. `loader`: the search was
// for a secondary loader, not for a chip.
void hint_search_failed(const Report &report, const PortsTried &tried, bool loader);
// A named port opened, but no chip answered the reset (on the line named, as
// -d names it) and the handshake.
void hint_no_chip(const Report &report, const char *port_name, const char *line_name);
// No chip answered: which chips were looked for, on the port named (null
// for a search, on each port that opened), and whether the Propeller 2's
// probes met silence alone (then its boot pins may keep its ROM from
// listening). A run that looked for a Propeller 1 only says nothing here.
struct ChipsAsked {
    bool p1 = false;
    bool p2 = false;
    bool p2_silent = true;
};
void hint_chips_asked(const Report &report, const char *port_name, const ChipsAsked &asked);
// The chip gave no acknowledgement at a stage of the image download.
enum class AnswerStage { image, programming, verifying };
void hint_no_response(const Report &report, const char *port_name, AnswerStage stage,
                      int timeout_ms);

// A file of the run did not load (the first file, or a follow-on file, as
// typed): when that name is a file but the extension rule made another name
// of it, which is not there, says so and how to load the file (hint/file_hint.cpp).
void hint_file_not_found(const Report &report, const char *typed);

// A command line that loads nothing though it has switches: the values that
// its switches took from the argument after them, in order. The first that
// names a file is named as the file meant to be loaded.
struct TakenValue {
    char letter;
    std::string value;
};
void hint_no_file(const Report &report, const std::vector<TakenValue> &values);

// A number switch whose value is not a plain whole number: `taken` tells
// whether a number was read from its start (then `value` is what it gave),
// else the setting kept `value`.
void hint_not_a_number(const Report &report, char letter, const char *text, bool taken,
                       int value);
// A switch that is not one of ours (a --long-option among them).
void hint_unknown_switch(const Report &report, const char *arg);
