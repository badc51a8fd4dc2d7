// brimsel in front of the fake adapter driver that the environment chooses.
#include "load/load.h"
#include "tests/serial/fake_driver.h"

int main(int argc, char *argv[])
{
    fake_driver_from_environment();
    return brimsel_main(argc, argv);
}
