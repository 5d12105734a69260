# The station's commands. Each installs the Debian packages it lacks when run
# as root (tools/setup.sh) and says what to install otherwise.

JOBS ?= $(shell nproc)
HOST_DIR := build/host
ASAN_DIR := build/asan
RACE_DIR := build/race
TARGET_DIR := build/target
RUN_DIR := out/run

# How long `make run` lets the station run, in virtual time.
RUN_FOR ?= 15min

.PHONY: all setup host asan race firmware test run window bench flash fonts references clean

all: host

setup:
	@tools/setup.sh

host: setup
	@cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(HOST_DIR) -j$(JOBS)

asan: setup
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DORVALIS_SANITIZE=ON > /dev/null
	@cmake --build $(ASAN_DIR) -j$(JOBS)

# The race build: every basic block of the firmware lets a due tick in.
race: setup
	@cmake -S . -B $(RACE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_RACE=ON > /dev/null
	@cmake --build $(RACE_DIR) -j$(JOBS)

firmware: setup
	@cmake -S . -B $(TARGET_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel > /dev/null
	@cmake --build $(TARGET_DIR) -j$(JOBS)

# Every test: the host tests, again under AddressSanitizer and
# UndefinedBehaviorSanitizer (all but the simulated-day ones, labelled long),
# the concurrency tests in the race build (labelled race), and the chip
# image's checks (kernel under QEMU, stack and size budgets).
test: host asan race firmware
	ctest --test-dir $(HOST_DIR) --output-on-failure -j$(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j$(JOBS) --label-exclude long
	ctest --test-dir $(RACE_DIR) --output-on-failure -j$(JOBS) --label-regex race
	ctest --test-dir $(TARGET_DIR) --output-on-failure

# The station on the virtual board: default scenario, headless, screenshots
# and a summary in $(RUN_DIR). The scenario's taps visit every page; the
# shots are taken on each (see sim/world/winter_day.cpp for the times).
run: host
	@mkdir -p $(RUN_DIR)
	$(HOST_DIR)/Orvalis --stop-at $(RUN_FOR) --progress --state $(RUN_DIR)/orvalis.state \
	  --shot 5s:$(RUN_DIR)/boot.png --shot 35s:$(RUN_DIR)/outdoor.png --shot 45s:$(RUN_DIR)/indoor.png \
	  --shot 55s:$(RUN_DIR)/pressure.png --shot 65s:$(RUN_DIR)/humidity.png --shot 75s:$(RUN_DIR)/clock.png \
	  --shot 84s:$(RUN_DIR)/menu.png --shot 612s:$(RUN_DIR)/time_page.png --shot $(RUN_FOR):$(RUN_DIR)/end.png \
	  --lit-shot $(RUN_FOR):$(RUN_DIR)/end_lit.png

# Live view of the virtual board's screen.
window: host
	$(HOST_DIR)/Orvalis --window --state $(RUN_DIR)/orvalis.state

bench: host
	@cmake --build $(HOST_DIR) --target bench

# Writes the chip image through an ST-Link (not run by the tests).
flash: firmware
	st-flash --reset write $(TARGET_DIR)/Orvalis.bin 0x08000000

# Regenerates the font header and its contact sheet from their sources.
fonts: host
	@cmake --build $(HOST_DIR) --target fonts

# Rewrites the reference hour's summary and screenshots (tests/reference/)
# from the current build, after a change that is meant to change behaviour.
references: host
	@cmake --build $(HOST_DIR) --target references

clean:
	rm -rf build out
