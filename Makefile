# Thin front end over CMake. `make demo` loads the simulated board, `make check`
# runs every test in the 64-bit and the 32-bit build, `make bench` times loads
# against the wire-time floor (bench/results.md), `make install` installs
# (PREFIX, DESTDIR), `make uninstall` takes away what it wrote, and `make deb`
# makes a Debian package.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= 8
# More ctest options for the suites (make check asks for a JUnit file).
CTEST_FLAGS ?=
CMAKE ?= cmake
CPACK ?= cpack
BUILD ?= build
BUILD32 ?= build32
BUILDSAN ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
DESTDIR ?=
# The programs that the demo runs and that the install and the package hold.
PROGRAMS = brimsel boardsim propimage
# ON turns every compiler warning into an error, OFF back; `make check` (and
# so CI) builds with ON. Left unset, a tree keeps what it was configured with,
# so that `make build` after `make check` builds on in the same tree instead
# of configuring it afresh and compiling everything again.
WERROR ?=
werror_option = $(if $(WERROR),-DBRIMSEL_WERROR=$(WERROR))

.PHONY: all build build32 programs demo install uninstall deb bench check check64 check32 \
	checksan deps fuzz clean

all: build

deps:
	@scripts/install-deps

build:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(werror_option) >/dev/null
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# Configured once here: the build configures again by itself when a CMake file
# changes, and `sudo make install` after a build then writes nothing into it.
$(BUILD)/CMakeCache.txt:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Only the programs, without the test suite; the compiler's chatter is kept
# in a log that shows only when the build fails.
programs: $(BUILD)/CMakeCache.txt
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) >$(BUILD)/programs.log 2>&1 || \
	  { cat $(BUILD)/programs.log; exit 1; }

demo: programs
	@scripts/demo $(BUILD)

install: programs
	DESTDIR="$(DESTDIR)" scripts/install "$(CMAKE)" $(BUILD) "$(PREFIX)"

# Exactly what the last `make install` from $(BUILD) wrote: its files, then
# the folders it made that are empty again.
uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall $(BUILD)

# The package installs into /usr; it is left in $(BUILD).
deb: programs
	cd $(BUILD) && $(CPACK) -G DEB

# Not a test: it measures, prints a table and keeps it in bench/results.md.
# BASELINE=PATH runs another brimsel (an earlier build) beside this one on
# the rows that compare waits.
BASELINE ?=
bench: build
	$(BUILD)/bench/brimsel-bench --results bench/results.md --out bench/out \
	  $(if $(BASELINE),--baseline $(BASELINE))

# The three suites, each with its output in $(BUILD)/check-logs/SUITE.log,
# and a summary at the end (scripts/check).
check: deps
	@scripts/check "$(MAKE)" $(BUILD)/check-logs

check64: build
	ctest --test-dir $(BUILD) -j $(CTEST_JOBS) --output-on-failure $(CTEST_FLAGS)

# The 32-bit suite needs g++-multilib and lib32ncurses-dev. Without them it is
# skipped, unless BRIMSEL_REQUIRE_32=1 (as in CI) makes that a failure. On a
# kernel that runs no 32-bit programs it is built (with every warning an
# error, as the others) and not run.
check32:
	@scripts/have-m32; have=$$?; \
	if [ $$have -ne 1 ]; then \
	  $(CMAKE) -S . -B $(BUILD32) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(werror_option) \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-i386.cmake >/dev/null && \
	  $(CMAKE) --build $(BUILD32) -j $(JOBS) || exit 1; \
	  if [ $$have -eq 0 ]; then \
	    ctest --test-dir $(BUILD32) -j $(CTEST_JOBS) --output-on-failure $(CTEST_FLAGS); \
	  else \
	    echo "check32: built, not run - this kernel runs no 32-bit programs (no IA32 emulation)"; \
	  fi; \
	elif [ "$${BRIMSEL_REQUIRE_32:-0}" = 1 ]; then \
	  echo "check32: no 32-bit toolchain (g++-multilib, lib32ncurses-dev) - failing"; exit 1; \
	else \
	  echo "check32: skipped - no 32-bit toolchain (g++-multilib, lib32ncurses-dev)"; \
	fi

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer:
# any report fails the test that caused it.
checksan:
	$(CMAKE) -S . -B $(BUILDSAN) -DCMAKE_BUILD_TYPE=Debug -DBRIMSEL_SANITIZE=ON \
	  $(werror_option) >/dev/null
	$(CMAKE) --build $(BUILDSAN) -j $(JOBS)
	ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILDSAN) -j $(CTEST_JOBS) --output-on-failure $(CTEST_FLAGS)

# The fuzz targets in a separate clang build with libFuzzer and the sanitizers,
# each run for FUZZ_SECONDS; any crash fails. Needs clang and
# libclang-rt-14-dev (BRIMSEL_WITH_FUZZ=1 make deps installs them).
fuzz:
	@tests/fuzz/have-libfuzzer || { \
	  echo "fuzz: clang with libFuzzer is missing (clang, libclang-rt-14-dev)"; exit 1; }
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBRIMSEL_FUZZ=ON -DBRIMSEL_TESTS=OFF $(werror_option) >/dev/null
	$(CMAKE) --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run $(BUILD_FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD32) $(BUILDSAN) $(BUILD_FUZZ)
