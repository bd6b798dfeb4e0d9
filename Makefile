# Entry points for people and CI.  `make test` builds and runs every test;
# `make demo` runs the library on a generated image.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_FLAGS ?=

# Debian packages needed to build and test.
DEB_PACKAGES = cmake make g++ pkg-config libgtest-dev libgmock-dev libpng-dev libtiff-dev libcli11-dev libsodium-dev help2man libfprint-2-dev libglib2.0-dev strace
DEB_PACKAGES_EXTRA = clang libclang-rt-14-dev libbenchmark-dev

.PHONY: all deps deps-extra build test test-sanitize test-card test-card-core demo clean install package wasm test-wasm test-web

all: build

deps:
	@./scripts/ensure-packages $(DEB_PACKAGES)

deps-extra: deps
	@./scripts/ensure-packages $(DEB_PACKAGES_EXTRA)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# The virtual card over the real PC/SC stack (pcscd + vpcd); installs them
# as root, skips with a message otherwise.
test-card: deps
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" ./card/tests/end-to-end $(BUILD)

# The card core cross-compiled for a Cortex-M0+ and run in the emulator on
# the equality test's pairs, with its code, stack and instruction budgets;
# installs packaging/platforms/card-core.packages, skips with a message
# when it cannot.
test-card-core: deps
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" ./card/core/firmware/test-card-core $(BUILD)

# `make install PREFIX=/opt/qvmoc` (default /usr/local): header, libraries,
# CMake and pkg-config files, the tool, its manual page, the Python module.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Debian packages libqvmoc1, libqvmoc-dev, qvmoc-tools in $(BUILD)-package/.
package: deps
	./packaging/platforms/test-packages $(BUILD)-package

demo: build
	@if [ -x $(BUILD)/tools/qvmoc ]; then ./scripts/demo $(BUILD); else $(BUILD)/qvmoc_example; fi

# WebAssembly (Debian's emscripten, installed from packaging/platforms/wasm.packages):
# `make wasm` builds qvmoc.wasm, its JavaScript module and the inspector page
# in $(WASM_BUILD)/web; `make test-wasm` runs the output lock and the module's
# tests under Node; `make test-web` opens the page in headless Chromium,
# compares its bytes with the native tool's and writes a screenshot to
# $(WASM_BUILD)/web-test/inspector.png.  The test jobs skip with a message
# when their packages cannot be installed.
WASM_BUILD ?= $(BUILD)-wasm

wasm:
	JOBS=$(JOBS) ./packaging/platforms/build-wasm $(WASM_BUILD)

test-wasm: build
	JOBS=$(JOBS) ./packaging/platforms/test-wasm $(BUILD) $(WASM_BUILD)

