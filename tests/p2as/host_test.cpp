// The host program as the build runs it: a source file in, the image and
// the listing out; an error names file and line, fails, and writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "support/process.h"

namespace {

// Runs the assembler as a separate process and judges it by what a caller can see: exit status,
// error output and the files left behind. Each test works in its own TempDir, writes a source
// there if it needs one, runs the program on it, then reads the outputs or uses exists to show
// that they were not made. Status 0 goes with written files, 1 with a source that is faulty or
// cannot be read, and 2 with bad arguments.
bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(P2asHost, WritesTheImageAndTheListing)
{
    TempDir dir;
    write_file(dir / "a.spin2", "DAT\n org 0\n mov $1D0, ##$12345678\n");
    RunResult r = run({P2AS_PATH, dir / "a.spin2", "-o", dir / "a.bin", "-l", dir / "a.lst"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The length 8 is given so the string does not depend on a terminating zero. The bytes are the
    // longs FF091A2B and F607A078, low byte first, while the listing below shows them as whole
    // longs.
    EXPECT_EQ(read_file(dir / "a.bin"), std::string("\x2B\x1A\x09\xFF\x78\xA0\x07\xF6", 8));
    EXPECT_NE(read_file(dir / "a.lst").find("FF091A2B F607A078"), std::string::npos);
}

TEST(P2asHost, AnErrorNamesFileAndLineAndWritesNothing)
{
    TempDir dir;
    std::string source = dir / "bad.spin2";
    write_file(source, "DAT\n nop\n mov $10, #512\n jmp #gone\n");
    RunResult r = run({P2AS_PATH, source, "-o", dir / "bad.bin", "-l", dir / "bad.lst"});
    EXPECT_EQ(r.status, 1);
    // Both errors are expected, in line order, each with the path exactly as it was passed on the
    // command line.
    EXPECT_EQ(r.err, source + ":3: immediate $200 does not fit in 9 bits: use ##\n" + source +
                         ":4: undefined symbol 'gone'\n");
    EXPECT_FALSE(exists(dir / "bad.bin"));
    EXPECT_FALSE(exists(dir / "bad.lst"));
}

TEST(P2asHost, BadArgumentsAndUnreadableSource)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string usage = "usage: p2as SOURCE -o OUT.bin [-l LISTING]\n";
    // The source x.spin2 is never written, so the '-q' row also shows that arguments are judged
    // before the source is opened: it gives status 2 and the usage, not a read error.
    const Case cases[] = {
        {{}, 2, usage},
        {{dir / "x.spin2"}, 2, usage},
        {{dir / "x.spin2", "-o", dir / "x.bin", "-q"}, 2, "p2as: unexpected argument '-q'\n" + usage},
        {{dir / "missing.spin2", "-o", dir / "x.bin"}, 1,
         "p2as: cannot read " + dir / "missing.spin2" + ": No such file or directory\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{P2AS_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    // One check after the loop covers every row, since the rows that name an output all name
    // x.bin.
    EXPECT_FALSE(exists(dir / "x.bin"));
}

} // namespace
