// LoadPropellerFile and the extension rule on real files, FIFOs and devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot/propeller.h"
#include "chip.h"
#include "common/file_name.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/text.h"

namespace {


// Runs in a fresh working directory with LCCDIR unset.
struct ImageFile : testing::Test {
    TempDir dir;
    // Kept because the working directory and the environment belong to the whole process, so a
    // test that left them changed would affect the tests that run after it.
    std::string old_cwd;
    std::string old_lccdir;
    bool had_lccdir = false;
    int verbose = 0; // what the loader is told

    // Saves the directory and LCCDIR before changing either. A failed ASSERT here ends the set-up,
    // and GoogleTest then skips the test body but still runs TearDown.
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        if (const char *v = std::getenv("LCCDIR")) {
            had_lccdir = true;
            old_lccdir = v;
        }
        // Must follow the save above, since the pointer getenv returns may not outlive a change to
        // the environment.
        unsetenv("LCCDIR");
    }
    void TearDown() override
    {
        // EXPECT rather than ASSERT, so that LCCDIR is put back even if the directory cannot be.
        // TearDown runs before the members are destroyed, so the process has left the temporary
        // folder by the time dir goes away.
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        // The flag separates a variable that was unset from one that was set but empty; old_lccdir
        // is an empty string in both cases.
        if (had_lccdir)
            setenv("LCCDIR", old_lccdir.c_str(), 1);
        else
            unsetenv("LCCDIR");
    }

    // Writes a file together with the folders above it. A relative path is placed under the test's
    // folder, an absolute one is used as it stands.
    void make(const std::string &path, const std::string &data)
    {
        std::string full = path[0] == '/' ? path : dir / path;
        // The search starts at 1 to pass over the leading slash. For /t/a/f it makes /t and then
        // /t/a, and leaves f to write_file. Results are ignored because the upper folders usually
        // exist already and mkdir then just fails.
        for (size_t at = full.find('/', 1); at != std::string::npos; at = full.find('/', at + 1))
            mkdir(full.substr(0, at).c_str(), 0755);
        write_file(full, data);
    }

    // Loads and gives the result, with stderr and the files asked for.
    int load(const std::string &name, std::string *err = nullptr,
             std::vector<std::string> *opened = nullptr)
    {
        start_recording(-1);
        testing::internal::CaptureStderr();
        std::optional<FirstImage> image = LoadPropellerFile(name.c_str(), Report{verbose});
        int result = image ? static_cast<int>(image->size) : 0;
        last = image ? image->bytes : std::vector<unsigned char>{};
        stop_recording(); // the capture reads its own file
        std::string text = testing::internal::GetCapturedStderr();
        if (err)
            *err = text;
        if (opened) {
            opened->clear();
            for (const Call &c : recorded_calls()) {
                if (c.kind == Call::fopen)
                    opened->push_back(c.path);
            }
        }
        return result;
    }

    // The bytes of the image the last load gave (none after a failure).
    std::string loaded(int size)
    {
        EXPECT_GE(last.size(), static_cast<size_t>(size));
        return std::string(last.begin(), last.begin() + std::min(last.size(), static_cast<size_t>(size)));
    }
    std::vector<unsigned char> last;
};

} // namespace

namespace {

struct Completion : NamedRow {
    std::string file, completed;
};

const Completion completions[] = {
    {{"Bare"}, "prog", "prog.binary"},
    {{"Binary"}, "prog.binary", "prog.binary"},
    {{"Bin"}, "prog.bin", "prog.bin"},
    {{"Eeprom"}, "prog.eeprom", "prog.eeprom"},
    {{"Elf"}, "prog.elf", "prog.elf"},
    {{"CaseMatters"}, "prog.BIN", "prog.BIN.binary"},
    {{"AnywhereInTheName"}, "my.binaries/prog", "my.binaries/prog"},
    {{"NotOnlyAtTheEnd"}, "old.eeprom.bak", "old.eeprom.bak"},
    {{"APartOfOne"}, "prog.bi", "prog.bi.binary"},
    {{"Empty"}, "", ".binary"},
    {{"LongestCompleted"}, std::string(993, 'a'), std::string(993, 'a') + ".binary"},
    {{"LongestKept"}, std::string(996, 'a') + ".bin", std::string(996, 'a') + ".bin"},
};

struct ExtensionRule : testing::TestWithParam<Completion> {};

struct TooLong : NamedRow {
    std::string file;
};

// The first two rows are one character past the longest that fit: 994 + 7 and 997 + 4 both make
// 1001.
const TooLong too_long[] = {
    {{"OneTooManyToComplete"}, std::string(994, 'a')},
    {{"OneTooManyToKeep"}, std::string(997, 'a') + ".bin"},
    {{"FarTooLong"}, std::string(5000, 'b')},
};

struct ExtensionRuleRefuses : testing::TestWithParam<TooLong> {};

} // namespace

