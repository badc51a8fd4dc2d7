// The hints that follow a failure when standard error is a terminal: each
// failure from a table is run twice, with standard error in a file (the
// bytes that scripts have always seen, to the last one) and on a
// pseudo-terminal (the same lines with the hints after their message).
//
// A permission failure cannot be had as root, whom a device never refuses:
// those runs start brimsel as the user nobody, through setpriv with every
// supplementary group dropped, on the board's device given to a group that
// nobody is not in. Where setpriv or nobody is missing, or nobody cannot
// reach the program, they are skipped and say why.
#include "hints.h"

namespace {

const Case failures[] = {
    {{"NoSuchDevice"}, {"none"}, Device::as_made, As::root,
     {"-p", "/nonexistent/ttyUSB0", "prog"}, missing_out, unable,
     unable_s + "Hint: there is no device at /nonexistent/ttyUSB0: is the board plugged in?\n"
                "%L"},
    {{"NotASerialPort"}, {"none"}, Device::as_made, As::root, {"-p", "%F", "prog"},
     "unable to read portsettings : Inappropriate ioctl for device\n", unable,
     unable_s + "Hint: %F is not a serial port (it takes no line settings): name the board's "
                "device, such as /dev/ttyUSB0.\n"},
    {{"HeldByAnotherProgram"}, {}, Device::locked, As::root, {"-p", "%P", "prog"},
     "unable to open comport : Resource temporarily unavailable\n", unable,
     unable_s + "Hint: another program holds %P: it is open in %H.\n"},
    {{"ASecondPortThatDoesNotExist"}, {}, Device::as_made, As::root,
     {"-p", "%P", "-s", "/nonexistent/ttyUSB1", "prog", "app"}, "",
     "Using Propeller (version 1) on port %P for first download\n"
     "Error: cannot open second port\n",
     "Using Propeller (version 1) on port %P for first download\n"
     "Loaded prog.binary (4096 bytes) into RAM on %P in T s\n"
     "Error: cannot open second port\n"
     "Hint: there is no device at /nonexistent/ttyUSB1: is the board plugged in?\n%L"},
    {{"ATimeOutWithNoNumberAtAll"}, {"none"}, Device::as_made, As::root,
     {"-t", "abc", "-p", "/nonexistent/ttyUSB0", "prog"}, missing_out, unable,
     "Hint: -t takes a whole number, and \"abc\" is none: -t stays 250.\n" + unable_s +
         "Hint: there is no device at /nonexistent/ttyUSB0: is the board plugged in?\n%L"},
    // The hint explains the switch's own message, so it comes after it.
    {{"ACountThatIsNoNumberAndOutOfRange"}, {"none"}, Device::as_made, As::root,
     {"-m", "0x10", "-p", "/nonexistent/ttyUSB0", "prog"}, "",
     "Error: max_attempts must be greater than zero\n",
     "Error: max_attempts must be greater than zero\n"
     "Hint: -m takes a whole number: of \"0x10\" only 0 was taken.\n"},
    {{"LongHelp"}, {"none"}, Device::as_made, As::root, {"--help"}, "",
     "\nError: unrecognized switch: --help\n",
     "\nError: unrecognized switch: --help\n"
     "Hint: brimsel has no long options: brimsel -h lists the options, brimsel -v shows the "
     "version.\n"},
    {{"LongVersion"}, {"none"}, Device::as_made, As::root, {"--version", "prog"}, "",
     "\nError: unrecognized switch: --version\n",
     "\nError: unrecognized switch: --version\n"
     "Hint: brimsel has no long options: brimsel -h lists the options, brimsel -v shows the "
     "version.\n"},
    {{"AnUnknownSwitch"}, {"none"}, Device::as_made, As::root, {"-y", "prog"}, "",
     "\nError: unrecognized switch: -y\n",
     "\nError: unrecognized switch: -y\nHint: brimsel -h lists the options.\n"},
    {{"ANetworkPortThatNothingServes"}, {"none"}, Device::as_made, As::root,
     {"-p", "rfc2217://127.0.0.1:%N", "prog"},
     "unable to connect to rfc2217://127.0.0.1:%N : Connection refused\n", unable,
     unable_s + "Hint: nothing serves rfc2217://127.0.0.1:%N: is ser2net (or the bridge) "
                "running on that machine, on that TCP port, and does a firewall let it "
                "through?\n"},
    {{"AServerThatTurnsTheConnectionAway"}, {"none"}, Device::busy_server, As::root,
     {"-p", "rfc2217://127.0.0.1:%R", "prog"},
     "unable to connect to rfc2217://127.0.0.1:%R : the port is busy on the server (\"Port "
     "already in use\")\n",
     unable,
     unable_s + "Hint: another connection has the port behind rfc2217://127.0.0.1:%R: ser2net "
                "lets one connection at a time use a port, as the lock of a local port refuses "
                "a second run.\n"
                "Hint: ask whoever runs that server, or holds that port, to end their run (ss "
                "-tn on the server's machine shows who is connected); then run brimsel again.\n"},
    {{"ANetworkPortThatIsNoAddress"}, {"none"}, Device::as_made, As::root,
     {"-p", "socket://127.0.0.1", "prog"},
     "unable to connect to socket://127.0.0.1 : not an address of the form HOST:PORT\n",
     unable,
     unable_s + "Hint: a network port is rfc2217://HOST:PORT or socket://HOST:PORT, an IPv6 "
                "address in brackets ([::1]).\n"},
    {{"ASearchWhereNoPortExists"}, {"none"}, Device::as_made, As::root,
     {"-a", "21", "-s", "/nonexistent/ttyUSB0", "prog"}, "", "No Propeller found on any port\n",
     "No Propeller found on any port\nHint: none of the ports tried exists.\n%L"},
    // Entry 21 is the board, held by another program; entry 22 is not there.
    {{"ASearchWherePortsFailForMixedReasons"}, {}, Device::locked, As::root,
     {"-a", "21", "-s", "%P", "prog"}, "", "No Propeller found on any port\n",
     "No Propeller found on any port\n"
     "Hint: no port opened: 0 refused access, 1 were held by another program, 1 do not exist, "
     "0 failed otherwise; -d shows each port tried and why.\n"},
};

struct EachFailure : Hints {};

TEST_P(EachFailure, AtATerminalSaysWhatToDo)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, EachFailure, testing::ValuesIn(failures), row_name);

