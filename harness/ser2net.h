#pragma once
// ser2net, the serial-to-network server, as the tests and the benchmark run
// it in front of boardsim on the loopback address.
#include <string>

// Where ser2net is installed; empty when it is not.
std::string ser2net_path();
// True once something listens on 127.0.0.1:port, read from the kernel's
// table, so that no probe connection opens the device behind the server.
bool listening_on_loopback(int port);
