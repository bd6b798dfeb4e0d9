# Entry points for people and CI.  `make test` builds and runs every test;
# `make demo` runs the library on a generated image.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_FLAGS ?=

# Debian packages needed to build and test.
DEB_PACKAGES = cmake make g++ pkg-config libgtest-dev libgmock-dev libpng-dev libtiff-dev libcli11-dev
DEB_PACKAGES_EXTRA = clang libclang-rt-14-dev libbenchmark-dev

.PHONY: all deps deps-extra build test test-sanitize demo clean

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

demo: build
	@if [ -x $(BUILD)/tools/qvmoc ]; then ./scripts/demo $(BUILD); else $(BUILD)/qvmoc_example; fi

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize
