// The hints after a name or a number the user typed that the program took
// otherwise than meant: a port name of a kind brimsel does not know, a rate
// that no port opens at, a file name the extension rule changed.
#include "hints.h"

namespace {

const Case typed[] = {
    // Names of network ports of another kind are devices' paths.
    {{"ATcpUrl"}, {"none"}, Device::as_made, As::root, {"-p", "tcp://127.0.0.1:7000", "prog"},
     missing_out, unable,
     unable_s + "Hint: tcp://127.0.0.1:7000 is no network port brimsel knows, so it was opened "
                "as a device: brimsel takes rfc2217://HOST:PORT (RFC 2217, ser2net's "
                "telnet(rfc2217) accepter) and socket://HOST:PORT (bytes as they are).\n"},
    {{"AnRfc2217NameWithOneSlash"}, {"none"}, Device::as_made, As::root,
     {"-p", "rfc2217:/127.0.0.1:7000", "prog"}, missing_out, unable,
     unable_s + "Hint: rfc2217:/127.0.0.1:7000 is no network port brimsel knows, so it was "
                "opened as a device: brimsel takes rfc2217://HOST:PORT (RFC 2217, ser2net's "
                "telnet(rfc2217) accepter) and socket://HOST:PORT (bytes as they are).\n"},
    // -b takes 2000000, within its range, and no port opens at it.
    {{"ARateNoPortTakes"}, {"none"}, Device::as_made, As::root,
     {"-b", "2000000", "-p", "/nonexistent/ttyUSB0", "prog"}, "invalid baudrate\n", unable,
     unable_s + "Hint: a port opens only at one of these rates, for -b: %B.\n"},
    {{"ASearchAtARateNoPortTakes"}, {"none"}, Device::as_made, As::root,
     {"-b", "2000000", "-a", "21", "-s", "/nonexistent/ttyUSB0", "prog"},
     "invalid baudrate\ninvalid baudrate\n", "No Propeller found on any port\n",
     "No Propeller found on any port\nHint: a port opens only at one of these rates, for -b: "
     "%B.\n"},
    // The extension rule made hello.txt.binary of the file that is there.
    {{"AFirstFileTheExtensionRuleRenamed"}, {"none"}, Device::as_made, As::root,
     {"-p", "/nonexistent/ttyUSB0", "hello.txt"}, "",
     "Error: Unable to open file hello.txt.binary\n",
     "Error: Unable to open file hello.txt.binary\n"
     "Hint: hello.txt is there, but brimsel looked for hello.txt.binary: a name without "
     ".binary, .bin, .eeprom or .elf gets .binary added.\n"
     "Hint: to load it, give it a name the rule keeps: ln -s hello.txt hello.binary (or mv), "
     "then load hello.binary.\n"},
    // Found before the board is reset.
    {{"AFollowOnFileTheExtensionRuleRenamed"}, {}, Device::as_made, As::root,
     {"-p", "%P", "prog", "notes.txt"}, "",
     "Error: Unable to open file notes.txt.binary\n",
     "Error: Unable to open file notes.txt.binary\n"
     "Hint: notes.txt is there, but brimsel looked for notes.txt.binary: a name without "
     ".binary, .bin, .eeprom or .elf gets .binary added.\n"
     "Hint: to load it, give it a name the rule keeps: ln -s notes.txt notes.binary (or mv), "
     "then load notes.binary.\n"},
    // An ELF file is no image under any name: the hint proposes its image.
    {{"AnElfFileTheExtensionRuleRenamed"}, {"none"}, Device::as_made, As::root,
     {"-p", "/nonexistent/ttyUSB0", "firmware"}, "",
     "Error: Unable to open file firmware.binary\n",
     "Error: Unable to open file firmware.binary\n"
     "Hint: firmware is there, but brimsel looked for firmware.binary: a name without "
     ".binary, .bin, .eeprom or .elf gets .binary added.\n"
     "Hint: it is an ELF file: objcopy -O binary firmware firmware.binary makes its image.\n"},
    // A name that is nowhere, as typed or completed, gets no hint.
    {{"AFileThatIsNowhere"}, {"none"}, Device::as_made, As::root,
     {"-p", "/nonexistent/ttyUSB0", "nothing.txt"}, "",
     "Error: Unable to open file nothing.txt.binary\n",
     "Error: Unable to open file nothing.txt.binary\n"},
};

struct WhatWasTyped : Hints {};

TEST_P(WhatWasTyped, AtATerminalSaysHowItWasTaken)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hints, WhatWasTyped, testing::ValuesIn(typed), row_name);

} // namespace
