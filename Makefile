# The station's commands. Each installs the Debian packages it lacks when run
# as root (tools/setup.sh) and says what to install otherwise.

JOBS ?= $(shell nproc)
HOST_DIR := build/host
ASAN_DIR := build/asan
RACE_DIR := build/race
FUZZ_DIR := build/fuzz
TARGET_DIR := build/target
WEB_DIR := build/wasm
WEB_PAGE := build/web
WEB_PORT ?= 8000
# emscripten's compiler runs its JavaScript parts under Debian's node.
EMSDK_ENV := NODE_PATH=/usr/share/nodejs
RUN_DIR := out/run

# How long `make run` lets the station run, in virtual time.
RUN_FOR ?= 24h

.PHONY: all setup host host-tree program target-tree asan race soak fuzz firmware web web-serve test run references window bench bench-long flash fonts clean

all: host

setup:
	@tools/setup.sh

# The four builds are CMakePresets.json's, so an IDE configures them alike. A
# configure's report is kept in the build's configure.log; its warnings (SDL2
# not found, say) show here.
HOST_CONFIGURE := mkdir -p $(HOST_DIR) && cmake --preset host > $(HOST_DIR)/configure.log
TARGET_CONFIGURE := mkdir -p $(TARGET_DIR) && cmake --preset target > $(TARGET_DIR)/configure.log
configure = @mkdir -p $(2) && cmake --preset $(1) > $(2)/configure.log

host-tree: setup
	@$(HOST_CONFIGURE)

host: host-tree
	@cmake --build --preset host -j$(JOBS)

# The host program alone, for the commands that only run it.
program: host-tree
	@cmake --build --preset host -j$(JOBS) --target Orvalis

asan: setup
	$(call configure,asan,$(ASAN_DIR))
	@cmake --build --preset asan -j$(JOBS)

# The race build: every basic block of the firmware lets a due tick in.
race: setup
	$(call configure,race,$(RACE_DIR))
	@cmake --build --preset race -j$(JOBS)

# The soak: SEEDS simulated runs of HOURS each in the race build (tests/race/soak.cpp),
# SOAK_JOBS of them at a time.
SEEDS ?= 4
HOURS ?= 24
FIRST_SEED ?= 1
SOAK_JOBS ?= 1
soak: race
	$(RACE_DIR)/tests/race/soak --seeds $(SEEDS) --hours $(HOURS) --first $(FIRST_SEED) --jobs $(SOAK_JOBS)

# libFuzzer on the scenario parser and the board state loader (tests/fuzz/),
# FUZZ_SECONDS each, with clang (tools/setup.sh fuzz installs it); not part
# of `make test`. New inputs gather in $(FUZZ_DIR)/corpus/, and a crash is
# left in $(FUZZ_DIR)/ as crash-* with its stack on the terminal.
FUZZ_SECONDS ?= 300
FUZZ_HARNESSES := scenario board_state
fuzz:
	@tools/setup.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_FUZZ=ON > /dev/null
	@cmake --build $(FUZZ_DIR) -j$(JOBS) --target $(addprefix fuzz_,$(FUZZ_HARNESSES))
	@for h in $(FUZZ_HARNESSES); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$h && \
	  (cd $(FUZZ_DIR) && tests/fuzz/fuzz_$$h -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	     -print_final_stats=1 -dict=$(CURDIR)/tests/fuzz/$$h.dict corpus/$$h $(CURDIR)/tests/fuzz/seeds/$$h) || exit 1; \
	done

target-tree: setup
	@$(TARGET_CONFIGURE)

firmware: target-tree
	@cmake --build --preset target -j$(JOBS)

# The virtual board in a web page, built with emscripten into $(WEB_PAGE):
# index.html, its scripts and the module (orvalis.js, orvalis.wasm).
web: setup
	@$(EMSDK_ENV) emcmake cmake -S . -B $(WEB_DIR) -DCMAKE_BUILD_TYPE=Release -DORVALIS_WEB_PAGE=$(CURDIR)/$(WEB_PAGE) \
	  -DORVALIS_NATIVE_PROGRAM=$(CURDIR)/$(HOST_DIR)/Orvalis > /dev/null
	@$(EMSDK_ENV) cmake --build $(WEB_DIR) -j$(JOBS)

# The page served on this machine only; any static file server does as well.
web-serve: web
	@echo "the station: http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C ends the server)"
	@python3 -m http.server --bind 127.0.0.1 --directory $(WEB_PAGE) $(WEB_PORT)

