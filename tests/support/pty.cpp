/*
 * Opens the master of a pseudo-terminal, puts its line into raw mode through a briefly opened
 * slave, and passes bytes over the master until it is hung up. After hang_up the reads return
 * nothing and write does nothing. same_settings stands apart and compares two termios values field
 * by field.
 */
#include "support/pty.h"

#include <cerrno>
#include <cstdlib>
#include <ios>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "support/wait.h"

Pty::Pty()
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    path = ptsname(master);
    // Raw line on the slave side, so that nothing is echoed or translated
    // before the code under test sets its own mode.
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        close(slave);
    }
}

Pty::~Pty()
{
    hang_up();
}

void Pty::hang_up()
{
    if (master >= 0)
        close(master);
    // The -1 marks the master as closed, so the destructor does not close the number again after
    // an explicit hang_up.
    master = -1;
}

std::vector<unsigned char> Pty::read_all(int quiet_ms)
{
    return master >= 0 ? read_until_quiet(master, quiet_ms) : std::vector<unsigned char>{};
}

std::vector<unsigned char> Pty::read_n(size_t n, int timeout_ms)
{
    return master >= 0 ? read_bytes(master, n, timeout_ms) : std::vector<unsigned char>{};
}

void Pty::write(const std::vector<unsigned char> &bytes)
{
    size_t done = 0;
    // Goes on after a partial write and retries one that a signal interrupted; other failures
    // throw.
    while (master >= 0 && done < bytes.size()) {
        ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to pseudo-terminal failed");
        done += static_cast<size_t>(n);
    }
}

testing::AssertionResult same_settings(const termios &now, const termios &before)
{
    std::ostringstream differ;
    differ << std::hex;
    // Collects each difference instead of stopping at the first: c_lflag now 5 and before 0 adds "
    // c_lflag 0x5 (was 0x0)".
    auto compare = [&](const char *field, unsigned long a, unsigned long b) {
        if (a != b)
            differ << " " << field << " 0x" << a << " (was 0x" << b << ")";
    };
    compare("c_iflag", now.c_iflag, before.c_iflag);
    compare("c_oflag", now.c_oflag, before.c_oflag);
    compare("c_cflag", now.c_cflag, before.c_cflag);
    compare("c_lflag", now.c_lflag, before.c_lflag);
    for (size_t i = 0; i < NCCS; i++) {
        std::string field = "c_cc[" + std::to_string(i) + "]";
        // Widened to unsigned long by the call, the control characters print as numbers and not as
        // raw characters.
        compare(field.c_str(), now.c_cc[i], before.c_cc[i]);
    }
    compare("input speed", cfgetispeed(&now), cfgetispeed(&before));
    compare("output speed", cfgetospeed(&now), cfgetospeed(&before));
    if (differ.str().empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the settings differ:" << differ.str();
}
