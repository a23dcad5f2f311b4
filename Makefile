# Front door of the repository.  `make test` and `make demo` do all the set-up
# on a fresh Debian 12 machine: install what is missing, configure, build.
PRESET ?= $(if $(CI),ci,default)
BUILD  := build
CMAKE  ?= cmake
# ccache hits across clones in other folders (CI clones afresh each run).
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: all deps configure build test bench demo demo-setup clean sanitize sanitize-ci

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then $(CMAKE) --preset $(PRESET); fi

build: configure
	$(CMAKE) --build $(BUILD)

test: build
	ctest --preset $(PRESET)

# Every test program built with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan, then the suites run (fuzz targets and benchmarks excluded;
# leaks inside Qt and fontconfig suppressed by cmake/lsan-suppressions.txt).
sanitize: deps
	@if [ ! -f build-asan/build.ninja ]; then $(CMAKE) --preset asan; fi
	$(CMAKE) --build build-asan
	ctest --preset asan

# The CI part of it: only the plain C++ suites that read outside data (no Qt
# widget suites), in build-ci-asan, so that it stays within the CI budget.
# The suites are listed in CMakePresets.json (preset ci-asan).
# Configured every time: the list of suites lives in the preset.
sanitize-ci: deps
	$(CMAKE) --preset ci-asan >/dev/null
	$(CMAKE) --build --preset ci-asan
	ctest --preset ci-asan

bench: build
	@bash scripts/run-benchmarks.sh $(BUILD)

demo: build
	@test -f scripts/demo-monitor.sh || { echo "make demo: the monitor demo is not built yet"; exit 1; }
	@bash scripts/demo-monitor.sh $(BUILD)

demo-setup: build
	@test -f scripts/demo-setup.sh || { echo "make demo-setup: the sample setup is not built yet"; exit 1; }
	@bash scripts/demo-setup.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-ci-asan
