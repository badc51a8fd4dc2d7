#pragma once
// Load control: the phases that main runs in turn.

// Runs a whole load as main does; returns the exit status.
[[nodiscard]] int brimsel_main(int argc, char *argv[]);
