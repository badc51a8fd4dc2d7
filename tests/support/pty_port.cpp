/*
 * Points the serial layer's test_port entry at a given path and opens it there.
 */
#include "support/pty_port.h"

#include <stdexcept>

#include "serial/rs232.h"

NamedPort::NamedPort(const std::string &path)
{
    // Success is the index plus one, so 22 for test_port 21.
    if (SetComportName(path.c_str(), 0) != test_port + 1)
        throw std::runtime_error("the port table refused " + path);
}

NamedPort::~NamedPort()
{
    // The port is closed before its name is reset.
    CloseComport(test_port);
    ResetComportNames();
}

PtyPort::PtyPort(int timeout_ms)
{
    if (open_port(timeout_ms) != 0)
        throw std::runtime_error("cannot open the pseudo-terminal " + pty.path + " as a port");
}

int PtyPort::open_port(int timeout_ms) const
{
    return OpenComport(test_port, 115200, timeout_ms, 1);
}
