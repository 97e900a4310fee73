# Quib: `make run` builds and starts the program on the emulated PC; `make test` builds and
# runs every test. Both install what is missing first (Debian packages through apt-get).
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset dev > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
	@rm -f build-configure.log

build: configure
	@cmake --build --preset dev -j $(JOBS)

test: build
	@ctest --preset dev -j $(JOBS)

run: build
	@bash scripts/run.sh

clean:
	rm -rf build build-asan build-release
