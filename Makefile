# Quick start: `make run` opens the app against the stand-in services with a demo
# workspace; `make test` builds and runs every suite. Both install what is missing.
BUILD_DIR ?= build
CMAKE_OPTIONS ?=
JOBS ?= $(shell nproc)
# Release keeps the build quick; configure with BUILD_TYPE=RelWithDebInfo for a debugger.
BUILD_TYPE ?= Release

.PHONY: all deps configure build run test check fix bench soak package sanitize fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORVEL_WERROR=ON -DQUORVEL_TEST_HOOKS=ON $(CMAKE_OPTIONS) >/dev/null; \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run

test: build
	@scripts/test-all

check: deps
	@scripts/test-all --checks-only

# Rewrites what `make check` would refuse: clang-format on the C++ sources, Biome's fixes and formatting.
fix: deps
	@scripts/cpp-sources | xargs -d '\n' clang-format -i
	@npx --no-install biome check --write .

bench: build
	@scripts/bench-startup
	@scripts/bench-timeline
	@scripts/bench-services
	@scripts/bench-ui
	@scripts/bench-board
	@scripts/bench-bundle
	@scripts/bench-calls
	@scripts/bench-memory

# A .deb of a release configuration in its own build folder: no test hooks (no automation, no
# development page source); the updater leaves such an installation to the package manager. It is
# compiled with Debian's hardening flags and checked by lintian, which must report no errors.
# `scripts/package-check` then installs it into a clean Debian and starts it there.
PACKAGE_DIR ?= build-package
PACKAGE_OPTIONS ?=
package: deps
	@scripts/install-deps --packaging
	@export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(PACKAGE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TEST_HOOKS=OFF \
	  -DQUORVEL_PACKAGE_KIND=deb -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  $(PACKAGE_OPTIONS) >/dev/null
	@cmake --build $(PACKAGE_DIR) -j $(JOBS) --target quorvel desktop-docs
	@rm -f $(PACKAGE_DIR)/*.deb
	@cd $(PACKAGE_DIR) && cpack -G DEB >/dev/null
	@deb=$$(ls $(PACKAGE_DIR)/*.deb); echo "$$deb"; \
	lintian --fail-on error "$$deb" >$(PACKAGE_DIR)/lintian.txt 2>&1; status=$$?; \
	grep -v '^running with root privileges' $(PACKAGE_DIR)/lintian.txt; \
	if [ $$status -eq 0 ]; then echo "lintian: no errors"; else echo "lintian: errors (status $$status)"; exit 1; fi

# The messaging soak at full length (ten minutes); settings in scripts/soak-messaging.
soak: build
	@scripts/soak-messaging

# The services and the shell's parsers under AddressSanitizer and UndefinedBehaviorSanitizer,
# in their own build folder, with ctest run there. Not part of `make test`.
SANITIZE_DIR ?= build-sanitize
sanitize: deps
	@SANITIZE_DIR=$(SANITIZE_DIR) scripts/sanitize

# Every libFuzzer program of fuzz/ (clang) for FUZZ_SECONDS each, from the seeds in fuzz/seeds/.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/install-deps --fuzz
	@FUZZ_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

clean:
	rm -rf $(BUILD_DIR)