# Every test: the host tests, again under AddressSanitizer and
# UndefinedBehaviorSanitizer (all but the simulated-day ones, labelled long),
# the concurrency tests in the race build (labelled race), and the chip
# image's checks (kernel under QEMU, stack and size budgets), and the web
# build's: its firmware RAM and the page in headless chromium.
test: host asan race firmware web
	ctest --test-dir $(HOST_DIR) --output-on-failure -j$(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j$(JOBS) --label-exclude long
	ctest --test-dir $(RACE_DIR) --output-on-failure -j$(JOBS) --label-regex race
	ctest --test-dir $(TARGET_DIR) --output-on-failure
	ctest --test-dir $(WEB_DIR) --output-on-failure -j$(JOBS)

# The station on the virtual board: a day of the default scenario, headless,
# a screenshot of each page, a contact sheet of them and the run's summary in
# $(RUN_DIR). Where the chip's toolchain is installed the summary also gives
# each task's least free stack from the image's stack check.
# The shots are named by page: the first start's calibration cross, the
# settings menu and the time page as the default day's visitor opens them
# (sim/world/winter_day.cpp), the graph pages and the big clock with a day's
# history as the 18:30 passer-by's tour shows them (a step every six seconds
# from the first light reading after 18:30:00), and the end of the day, also as
# a person sees it in the dark. Each page is taken a second after its step,
# at an odd second, when the blinking colons show (the big clock would read
# "1829" at an even one).
# A shorter run (RUN_FOR=2h) shows its start and its end.
# IMAGE=1 runs the chip's own image (build/target/Orvalis.elf) instruction by
# instruction on the emulated Cortex-M3 instead of the host build, with the
# same board, shots and summary, in out/run-image/.
ifeq ($(RUN_FOR),24h)
RUN_SHOTS ?= 5s:boot 85s:menu 613s:time_page 18h30m5s:outdoor 18h30m11s:indoor 18h30m17s:clock \
             18h30m23s:pressure 18h30m29s:humidity $(RUN_FOR):end
else
RUN_SHOTS ?= 5s:boot $(RUN_FOR):end
endif
ifneq ($(IMAGE),)
RUN_DIR := out/run-image
RUN_IMAGE := --image $(TARGET_DIR)/Orvalis.elf
endif
# Every file `make run` writes, whatever its length: an earlier run's are
# removed first, so that out/run/ shows this run alone (the state stays).
RUN_FILES := $(addsuffix .png,boot menu time_page outdoor indoor clock pressure humidity end end_lit contact_sheet \
               $(foreach s,$(RUN_SHOTS),$(lastword $(subst :, ,$(s))))) summary.txt stack_check.txt
# It builds what it runs: the program, and where the chip's toolchain is
# installed, beside it, the chip image and its stack check.
run: host-tree
	@mkdir -p $(RUN_DIR)
	@rm -f $(addprefix $(RUN_DIR)/,$(sort $(RUN_FILES)))
	@stack=; if command -v arm-none-eabi-g++ > /dev/null; then \
	  { $(TARGET_CONFIGURE) && \
	    cmake --build $(TARGET_DIR) -j$(JOBS) --target Orvalis stackcheck_tool > /dev/null && \
	    cmake --build $(TARGET_DIR) --target stack_report > $(RUN_DIR)/stack_check.txt; } & stack=$$!; fi; \
	  cmake --build $(HOST_DIR) -j$(JOBS) --target Orvalis || { wait; exit 1; }; \
	  if [ -n "$$stack" ]; then wait $$stack || { echo "make run: the chip image's stack check failed"; exit 1; }; fi
	$(HOST_DIR)/Orvalis $(RUN_IMAGE) --stop-at $(RUN_FOR) --progress --state $(RUN_DIR)/orvalis.state \
	  $(foreach s,$(RUN_SHOTS),--shot $(firstword $(subst :, ,$(s))):$(RUN_DIR)/$(lastword $(subst :, ,$(s))).png) \
	  --lit-shot $(RUN_FOR):$(RUN_DIR)/end_lit.png \
	  --contact-sheet $(RUN_DIR)/contact_sheet.png --summary $(RUN_DIR)/summary.txt \
	  $$(test -s $(RUN_DIR)/stack_check.txt && echo --stack-report $(RUN_DIR)/stack_check.txt)

# Writes every reference anew from what the station does now, after a change
# meant to change behaviour (look at them before committing): the images of
# tests/scenarios/ and the reference hour of tests/reference/.
references: host
	@cmake --build $(HOST_DIR) --target references
	@for s in tests/scenarios/*.scenario; do \
	  cmake -DPROGRAM=$(HOST_DIR)/Orvalis -DSCENARIO=$$s -DOUT=$(HOST_DIR)/tests/scenarios/$$(basename $$s .scenario) \
	        -DUPDATE=ON -P tests/scenarios/run_scenario.cmake || exit 1; done

# Live view of the virtual board's screen.
window: program
	@mkdir -p $(RUN_DIR)
	$(HOST_DIR)/Orvalis --window --state $(RUN_DIR)/orvalis.state

# The benchmarks: `make bench` the quick ones (a few minutes at most),
# `make bench-long` the long ones (a day with 200 power cycles, the calendar
# over every count). ONLY=area runs one area's (a folder of bench/), long or
# not; ONLY=speed:outdoor,bus gives bench_speed the figures to measure.
ONLY ?=
bench: host
	@tools/run_benches.sh $(HOST_DIR) quick $(ONLY)

bench-long: host
	@tools/run_benches.sh $(HOST_DIR) long $(ONLY)

# Writes the chip image through an ST-Link (not run by the tests).
flash: firmware
	st-flash --reset write $(TARGET_DIR)/Orvalis.bin 0x08000000

# Regenerates the font header and its contact sheet from their sources.
fonts: host
	@cmake --build $(HOST_DIR) --target fonts

clean:
	rm -rf build out