test-web: build
	JOBS=$(JOBS) ./packaging/platforms/test-web $(BUILD) $(WASM_BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-coverage $(BUILD)-tsan $(BUILD)-package $(BUILD)-i386 $(BUILD)-mingw \
	  $(WASM_BUILD) $(BUILD)-aarch64 $(BUILD)-s390x

# Reliability: fuzzing (clang + libFuzzer), ThreadSanitizer, benchmarks.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 10
FUZZ_SMOKE_SECONDS ?= 10

.PHONY: fuzz fuzz-merge fuzz-smoke coverage test-tsan bench accuracy

# Error rates on the sample sets at every level, and the grid of
# enrolment selection, templates and attempts (docs/accuracy.md); then the
# check that the measured grid on FVC2002 DB1 B is reproduced.
accuracy: build
	./scripts/accuracy $(BUILD)
	$(BUILD)/tools/tool_evaluation_test --gtest_also_run_disabled_tests --gtest_filter='*ReproducesTheMeasuredGrid*'

# Every fuzz target for FUZZ_SECONDS, FUZZ_JOBS at a time, starting from
# the kept corpus fuzz/corpus/NAME and the seeds; what they find and any
# findings stay in $(BUILD)-fuzz.  `make fuzz-merge` then minimises the
# kept corpus together with what the runs found into a new fuzz/corpus/
# (commit it); `make test` replays it with the ordinary compiler.  Without
# clang these fail with a message, or skip when FUZZ_OPTIONAL=1.
FUZZ_OPTIONAL ?= 0
FUZZ_PACKAGES = clang libclang-rt-14-dev
fuzz: deps
	@./scripts/ensure-packages $(FUZZ_PACKAGES) || [ "$(FUZZ_OPTIONAL)" = 1 ]
	JOBS=$(JOBS) FUZZ_OPTIONAL=$(FUZZ_OPTIONAL) ./fuzz/run-fuzzers $(BUILD)-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

fuzz-merge: deps
	@./scripts/ensure-packages $(FUZZ_PACKAGES) || [ "$(FUZZ_OPTIONAL)" = 1 ]
	JOBS=$(JOBS) FUZZ_OPTIONAL=$(FUZZ_OPTIONAL) ./fuzz/run-fuzzers --merge $(BUILD)-fuzz

# A few seconds per target from the kept corpus and the seeds (CI).
fuzz-smoke: deps
	@./scripts/ensure-packages $(FUZZ_PACKAGES) || [ "$(FUZZ_OPTIONAL)" = 1 ]
	JOBS=$(JOBS) FUZZ_OPTIONAL=$(FUZZ_OPTIONAL) ./fuzz/run-fuzzers $(BUILD)-fuzz-smoke $(FUZZ_SMOKE_SECONDS) $(JOBS)

# Line and branch coverage of the library by `make test` (the corpus replay
# among it), per library folder, with an HTML report in $(BUILD)-coverage.
coverage: deps
	@./scripts/ensure-packages lcov
	CMAKE_FLAGS="$(CMAKE_FLAGS)" ./scripts/coverage $(BUILD)-coverage $(JOBS)

# Concurrent calls of every export under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)-tsan -j $(JOBS) --target reliability_threads_test
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -R '^ReliabilityThreads\.'

# Per-call figures of every kernel variant side by side (AVX-512, AVX2,
# SSE2 and the reference: median, p95 and max per call on FVC2002 DB1 B,
# pinned to one core, with the machine and the load average; skipped without
# the images; BENCH_ROUNDS, BENCH_CPU, BENCH_VARIANTS), then per-call and
# per-stage timings (Google Benchmark), first with the reference kernels,
# then with the variant the processor chose; the export benchmarks also
# report the peak heap per call.
BENCH_FLAGS ?= --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
bench: deps-extra
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)-bench -j $(JOBS) --target qvmoc_benchmarks qvmoc_cli
	./scripts/bench-variants $(BUILD)-bench
	QV_KERNELS=scalar $(BUILD)-bench/benchmarks/qvmoc_benchmarks $(BENCH_FLAGS)
	$(BUILD)-bench/benchmarks/qvmoc_benchmarks $(BENCH_FLAGS)

# Python module and the Dask example (the module's quick tests also run in
# `make test` whenever pybind11 is installed); the platform jobs: Debian
# packages with lintian, the 32-bit Linux build with every test, the 32-bit
# Windows DLL (and wine), 64-bit ARM with the NEON and the reference
# kernels and big-endian s390x (both under qemu-user; under CI only the
# output lock suite, QV_EMULATED_SUITE=all runs every test there).  Each
# installs its own package list from packaging/platforms/*.packages, or
# says why it skips.
.PHONY: deps-python deps-platforms test-python test-platforms

deps-python: deps
	@./packaging/platforms/ensure python

deps-platforms: deps
	@for list in packaging i386 mingw wine aarch64 s390x; do ./packaging/platforms/ensure $$list; done

test-python: deps-python
	$(MAKE) build
	./packaging/platforms/test-python $(BUILD)

test-platforms: build
	JOBS=$(JOBS) ./packaging/platforms/test-packages $(BUILD)-package
	JOBS=$(JOBS) ./packaging/platforms/test-i386 $(BUILD) $(BUILD)-i386
	JOBS=$(JOBS) ./packaging/platforms/test-mingw $(BUILD) $(BUILD)-mingw
	JOBS=$(JOBS) ./packaging/platforms/test-aarch64 $(BUILD) $(BUILD)-aarch64
	JOBS=$(JOBS) ./packaging/platforms/test-s390x $(BUILD) $(BUILD)-s390x
