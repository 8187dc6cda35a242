# Quick start: `make run` (tool against the simulated module) and `make test` (every test).
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# ccache, when installed, makes rebuilds in fresh trees and worktrees cheap.
ifneq ($(shell command -v ccache 2>/dev/null),)
CMAKE_GEN  += -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
# Lets ccache reuse results of sources compiled with the precompiled Qt headers (QX71_PCH).
export CCACHE_SLOPPINESS ?= pch_defines,time_macros
endif
# The project picks the compiler here, so warnings are errors (a plain CMake configure keeps them
# warnings).
CMAKE_GEN  += -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
export QT_QPA_PLATFORM ?= offscreen
BUILD_FUZZ  ?= build-fuzz
BUILD_WIN   ?= build-windows
BUILD_BENCH ?= build-bench
# Seconds each fuzzer runs: 60 for `make fuzz-smoke` (run by CI), 600 for `make fuzz`.
FUZZ_SECONDS ?=
FUZZ_HARNESSES := fuzz_hex_text fuzz_reply_path fuzz_sim_request fuzz_ctl_args fuzz_link_reply \
                  fuzz_profile fuzz_watch_log fuzz_audit_line fuzz_inputs \
                  fuzz_loop_reading fuzz_window_settings fuzz_record_import \
                  fuzz_spool

.PHONY: all deps build test test-sanitize run tool-and-sim clean format format-check

all: build

deps:
	@scripts/deps.sh
# Packages only some targets need (groups in scripts/packages.txt).
.PHONY: deps-windows deps-package deps-bench deps-fuzz deps-format
deps-windows deps-package deps-bench deps-fuzz deps-format: deps-%:
	@scripts/deps.sh $*

# Configured again when this file changes, so existing build trees take up new settings.
# A unity build: each library and program of the product compiles as one source, which halves
# the compiling `make run` waits for on a fresh clone (the tests still compile file by file).
# Optimised, with the debugging information a backtrace needs (functions and lines, -g1): the
# full information made compiling a third slower. For a debugger that shows variables, use the
# Debug build of `make test-sanitize` or configure one of your own.
$(BUILD)/build.ninja: Makefile | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
	@touch $@

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every test; the fuzzers are not tests a newcomer waits for: CI runs `make fuzz-smoke` after this.
# The real-time suites run while the rest compiles (scripts/make-test.sh says how).
test: deps $(BUILD)/build.ninja
	scripts/make-test.sh $(BUILD) $(JOBS)

# Unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
$(BUILD_SAN)/build.ninja: Makefile | deps
	cmake -S . -B $(BUILD_SAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQX71_SANITIZE=ON
	@touch $@

test-sanitize: deps $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS) -L 'unit|gui'

# Builds only what it runs: the tool and the simulator. The tool shows its window on the display,
# not on the tests' offscreen platform (unless the caller's environment names a platform).
run: tool-and-sim
	@$(if $(filter environment,$(origin QT_QPA_PLATFORM)),,env -u QT_QPA_PLATFORM) \
		scripts/run.sh $(BUILD)

tool-and-sim: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target qx71tool qx71sim

format: deps-format
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails when a tracked C++ file is not formatted as .clang-format says; changes nothing.
format-check: deps-format
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_WIN) $(BUILD_FUZZ) $(BUILD_BENCH)

# The Debian package of the RelWithDebInfo build (stripped), made by CPack in $(BUILD)/;
# package-check validates its desktop entry and AppStream metainfo and runs lintian on it.
.PHONY: package package-check
package: build deps-package
	cd $(BUILD) && cpack -G DEB

package-check: package
	desktop-file-validate packaging/com.lumeran.qx71tool.desktop
	appstreamcli validate --no-net --explain packaging/com.lumeran.qx71tool.metainfo.xml
	lintian --fail-on error --info $(BUILD)/qx71tool_*.deb

# The core without Qt (codec, platform interfaces and virtual time, serial port object, commands,
# detection, the simulator's module model) and its unit tests, cross-built for 64-bit Windows with
# mingw-w64 and run under wine. GoogleTest is built from Debian's source package in the same tree.
.PHONY: test-windows-core
$(BUILD_WIN)/build.ninja: Makefile cmake/mingw-w64-x86_64.cmake | deps deps-windows
	cmake -S . -B $(BUILD_WIN) $(CMAKE_GEN) --toolchain cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DQX71_QT=OFF -DQX71_GTEST_SOURCE_DIR=/usr/src/googletest
	@touch $@

