# Quib: `make run` builds and starts the program on the emulated PC; `make test` builds and
# runs every test. Both install what is missing first (Debian packages through apt-get).
#
# `make build` builds the Linux tree (build/), then the Windows tree (build-windows/, cross-built
# with mingw-w64), which takes the Linux tree's generated sources. `make test` runs the Linux
# tests, then the Windows tree's under Wine (scripts/wine-env.sh), and prints how many cases were
# skipped there.
JOBS ?= $(shell nproc)

.PHONY: all deps configure build build-linux build-windows test test-linux test-windows run clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset dev > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
	@rm -f build-configure.log

build-linux: configure
	@cmake --build --preset dev -j $(JOBS)

build-windows: build-linux
	@cmake --preset windows > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
	@rm -f build-configure.log
	@cmake --build --preset windows -j $(JOBS)

build: build-windows

test-linux: build-linux
	@ctest --preset dev -j $(JOBS)

test-windows: build-windows
	@bash scripts/wine-env.sh ctest --preset windows -j $(JOBS) --output-junit wine-results.xml
	@echo "Windows (Wine): $$(grep -o 'skipped="[0-9]*"' build-windows/wine-results.xml | head -1 | tr -dc 0-9) casos omitidos"

test: build
	@status=0; $(MAKE) --no-print-directory test-linux || status=1; \
	  $(MAKE) --no-print-directory test-windows || status=1; exit $$status

run: build-linux
	@bash scripts/run.sh

clean:
	rm -rf build build-asan build-release build-windows
