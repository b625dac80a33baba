# The commands a user runs. Everything else is CMake's.
#   make demo    build the tolvane program alone, then run the demo against the built-in slave
#                simulator (no hardware, no packages beyond the compiler, cmake and make)
#   make panel   build the Qt operator panel and start it on the slave simulator's pty
#                (installs Qt 6 as root when missing; needs a display: xvfb-run make panel)
#   make poll    build tolvane with its poller and poll three simulated slaves for a few seconds
#                (installs toml++ as root when missing)
#   make test    install missing packages (as root), check that the demo still builds without
#                them, build plain and sanitized, run every test
#   make bench   build and run the benchmarks (see docs/BENCHMARKS.md)
#   make install PREFIX=/usr/local
#   make deb     build the Debian packages into build-deb/ and check them with lintian
#                (installs dpkg-dev, debhelper, lintian and the build's packages as root)
#   make fuzz    run each fuzz target for a bounded time (needs clang)
#   make soak    the long soak run (see docs/RELIABILITY.md)
# The Debian packages each command installs are in tools/debian-packages.txt.

PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Most tests wait: on ptys, timers, brokers and the programs they start. Four at once per CPU and
# four more keep the CPUs busy (on 2 CPUs the plain run takes 47 s at 12, 90 s at 4).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 + 4 )))
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=

# The in-tree builds carry line tables, not the whole debug information: a backtrace still names
# its lines, and -O2 -g1 compiles in about 60% of the time -O2 -g takes. (make install and make
# deb keep their own flags.)
LINE_TABLES = -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
              -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

# The demo builds in $(BUILD) too, configured with the tests left out, so it needs none of their
# packages; make test then configures the folder with them, and what the demo compiled is not
# compiled again.
DEMO_BUILD ?= $(BUILD)
DEMO_OPTIONS = -DTOLVANE_TESTS=OFF -DTOLVANE_INTEROP=OFF -DTOLVANE_BENCH=OFF -DTOLVANE_FUZZ=OFF \
               -DTOLVANE_PYTHON=OFF -DTOLVANE_QT=OFF $(LINE_TABLES)
# The tests are configured on by name each time: a folder configured without them by hand
# must not make `make test` pass with nothing run.
TEST_OPTIONS = -DTOLVANE_TESTS=ON -DTOLVANE_INTEROP=ON -DTOLVANE_PYTHON=ON -DTOLVANE_QT=ON $(LINE_TABLES)

.PHONY: all build demo panel poll demo-check test test-plain test-asan deps bench install deb fuzz soak clean

all: build

deps:
	@sh tools/install-deps.sh build test panel

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(LINE_TABLES) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo:
	cmake -S . -B $(DEMO_BUILD) $(DEMO_OPTIONS) $(CMAKE_FLAGS)
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target tolvane_cli
	./$(DEMO_BUILD)/tolvane demo

# The panel too has a folder of its own: it needs Qt and none of the test packages.
PANEL_BUILD ?= build-panel
PANEL_ARGS ?=
panel:
	@sh tools/install-deps.sh build panel
	cmake -S . -B $(PANEL_BUILD) $(DEMO_OPTIONS) -DTOLVANE_QT=ON $(CMAKE_FLAGS)
	cmake --build $(PANEL_BUILD) -j $(JOBS) --target tolvane_cli tolvane_panel
	sh tools/panel.sh $(PANEL_BUILD) $(PANEL_ARGS)

# The poller's own folder too: it needs toml++ and none of the test packages.
POLL_BUILD ?= build-poll
poll:
	@sh tools/install-deps.sh build poll
	cmake -S . -B $(POLL_BUILD) $(DEMO_OPTIONS) $(CMAKE_FLAGS)
	cmake --build $(POLL_BUILD) -j $(JOBS) --target tolvane_cli
	sh tools/poll.sh $(POLL_BUILD)

demo-check:
	@sh tools/demo-check.sh $(DEMO_BUILD)

test: deps
	$(MAKE) --no-print-directory demo-check test-plain test-asan

test-plain:
	cmake -S . -B $(BUILD) $(TEST_OPTIONS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(TEST_JOBS)

# The sanitized build is Clang's: it compiles it in a third of GCC's time, and the tree is held
# to a second compiler's warnings on the way.
SANITIZE_CC ?= clang
SANITIZE_CXX ?= clang++
test-asan:
	cmake -S . -B $(ASAN_BUILD) -DTOLVANE_SANITIZE=ON -DCMAKE_C_COMPILER=$(SANITIZE_CC) \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) $(TEST_OPTIONS) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(TEST_JOBS)

# Only what bench/run.sh runs is built, so that the whole stays under 10 minutes on 2 CPUs.
BENCH_TARGETS = tolvane_cli tolvane_bench tolvane_roundtrip tolvane_runroundtrip tolvane_linetime \
                tolvane_lines tolvane_peers tolvane_tcproundtrip tolvane_ser2netroundtrip \
                tolvane_python_package tolvane_qtroundtrip tolvane_mqttthroughput \
                tolvane_captureroundtrip tolvane_pollfigures tolvane_mqttpollcost

bench:
	@sh tools/install-deps.sh build test panel bench
	cmake -S . -B $(BUILD) -DTOLVANE_BENCH=ON $(TEST_OPTIONS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target $(BENCH_TARGETS)
	sh bench/run.sh $(BUILD)

# What make install builds is only what it installs: no tests, so none of their packages; the
# poller, the Python module and the Qt library where their packages are found.
INSTALL_BUILD ?= build-install
INSTALL_OPTIONS = -DTOLVANE_TESTS=OFF -DTOLVANE_INTEROP=OFF -DTOLVANE_BENCH=OFF -DTOLVANE_FUZZ=OFF \
                  -DTOLVANE_PYTHON=AUTO -DTOLVANE_QT=AUTO
install:
	cmake -S . -B $(INSTALL_BUILD) $(INSTALL_OPTIONS) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD)

deb:
	@sh tools/install-deps.sh build deb
	JOBS=$(JOBS) sh tools/deb.sh

fuzz:
	@sh tools/install-deps.sh build poll fuzz
	sh tools/fuzz.sh

soak: build
	sh tools/soak.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(INSTALL_BUILD) $(DEMO_BUILD) $(PANEL_BUILD) $(POLL_BUILD) build-fuzz build-deb