test-windows-core: deps deps-windows $(BUILD_WIN)/build.ninja
	cmake --build $(BUILD_WIN) -j $(JOBS)
	scripts/test-windows-core.sh $(BUILD_WIN) $(JOBS)

# qx71ctl.exe from the same cross build, linked statically so that it runs on a bare Windows, and
# $(BUILD_WIN)/qx71ctl-VERSION-win64.zip with it, the README's command-line part and the licence.
.PHONY: windows-ctl test-windows-ctl
windows-ctl: deps deps-windows $(BUILD_WIN)/build.ninja
	cmake --build $(BUILD_WIN) -j $(JOBS) --target qx71ctl_zip
	@ls $(BUILD_WIN)/qx71ctl-*-win64.zip

# qx71ctl.exe under wine against the Linux simulator on a pseudo-terminal, reached as a COM port
# of a scratch wine prefix.
test-windows-ctl: windows-ctl $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target qx71sim
	scripts/test-windows-ctl.sh $(BUILD_WIN) $(BUILD)

# Fuzzers: clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, in a build of
# their own that compiles only the harnesses and the core they reach (no Qt). Each run starts from
# a scratch copy of fuzz/corpus/<harness>; a crash fails the target and leaves the input in
# $(BUILD_FUZZ)/fuzz-artifacts/.
.PHONY: fuzz-build fuzz-smoke fuzz bench

$(BUILD_FUZZ)/build.ninja: Makefile | deps deps-fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX71_FUZZ=ON
	@touch $@

fuzz-build: deps deps-fuzz $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target $(FUZZ_HARNESSES)

fuzz-smoke: fuzz-build
	fuzz/run.sh $(BUILD_FUZZ) $(or $(FUZZ_SECONDS),60) $(JOBS) $(FUZZ_HARNESSES)

fuzz: fuzz-build fuzz-hostile-line
	fuzz/run.sh $(BUILD_FUZZ) $(or $(FUZZ_SECONDS),600) $(JOBS) $(FUZZ_HARNESSES)

# qx71ctl's commands against the seeded hostile line: `make test` runs seeds 1 to 8 000 (about 10 s),
# this HOSTILE_SEEDS others from a base the clock gives, so that no two runs repeat each other; it
# prints the range it ran (QX71_HOSTILE_BASE=N runs that range again).
.PHONY: fuzz-hostile-line
HOSTILE_SEEDS ?= 100000
fuzz-hostile-line: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ctl_hostile_line_test
	QX71_HOSTILE_BASE=$${QX71_HOSTILE_BASE:-$$(( $$(date +%s%N) % 4294967296 ))} \
		QX71_HOSTILE_SEEDS=$(HOSTILE_SEEDS) $(BUILD)/tests/ctl/ctl_hostile_line_test

# Benchmarks (Google Benchmark, then the records store under load), Release build; not part of
# `make test`.
$(BUILD_BENCH)/build.ninja: Makefile | deps deps-bench
	cmake -S . -B $(BUILD_BENCH) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQX71_BENCH=ON
	@touch $@

bench: deps deps-bench $(BUILD_BENCH)/build.ninja $(BUILD)/build.ninja
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target qx71_bench qx71_store_load
	$(BUILD_BENCH)/bench/qx71_bench --benchmark_out=$(BUILD_BENCH)/bench.json \
		--benchmark_out_format=json >$(BUILD_BENCH)/bench.txt 2>&1 \
		|| { cat $(BUILD_BENCH)/bench.txt; exit 1; }
	$(BUILD_BENCH)/bench/qx71_store_load >>$(BUILD_BENCH)/bench.txt 2>&1 \
		|| { cat $(BUILD_BENCH)/bench.txt; exit 1; }
	@cat $(BUILD_BENCH)/bench.txt
	cmake --build $(BUILD) -j $(JOBS) --target qx71ctl qx71sim
	scripts/bench-ctl.sh $(BUILD)

# The real program on a private virtual display against the simulated module; neither is part of
# `make test` (see docs/performance.md). Both build only the tool and the simulator.
SOAK_MINUTES ?= 10
.PHONY: perf-tool soak

perf-tool: tool-and-sim
	scripts/perf-tool.sh $(BUILD)

soak: tool-and-sim
	SOAK_MINUTES=$(SOAK_MINUTES) scripts/soak.sh $(BUILD)
