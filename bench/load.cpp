// The sample files, and one whole load timed against the board.
#include "bench/bench.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace bench {

// ---- fixtures ----
std::string fixtures;

void make_fixtures()
{
    fixtures = out_dir + "/files";
    fs::create_directories(fixtures);
    struct {
        std::vector<std::string> argv;
    } tools[] = {
        {{PROPIMAGE_PATH, "image", std::to_string(image_size), fixtures + "/image.binary"}},
        {{PROPIMAGE_PATH, "image", std::to_string(terminal_image_size),
          fixtures + "/small.binary"}},
        // Any bytes make a Propeller 2 image: its ROM checks only the sum
        // that the loader's check long completes.
        {{PROPIMAGE_PATH, "bare", std::to_string(p2_image_size), fixtures + "/p2.bin"}},
        {{PROPIMAGE_PATH, "bare", std::to_string(p2_largest_size), fixtures + "/p2-largest.bin"}},
        {{PROPIMAGE_PATH, "bare", std::to_string(p2_small_image_size), fixtures + "/p2-small.bin"}},
        // Layout 3: the read-write part moves up, the read-only part below it.
        {{PROPIMAGE_PATH, "program", std::to_string(program_size), fixtures + "/app.binary",
          "--layout", "3", "--rw-base", "0x5F0", "--rw-ends", "0x1FFF0", "--ro-base", "0x1F0",
          "--ro-ends", "0x5F0"}},
    };
    for (const auto &t : tools) {
        Spawn s;
        s.argv = t.argv;
        s.err = fixtures + "/propimage.err";
        pid_t pid = spawn(s);
        int status = -1;
        rusage usage;
        if (!reap(pid, now_ns() + INT64_C(10000000000), &status, &usage) || status != 0)
            die("propimage failed: %s", read_file(s.err).c_str());
    }
    // Text lines for the stream case, more than the window takes at 115200 Bd.
    std::string text;
    for (int i = 0; text.size() < static_cast<size_t>(92160 * (window_s + 4)); i++) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "stream line %06d: the quick brown fox jumps over the lazy dog 0123456789\r\n",
                      i);
        text += line;
    }
    std::ofstream(fixtures + "/stream.txt", std::ios::binary) << text;
}

// ---- one load ----
Result run_load(const Case &c, int attempt, const std::string &brimsel)
{
    Result r;
    r.c = &c;
    std::string dir = out_dir + "/" + c.name + (attempt > 0 ? "." + std::to_string(attempt) : "") +
                      (brimsel != BRIMSEL_PATH ? ".baseline" : "");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // No greeting: the board's program would talk after the host is done.
    std::vector<std::string> options = {"--greeting", ""};
    if (c.latency > 0)
        options.insert(options.end(), {"--latency", std::to_string(c.latency)});
    // With a listener the board prints its address instead of a device.
    std::vector<std::string> listen = listen_options(c);
    options.insert(options.end(), listen.begin(), listen.end());
    // The EEPROM's times, which the floor counts, are a Propeller 1's.
    if (c.fast)
        options.insert(options.end(), {"--propeller", "2", "--after-boot", "run"});
    else if (c.p2)
        options.insert(options.end(), {"--propeller", "2"});
    else
        options.insert(options.end(), {"--program-ms", std::to_string(program_ms), "--verify-ms",
                                       std::to_string(verify_ms)});
    Board board = start_board(dir, c.baud, options);
    Server server = serve_board(c, board, dir);

    int rom_rate = c.load_baud > 0 ? c.load_baud : c.baud;
    r.timeout_ms = timeout_for(c.p2 ? rom_rate : c.baud);
    // A Propeller 2's text that the pseudo-terminal holds whole needs no
    // more than the default: the board has it all soon after the write.
    if (c.p2 && static_cast<long long>(c.p2_bytes) * 3 / 2 < capacity)
        r.timeout_ms = built_in_settings.my_timeout;
    Spawn s;
    s.argv = {brimsel, "-p", server.address};
    // A Propeller 2's ROM stage runs at its own rate; -b stays as it is.
    if (c.p2)
        s.env = {c.auto_chip ? "BRIMSEL_CHIP=auto" : "BRIMSEL_CHIP=p2",
                 "BRIMSEL_LOAD_BAUD=" + std::to_string(rom_rate),
                 c.fast ? "BRIMSEL_P2_LOADER=fast" : "BRIMSEL_P2_LOADER=rom"};
    else if (c.baud > 0)
        s.argv.insert(s.argv.end(), {"-b", std::to_string(c.baud)});
    if (r.timeout_ms != built_in_settings.my_timeout)
        s.argv.insert(s.argv.end(), {"-t", std::to_string(r.timeout_ms)});
    if (c.eeprom)
        s.argv.push_back("-e");
    if (c.old_style)
        s.argv.push_back("-l");
    s.argv.push_back(fixtures + (!c.p2                                ? "/image.binary"
                                 : c.p2_bytes == p2_small_image_size ? "/p2-small.bin"
                                 : c.p2_bytes == p2_largest_size     ? "/p2-largest.bin"
                                                                      : "/p2.bin"));
    if (c.program)
        s.argv.push_back(fixtures + "/app.binary");
    s.out = dir + "/brimsel.out";
    s.err = dir + "/brimsel.err";

    int status = -1;
    rusage usage{};
    int64_t start = now_ns();
    pid_t pid = spawn(s);
    bool ended = reap(pid, start + INT64_C(300000000000), &status, &usage);
    int64_t stop = now_ns();
    if (!ended) {
        end_process(pid, SIGKILL);
        r.failure = "brimsel did not end";
    }
    end_server(server);
    std::vector<std::string> events = stop_board(board, r);

    r.wall_s = static_cast<double>(stop - start) / 1e9;
    r.user_s = seconds(usage.ru_utime);
    r.sys_s = seconds(usage.ru_stime);
    r.max_rss_kb = usage.ru_maxrss;
    compute_floor(r);
    if (r.failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        r.failure = "brimsel failed: " + read_file(s.err);
    else if (r.failure.empty() && c.fast &&
             !has_line(events, "p2 cog 0 starts cog 0 at $00000 (PTRB $00000)"))
        r.failure = "our loader did not start the image";
    else if (r.failure.empty() && c.p2 && !c.fast && !has_line(events, "p2 check ok 706F7250"))
        r.failure = "the board did not take the image";
    else if (r.failure.empty() && !c.p2 &&
             !has_line(events, c.eeprom ? "ack verify FE" : "ack image FE"))
        r.failure = "the board did not take the image";
    else if (r.failure.empty() && c.program && !has_line(events, "end 1"))
        r.failure = "the board did not take the program";
    else if (r.failure.empty() && r.bytes_in == 0)
        r.failure = "the board counted no bytes";
    r.ok = r.failure.empty();
    return r;
}

} // namespace bench
