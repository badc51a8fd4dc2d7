#pragma once
// The ports as the command line names them.

// The path of a port table entry as the command line leaves the table: the
// name -p or -s gave the entry's slot, else the table's own path (null, after
// "illegal comport number", for an index outside it). Its messages name the
// entries by these paths.
[[nodiscard]] const char *decoded_port_path(int index);
// The entry as messages name it (ShortPathName of that path).
[[nodiscard]] const char *shown_port(int index);
