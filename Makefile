# The commands a user runs. Everything else is CMake's.
#   make demo    build, then run the demo against the built-in slave simulator (no hardware)
#   make test    install missing packages (as root), build plain and sanitized, run every test
#   make bench   build and run the benchmarks (see BENCHMARKS.md)
#   make install PREFIX=/usr/local
#   make fuzz    run each fuzz target for a bounded time (needs clang)
#   make soak    the long soak run (see RELIABILITY.md)
# The Debian packages each command installs are in tools/debian-packages.txt.

PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=

.PHONY: all build demo test test-plain test-asan deps bench install fuzz soak clean

all: build

deps:
	@sh tools/install-deps.sh build test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/tolvane demo

test: deps
	$(MAKE) --no-print-directory test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DTOLVANE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	@sh tools/install-deps.sh build test bench
	cmake -S . -B $(BUILD) -DTOLVANE_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	sh bench/run.sh $(BUILD)

install:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD)

fuzz:
	@sh tools/install-deps.sh build fuzz
	sh tools/fuzz.sh

soak: build
	sh tools/soak.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
