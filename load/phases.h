#pragma once
// The phases of a run, in the order brimsel_main calls them. Each returns -1
// to go on, or the exit status with which the run ends.

int boot_sequence();
int follow_on_downloads();
