# Thin front door: the real build is CMake (see CMakePresets.json).
PRESET ?= default
# Where `make install` puts the program (DESTDIR=... stages it below another root).
PREFIX ?= /usr/local

.PHONY: run test build setup bench bench-programs asan-test format clean install package release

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

# The benchmark helper programs alone (build/default/bench), for running one bench script.
bench-programs: build
	cmake --build --preset $(PRESET) --target bench-programs

# The default build is a release build with line tables; its packaged executable
# (build/default/packaged/ambertrove) is what install and package strip and ship.
release:
	$(MAKE) build PRESET=default

install:
	$(MAKE) build PRESET=default
	cmake --install build/default --strip --prefix $(PREFIX)

# build/default/ambertrove_<version>_<arch>.deb
package:
	$(MAKE) build PRESET=default
	cd build/default && cpack -G DEB

asan-test:
	$(MAKE) test PRESET=asan

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
