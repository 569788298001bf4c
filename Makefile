# Thin front door: the real build is CMake (see CMakePresets.json).
PRESET ?= default

.PHONY: run test build setup bench asan-test format clean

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

asan-test:
	$(MAKE) test PRESET=asan

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