// The chip, or the secondary loader, does not answer: the hint names the
// stage and what a longer -t would do.
const std::string using_s = using_port, none_s = no_response;

const Case no_answers[] = {
    // A program that takes no lock has the device open too, shared on
    // purpose (without it, the run is refused before the reset).
    {{"NoHandshakeOnAPortThatCatReads"}, {"--fault", "handshake@*:silent"}, Device::read_by_cat,
     As::root, {"-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "No Propeller found on port %P\n" +
     both_chips("%P") +
     "Hint: nothing answered the reset on %P, and it is open in %H too: that program reads "
     "what the board sends, the replies too.\n"
     "Hint: close it (or stop it) and run brimsel again.\n",
     {"BRIMSEL_SHARED_PORT=1"}},
    // The same device by another name: cat opened the node, brimsel the link.
    {{"NoHandshakeOnALinkToAPortThatCatReads"}, {"--fault", "handshake@*:silent"},
     Device::read_by_cat, As::root, {"-p", "%K", "prog"}, "", "No Propeller found on port %K\n",
     "No Propeller found on port %K\n" +
     both_chips("%K") +
     "Hint: nothing answered the reset on %K, and it is open in %H too: that program reads "
     "what the board sends, the replies too.\n"
     "Hint: close it (or stop it) and run brimsel again.\n",
     {"BRIMSEL_SHARED_PORT=1"}},
    {{"NoHandshakeOnTheNamedPort"}, {"--fault", "handshake@*:silent"}, Device::as_made,
     As::root, {"-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "No Propeller found on port %P\n" +
     both_chips("%P") +
     "Hint: nothing answered the reset on %P: is the board powered, and its reset wired to "
     "DTR? -u 50, -r 500 or -z change the reset's timing.\n"
     "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line (man brimsel, "
     "ENVIRONMENT).\n"},
    // A Propeller 1 alone, as runs were before both chips were looked for.
    {{"NoHandshakeWithAPropeller1Chosen"}, {"--fault", "handshake@*:silent"}, Device::as_made,
     As::root, {"-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "No Propeller found on port %P\n"
     "Hint: nothing answered the reset on %P: is the board powered, and its reset wired to "
     "DTR? -u 50, -r 500 or -z change the reset's timing.\n"
     "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line (man brimsel, "
     "ENVIRONMENT).\n",
     {"BRIMSEL_CHIP=p1"}},
    // A Propeller 2 whose ROM does not listen, with no chip chosen.
    {{"APropeller2ThatSendsNothing"}, {"--propeller", "2", "--fault", "probe@*:silent"},
     Device::as_made, As::root, {"-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "No Propeller found on port %P\n" + both_chips("%P") +
         "Hint: nothing answered the reset on %P: is the board powered, and its reset wired to "
         "DTR? -u 50, -r 500 or -z change the reset's timing.\n"
         "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line (man brimsel, "
         "ENVIRONMENT).\n"},
    // Something answered, but not as a Propeller 2: its boot pins are not
    // the matter.
    {{"AWrongAnswerToAPropeller2Alone"}, {"--propeller", "2", "--fault", "probe@*:wrong"},
     Device::as_made, As::root, {"-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "No Propeller found on port %P\n"
     "Hint: a Propeller 2 alone was looked for on %P (BRIMSEL_CHIP=p2), and none answered "
     "its Prop_Chk.\n"
     "Hint: nothing answered the reset on %P: is the board powered, and its reset wired to "
     "DTR? -u 50, -r 500 or -z change the reset's timing.\n"
     "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line (man brimsel, "
     "ENVIRONMENT).\n",
     {"BRIMSEL_CHIP=p2"}},
    // Not shared: the board is not reset under the other program.
    {{"APortThatCatReads"}, {}, Device::read_by_cat, As::root, {"-p", "%P", "prog"}, "",
     "Error: port %P is open in %H: a reset would disturb it; BRIMSEL_SHARED_PORT=1 shares it\n",
     "Error: port %P is open in %H: a reset would disturb it; BRIMSEL_SHARED_PORT=1 shares it\n"},
    {{"NoAnswerToTheImage"}, {"--fault", "ack-image:silent"}, Device::as_made, As::root,
     {"-p", "%P", "prog"}, "", using_s + none_s,
     using_s + none_s +
         "Hint: the chip on %P did not acknowledge the image within -t 250 ms after its last "
         "byte left.\n" + slow_line},
    {{"NoAnswerWhileProgramming"}, {"--fault", "ack-program:silent"}, Device::as_made,
     As::root, {"-e", "-p", "%P", "prog"}, "", using_s + none_s,
     using_s + none_s +
         "Hint: the chip on %P took the image but did not report the EEPROM programmed.\n" +
         slow_line},
    {{"NoAnswerWhileVerifying"}, {"--fault", "ack-verify:silent"}, Device::as_made,
     As::root, {"-e", "-t", "800", "-p", "%P", "prog"}, "", using_s + none_s,
     using_s + none_s +
         "Hint: the chip on %P programmed the EEPROM but did not report it verified.\n"
         "Hint: a slow or buffered line (a USB adapter, a pseudo-terminal) wants a longer -t, "
         "such as -t 1600.\n"},
    // The digits in front are taken: "500ms" is 500. (The board stays
    // silent, so that the row does not depend on how soon it is scheduled.)
    {{"ATimeOutThatIsNoNumber"}, {"--fault", "handshake@*:silent"}, Device::as_made, As::root,
     {"-t", "500ms", "-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "Hint: -t takes a whole number: of \"500ms\" only 500 was taken.\n"
     "No Propeller found on port %P\n" +
     both_chips("%P") +
     "Hint: nothing answered the reset on %P: is the board powered, and its reset wired to "
     "DTR? -u 50, -r 500 or -z change the reset's timing.\n"
     "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line (man brimsel, "
     "ENVIRONMENT).\n"},
    {{"ASearchWhereNoChipAnswers"}, {"--fault", "handshake@*:silent"}, Device::as_made,
     As::root, {"-a", "21", "-s", "%P", "prog"}, "", "No Propeller found on any port\n",
     "No Propeller found on any port\n"
     "Hint: 1 of the ports tried opened, but no Propeller answered the reset on any: name the "
     "board's port with -p; -d shows each port tried.\n" +
         both_chips("each port that opened")},
    // The chip took the first file, and the search for the file after it
    // found no loader on the board's port, which opened again.
    {{"ALoaderSearchWhereNoLoaderAnswers"}, {"--fault", "connect:silent"}, Device::as_made,
     As::root, {"-a", "21", "-s", "%P", "prog", "app"}, "",
     "Using Propeller (version 1) on port %P for first download\n"
     "No Secondary Loader found on any port\n",
     "Using Propeller (version 1) on port %P for first download\n"
     "Loaded prog.binary (4096 bytes) into RAM on %P in T s\n"
     "No Secondary Loader found on any port\n"
     "Hint: 1 of the ports tried opened, but no secondary loader answered on any: -d shows each "
     "port tried.\n"},
};

struct NoAnswer : Hints {};

TEST_P(NoAnswer, NamesTheStage)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, NoAnswer, testing::ValuesIn(no_answers), row_name);

const std::string denied = "unable to open comport : Permission denied\n";

const Case refusals[] = {
    {{"TheGroupMay"}, {}, Device::group_may, As::nobody, {"-p", "%P", "prog"}, denied, unable,
     unable_s + "Hint: %P belongs to group %G, and you (nobody) are not in it.\n"
                "Hint: sudo usermod -aG %G nobody, then log out and in again; id -nG shows "
                "the groups in force.\n"},
    {{"OnlyTheOwnerMay"}, {}, Device::owner_only, As::nobody, {"-p", "%P", "prog"}, denied,
     unable,
     unable_s + "Hint: %P is not open to a group you could join (ls -lL %P shows its owner and "
                "mode); serial ports usually belong to group dialout.\n"},
    // Entry 21 is the board, entry 22 a USB port that is not there: the
    // one port that exists refused.
    {{"ASearchWhereEveryPortRefuses"}, {}, Device::group_may, As::nobody,
     {"-a", "21", "-s", "%P", "prog"}, "", "No Propeller found on any port\n",
     "No Propeller found on any port\n"
     "Hint: no port opened: every port that exists refused access (permission denied), %P "
     "first.\n"
     "Hint: %P belongs to group %G, and you (nobody) are not in it.\n"
     "Hint: sudo usermod -aG %G nobody, then log out and in again; id -nG shows the groups "
     "in force.\n"},
};

struct APortThatRefusesTheUser : Hints {};

TEST_P(APortThatRefusesTheUser, NamesItsGroup)
{
    if (std::string why = why_not_as_nobody(); !why.empty())
        GTEST_SKIP() << why;
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, APortThatRefusesTheUser, testing::ValuesIn(refusals), row_name);

// The program that holds the port is another user's (this test's cat, run
// by root): nobody may not look at its descriptors, and the hint goes on as
// for a port that no other program has open.
const Case unseen[] = {
    {{"NoHandshakeOnAPortThatRootsCatReads"}, {"--fault", "handshake@*:silent"},
     Device::read_by_cat, As::nobody, {"-p", "%P", "prog"}, "", "No Propeller found on port %P\n",
     "No Propeller found on port %P\n" +
     both_chips("%P") +
     "Hint: nothing answered the reset on %P: is the board powered, and its reset wired to "
     "DTR? -u 50, -r 500 or -z change the reset's timing.\n"
     "Hint: BRIMSEL_RESET=rts, dtr+rts or gpio:LINE pulses another line (man brimsel, "
     "ENVIRONMENT).\n"},
};

struct AnotherUsersProgram : Hints {};

TEST_P(AnotherUsersProgram, IsPassedOver)
{
    if (std::string why = why_not_as_nobody(); !why.empty())
        GTEST_SKIP() << why;
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, AnotherUsersProgram, testing::ValuesIn(unseen), row_name);

// Root sees every user's programs: one of them, named with escape sequences,
// holds the port. Its name is shown with '?' for what a terminal would act
// on, and its owner is named.
const Case strangers[] = {
    {{"NoHandshakeOnAPortThatAStrangersCatReads"}, {"--fault", "handshake@*:silent"},
     Device::read_by_strangers_cat, As::root, {"-p", "%P", "prog"}, "",
     "No Propeller found on port %P\n",
     "No Propeller found on port %P\n" + both_chips("%P") +
         "Hint: nothing answered the reset on %P, and it is open in %H too: that program reads "
         "what the board sends, the replies too.\n"
         "Hint: close it (or stop it) and run brimsel again.\n",
     {"BRIMSEL_SHARED_PORT=1"}},
};

struct AStrangersProgram : Hints {};

TEST_P(AStrangersProgram, IsNamedWithoutItsEscapesAndWithItsOwner)
{
    if (std::string why = why_not_as_nobody(); !why.empty())
        GTEST_SKIP() << why;
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, AStrangersProgram, testing::ValuesIn(strangers), row_name);

} // namespace
