#pragma once
// How a transfer tells its progress to whoever shows it. The protocols call
// through this; load/ connects it to the progress line (common/progress.h),
// which shows it at a terminal and nowhere else. A Progress made with no
// values shows nothing.

struct Progress {
    // The image: bytes sent of the total.
    void (*bytes)(long long sent, long long total) = [](long long, long long) {};
    // A program file: pages done of all (-1: not known), bytes done of the
    // file's size (-1: not known).
    void (*pages)(long long pages, long long all_pages, long long bytes, long long size) =
        [](long long, long long, long long, long long) {};
    // What the transfer waits for now, a constant text ("programming EEPROM").
    void (*stage)(const char *stage) = [](const char *) {};
    // Time passes in a wait: a clock on show moves on.
    void (*tick)() = [] {};
    // The file turned out to have another name (the one that was opened).
    void (*renamed)(const char *name) = [](const char *) {};
    // True while the progress is on show: the -v dots are left out then.
    bool (*shown)() = [] { return false; };
};
