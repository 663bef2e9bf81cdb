# Front end to the CMake build. `make` builds, `make test` runs every test,
# `make run` serves the project's own docs/ on http://127.0.0.1:6320.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all build test run bench fuzz screenshots clean deps configure

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD)/velmo serve docs

bench:
	@scripts/install-deps bench
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@bench/run

fuzz:
	@scripts/install-deps fuzz
	@fuzz/run

screenshots: build
	@scripts/install-deps screenshots
	@tools/screenshots

clean:
	rm -rf $(BUILD) build-*