TEST_P(ExtensionRule, AppendsBinaryUnlessAKnownExtensionIsAnywhere)
{
    // Room for 1000 characters and the terminating zero, the limit that the longest rows are built
    // around.
    char out[1001];
    EXPECT_TRUE(complete_file_name(out, GetParam().file.c_str()));
    EXPECT_EQ(std::string(out), GetParam().completed);
}

// GoogleTest needs the names that row_name gives to be unique within the suite and made of
// letters, digits and underscores, so a new row needs such a name.
INSTANTIATE_TEST_SUITE_P(Names, ExtensionRule, testing::ValuesIn(completions), row_name);

TEST_P(ExtensionRuleRefuses, ANameThatWouldNotFit)
{
    char out[1001];
    EXPECT_FALSE(complete_file_name(out, GetParam().file.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Names, ExtensionRuleRefuses, testing::ValuesIn(too_long), row_name);

namespace {

struct Opened : NamedRow {
    const char *file, *content;
};

const Opened opened_files[] = {
    {{"Bare"}, "prog", "PBIN"},
    {{"Binary"}, "prog.binary", "PBIN"},
    {{"CaseMatters"}, "prog.BIN", "BIN!"},
    {{"AnywhereInTheName"}, "my.binaries/prog", "dirs"},
    {{"Eeprom"}, "prog.eeprom", "EEPR"},
};

// ImageFile already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
struct CompletedName : ImageFile, testing::WithParamInterface<Opened> {};

} // namespace

TEST_P(CompletedName, IsTheFileOpened)
{
    // All the files exist for every row, so the content tells which one was opened. The plain prog
    // holds "bare", which no row expects: asking for prog must give prog.binary.
    make("prog.binary", "PBIN");
    make("prog", "bare");
    make("prog.BIN.binary", "BIN!");
    make("my.binaries/prog", "dirs");
    make("prog.eeprom", "EEPR");
    std::string err;
    ASSERT_EQ(load(GetParam().file, &err), 4);
    EXPECT_EQ(loaded(4), GetParam().content);
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Names, CompletedName, testing::ValuesIn(opened_files), row_name);

namespace {

struct Fallback : NamedRow {
    const char *lccdir; // null: unset; %T: the toolchain
    std::string file;   // %D: the test's folder
    std::string fallback;
    const char *content; // null: not there
};

// The first two rows expect nothing at the default folder, so they need a machine without that
// prog.binary. In the absolute row %D brings its own slash, which leaves a double slash in the
// expected path; the system opens it like a single one, but the recorded string must match
// exactly.
const Fallback fallbacks[] = {
    {{"Unset"}, nullptr, "prog", "/usr/local/lib/orvanta/bin/prog.binary", nullptr},
    {{"Empty"}, "", "prog", "/usr/local/lib/orvanta/bin/prog.binary", nullptr},
    {{"Found"}, "%T", "prog", "%T/bin/prog.binary", "TC01"},
    {{"FoundInASubfolder"}, "%T", "sub/prog", "%T/bin/sub/prog.binary", "TC02"},
    {{"AnAbsoluteNameAppended"}, "%T", "%D/abs/prog", "%T/bin/%D/abs/prog.binary", "TC03"},
    {{"NotThere"}, "%T", "other", "%T/bin/other.binary", nullptr},
};

struct ToolchainFallback : ImageFile, testing::WithParamInterface<Fallback> {};

} // namespace

TEST_P(ToolchainFallback, LooksInItsBinDirectory)
{
    const Fallback &c = GetParam();
    const std::string tc = dir / "opt/tc";
    const std::map<std::string, std::string> names{{"%T", tc}, {"%D", dir.path}};
    make(tc + "/bin/prog.binary", "TC01");
    make(tc + "/bin/sub/prog.binary", "TC02");
    make(tc + "/bin" + dir.path + "/abs/prog.binary", "TC03");
    // Unset and empty are set up separately, and the table expects both to lead to the same
    // default folder.
    if (c.lccdir)
        setenv("LCCDIR", fill(c.lccdir, names).c_str(), 1);
    else
        unsetenv("LCCDIR");
    std::string name = fill(c.file, names);
    std::string err;
    std::vector<std::string> opened;
    int result = load(name, &err, &opened);
    char completed[1001];
    ASSERT_TRUE(complete_file_name(completed, name.c_str()));
    // Checks the order as well as the paths: the local name first, then the toolchain's. No local
    // file is made, so the first open fails in each row.
    EXPECT_EQ(opened, (std::vector<std::string>{completed, fill(c.fallback, names)}));
    if (c.content) {
        EXPECT_EQ(result, 4);
        EXPECT_EQ(loaded(4), c.content);
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(result, 0);
        // The final error names the completed local file, not the path in the bin directory that
        // was tried last.
        EXPECT_EQ(err, std::string("Error: Unable to open file ") + completed + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Lccdir, ToolchainFallback, testing::ValuesIn(fallbacks), row_name);

// A local file wins; the bin directory is not looked at.
TEST_F(ImageFile, ALocalFileWinsOverTheToolchains)
{
    const std::string tc = dir / "opt/tc";
    make(tc + "/bin/prog.binary", "TC01");
    setenv("LCCDIR", tc.c_str(), 1);
    make("prog.binary", "HERE");
    std::vector<std::string> opened;
    EXPECT_EQ(load("prog", nullptr, &opened), 4);
    EXPECT_EQ(loaded(4), "HERE");
    EXPECT_EQ(opened, std::vector<std::string>{"prog.binary"});
}

TEST_F(ImageFile, BinDirectoryPathThatWouldNotFitIsNotOpened)
{
    // The folder name, its slash and /bin/prog.binary come to 990 + 1 + 16 = 1007 characters even
    // before dir.path is added, over the 1000 that a completed name may have.
    setenv("LCCDIR", (dir.path + "/" + std::string(990, 'd')).c_str(), 1);
    std::string err;
    std::vector<std::string> opened;
    EXPECT_EQ(load("prog", &err, &opened), 0);
    EXPECT_EQ(opened, std::vector<std::string>{"prog.binary"});
    EXPECT_EQ(err, "Error: Unable to open file prog.binary\n");
}

namespace {

struct SizeCase : NamedRow {
    size_t size;
    int result;
    const char *message;
};

const char too_large[] =
    "Error: prog is larger than 32768 bytes - this is too large to load as the first file\n";

// 32769 is no multiple of 4 either, yet its row expects the size message, so the limit is judged
// before the remainder. 32766 is within the limit and leaves 2, so it gets the other message.
const SizeCase size_cases[] = {
    {{"Empty"}, 0, 0, "Error: prog is an empty file\n"},
    {{"OneLong"}, 4, 4, ""},
    {{"Largest"}, 32768, 32768, ""},
    {{"OneByteTooMany"}, 32769, 0, too_large},
    {{"FarTooLarge"}, 100000, 0, too_large},
    {{"SixBytes"}, 6, 0, "Error: prog length (6) is not a multiple of 4, - check it is a Propeller binary\n"},
    {{"OneByte"}, 1, 0, "Error: prog length (1) is not a multiple of 4, - check it is a Propeller binary\n"},
    {{"TwoShortOfTheLargest"}, 32766, 0,
     "Error: prog length (32766) is not a multiple of 4, - check it is a Propeller binary\n"},
};

struct ImageSize : ImageFile, testing::WithParamInterface<SizeCase> {};

} // namespace

TEST_P(ImageSize, IsCheckedAndTheFileClosed)
{
    const SizeCase &c = GetParam();
    // Taken before the load and compared at the end, so a file left open on a success or an error
    // path shows up as a higher count.
    int descriptors = open_descriptor_count();
    std::string data(c.size, '\0');
    // The pattern starts 5, 18, 31 and repeats only after 256 bytes, so bytes that are lost or
    // shifted by less than that make the comparison fail.
    for (size_t i = 0; i < c.size; i++)
        data[i] = static_cast<char>(i * 13 + 5);
    make("prog.binary", data);
    std::string err;
    EXPECT_EQ(load("prog", &err), c.result);
    EXPECT_EQ(err, c.message);
    if (c.result > 0) {
        EXPECT_EQ(loaded(c.result), data);
    }
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageSize, testing::ValuesIn(size_cases), row_name);

TEST_F(ImageFile, ReadErrorIsNeitherAnImageNorAnEmptyFile)
{
    // On Linux a folder can be opened for reading but not read, which gets the loader past the
    // open and into a read error.
    ASSERT_EQ(mkdir((dir / "folder.binary").c_str(), 0755), 0);
    int descriptors = open_descriptor_count();
    std::string err;
    EXPECT_EQ(load("folder", &err), 0);
    EXPECT_EQ(err, "Error: Unable to read file folder\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(ImageFile, EndlessDeviceIsTooLarge)
{
    // The device never reports an end, so the loader can only finish by giving up once it has read
    // past the limit.
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero.bin").c_str()), 0);
    std::string err;
    EXPECT_EQ(load("zero.bin", &err), 0);
    EXPECT_EQ(err, "Error: zero.bin is larger than 32768 bytes - this is too large to load as "
                   "the first file\n");
}

TEST_F(ImageFile, FifoLoadsWhatItsWriterSends)
{
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so the writer needs a thread of its own while
    // load() opens the other end.
    std::thread writer([&] {
        int fd = open((dir / "pipe.bin").c_str(), O_WRONLY);
        if (fd < 0)
            return;
        // Two writes: the reader must not stop at the first.
        (void)!::write(fd, "ABCD", 4);
        // The pause makes it likely that the first four bytes are read on their own, before the
        // rest arrives.
        usleep(50000);
        (void)!::write(fd, "EFGH", 4);
        // The reader sees the end of the file only once the writing end is closed.
        close(fd);
    });
    std::string err;
    int result = load("pipe.bin", &err);
    writer.join();
    EXPECT_EQ(result, 8);
    EXPECT_EQ(loaded(8), "ABCDEFGH");
    EXPECT_EQ(err, "");
}

TEST_F(ImageFile, NameTooLongIsRefusedNotCutShort)
{
    // 994 characters in folders short enough to exist, and the file that the
    // name cut short to 1000 characters would open.
    std::string name;
    // Four folders of 200 characters with their slashes give 804, and 190 more make 994. With
    // .binary that is 1001, one too many, while .binar brings it to exactly 1000.
    for (int i = 0; i < 4; i++)
        name += std::string(200, 'p') + "/";
    name += std::string(190, 'p');
    ASSERT_EQ(name.size(), 994u);
    make(name + ".binar", "CUT!");
    // Proves that the decoy exists and can be opened; without it the test could pass merely
    // because the shortened name led nowhere.
    ASSERT_EQ(read_file(dir / name + ".binar"), "CUT!");
    std::string err;
    std::vector<std::string> opened;
    // Verbose, to show that the refusal comes before the first step message: the expected text has
    // no "Loading" line.
    verbose = 1;
    EXPECT_EQ(load(name, &err, &opened), 0);
    EXPECT_EQ(err, "Error: file name too long: " + name + "\n");
    EXPECT_TRUE(opened.empty());
}

namespace {

// %T: the toolchain's folder that LCCDIR names.
struct StepCase : NamedRow {
    int verbose;
    bool local, in_bin;
    const char *messages;
    bool lccdir = true; // else LCCDIR is empty, and the default folder is tried
};

// A file found in the toolchain's folder still leaves the "Unable to open local file" line in
// verbose mode. Quiet mode prints nothing on success, and only the last error when both places
// fail.
const StepCase step_cases[] = {
    {{"VerboseLocal"}, 1, true, false, "Loading Propeller binary prog.binary\n"},
    {{"VerboseInTheToolchain"}, 1, false, true,
     "Loading Propeller binary prog.binary\n"
     "Error: Unable to open local file prog.binary\n - trying bin directory %T/bin\n"},
    {{"VerboseNowhere"}, 1, false, false,
     "Loading Propeller binary prog.binary\n"
     "Error: Unable to open local file prog.binary\n - trying bin directory %T/bin\n"
     "Error: Unable to open file prog.binary\n"},
    {{"VerboseNowhereWithoutLccdir"}, 1, false, false,
     "Loading Propeller binary prog.binary\n"
     "Error: Unable to open local file prog.binary\n"
     " - trying bin directory /usr/local/lib/orvanta/bin\n"
     "Error: Unable to open file prog.binary\n",
     false},
    {{"QuietInTheToolchain"}, 0, false, true, ""},
    {{"QuietNowhere"}, 0, false, false, "Error: Unable to open file prog.binary\n"},
};

struct Verbose : ImageFile, testing::WithParamInterface<StepCase> {};

} // namespace

TEST_P(Verbose, TellsEachStep)
{
    const StepCase &c = GetParam();
    // The temporary string lives until the end of the whole call, so its c_str() is still valid
    // while setenv copies it.
    setenv("LCCDIR", c.lccdir ? (dir / "tc").c_str() : "", 1);
    verbose = c.verbose;
    if (c.local)
        make("prog.binary", "LOCL");
    if (c.in_bin)
        make("tc/bin/prog.binary", "BIN_");
    std::string err;
    // Groups as (local or in_bin) ? 4 : 0; both contents are four bytes long.
    EXPECT_EQ(load("prog", &err), c.local || c.in_bin ? 4 : 0);
    EXPECT_EQ(err, fill(c.messages, {{"%T", dir / "tc"}}));
}

INSTANTIATE_TEST_SUITE_P(Steps, Verbose, testing::ValuesIn(step_cases), row_name);
