#include "terminal/terminal.h"
int interactive_terminal() { return 0; }
