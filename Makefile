# Thin front door: the real build is CMake (see CMakePresets.json).
PRESET ?= default
# Where `make install` puts the program (DESTDIR=... stages it below another root).
PREFIX ?= /usr/local

.PHONY: run test build setup bench asan-test format clean install package release

run: build
	./build/$(PRESET)/ambertrove

test: build
	ctest --preset $(PRESET)

build: setup
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

setup:
	./scripts/setup

bench: build
	cmake --build --preset $(PRESET) --target bench

# The stripped release build (build/release) that install and package use.
release: setup
	cmake --preset release >/dev/null
	cmake --build --preset release

install: release
	cmake --install build/release --strip --prefix $(PREFIX)

# build/release/ambertrove_<version>_<arch>.deb
package: release
	cpack --preset release

asan-test:
	$(MAKE) test PRESET=asan

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
