/*
 * Hands the command line to brimsel_main and returns its exit status.
 */
#include "load/load.h"

int main(int argc, char *argv[])
{
    return brimsel_main(argc, argv);
}
