# mjpeg: quick start is `make demo` and `make test`.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600

.PHONY: all deps build demo test test-native test-asan clean

all: build

deps:
	@bash scripts/install_deps.sh base

build: deps
	cmake -S . -B build -DMJPEG_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

demo: build
	./build/tools/mjpeg-encode --demo demo.avi

# Every test: the native build, the sanitizer build, and the other targets.
test: test-native test-asan

test-native: build
	cd build && $(CTEST)

test-asan: deps
	cmake -S . -B build-asan -DMJPEG_WERROR=ON -DMJPEG_SANITIZE=address,undefined -DMJPEG_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

clean:
	rm -rf build build-*
