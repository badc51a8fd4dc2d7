/*
 * Makes a failed bind a test failure, and finds a free port by binding without listening, noting
 * the number and closing the socket.
 */
#include "support/loopback.h"
#include "harness/loopback.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <gtest/gtest.h>

int loopback_socket(int backlog, int *port)
{
    int fd = bind_loopback(backlog, port);
    if (fd < 0)
        ADD_FAILURE() << "cannot bind to 127.0.0.1: " << std::strerror(errno);
    return fd;
}

int free_loopback_port()
{
    int port = 0;
    int fd = loopback_socket(-1, &port);
    if (fd >= 0)
        close(fd);
    return port;
}
