# mjpeg: quick start is `make demo` and `make test`.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600
# The wine runs wait much of their time on the wine server rather than on a
# processor, so they run with three jobs per core (on 2 cores the Windows
# suite took 78 s with 2 jobs, 52 s with 4 and 43 s with 6).
WINE_JOBS ?= $(shell expr $(JOBS) \* 3)
CTEST_WINE = ctest --output-on-failure -j $(WINE_JOBS) --timeout 600
# The trees that only run tests (sanitizer, portable, 32-bit and Windows
# builds): line tables alone for the debug information (-g1: stack traces
# keep their files and lines), which the compiler writes much faster; the
# code is the same as with -g. The native build keeps full -g.
TEST_TREE_FLAGS = "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"

.PHONY: all deps build install demo test test-native test-install test-python test-asan test-fuzz test-tsan test-win test-win64 test-portable test-x86-32 test-isa build-x86-32 fuzz fuzz-build soak bench bench-instructions bench-slices bench-serve bench-tables clean

all: build

# The native builds' packages, GStreamer's development files among them, so
# that the native build makes the GStreamer plugin and tests it.
deps:
	@bash scripts/install_deps.sh base avi serve gst

build: deps
	cmake -S . -B build -DMJPEG_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# Headers, libraries, mjpeg-encode, the CMake package and the pkg-config files
# of the native build under PREFIX (GNU layout: include/, lib/, bin/).
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

demo: deps
	cmake -S . -B build -DMJPEG_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target mjpeg-encode
	./build/tools/mjpeg-encode -y --demo demo.avi
	@echo "demo: wrote $(CURDIR)/demo.avi (play it with: ffplay demo.avi)"

# Every test: the native build, the sanitizer build, and the other targets.
test: test-native test-install test-python test-asan test-portable test-fuzz test-tsan test-win test-x86-32 test-isa

test-native: build
	cd build && $(CTEST)

# The native build installed into a temporary prefix: only the public headers,
# the libraries, the tool and the package files, none of the test seams; the
# programs of examples/consumer built against the moved tree through the CMake
# package and through pkg-config, shared and static, and their frames decoded
# by ffmpeg.
test-install: build
	@bash scripts/install_deps.sh install
	bash scripts/test_install.sh build

# The Python module (python/) in the native build, for Debian's interpreter
# with python3-numpy (/usr/bin/python3, not the first python3 on PATH), and
# its tests under pytest.
MJPEG_PYTHON ?= /usr/bin/python3
test-python:
	@bash scripts/install_deps.sh base python
	cmake -S . -B build -DMJPEG_WERROR=ON -DMJPEG_BUILD_PYTHON=ON -DPython3_EXECUTABLE=$(MJPEG_PYTHON) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target mjpeg_python
	cd python && PYTHONDONTWRITEBYTECODE=1 MJPEG_PYTHON_PATH=$(CURDIR)/build/python \
	  $(MJPEG_PYTHON) -m pytest -q -p no:cacheprovider tests

# The test programs of the sanitizer build compile with -O1 (about half the
# time of -O2 per file under the sanitizers); the libraries and the tools keep
# -O2, so the code under test is the one of the other trees.
test-asan: deps
	cmake -S . -B build-asan -DMJPEG_WERROR=ON -DMJPEG_SANITIZE=address,undefined $(TEST_TREE_FLAGS) \
	  -DMJPEG_TEST_COMPILE_OPTIONS=-O1 $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

# The portable-only build: no kernel file compiled, the portable routines
# whatever the processor, and the suite that applies to it (without the
# GStreamer plugin, which the native build tests).
test-portable: deps
	cmake -S . -B build-portable -DMJPEG_WERROR=ON -DMJPEG_SIMD=OFF -DMJPEG_BUILD_TOOLS=OFF \
	  -DMJPEG_BUILD_GSTREAMER=OFF -DMJPEG_BUILD_PYTHON=OFF $(TEST_TREE_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-portable -j $(JOBS)
	cd build-portable && $(CTEST)

# The 32-bit x86 build (build32): its suite on this processor and under
# qemu-i386 with an emulated processor of each class, and the check that only
# the kernel files use MMX or SSE. Only what those and test-win use is built:
# the test program, the frame digests, and the libraries whose objects
# check_isa.sh disassembles.
X86_32_TARGETS = mjpeg_tests mjpeg_frame_digests mjpeg_static mjpegx_static mjpeg mjpegx \
  mjpeg_static_hooks
build-x86-32:
	@bash scripts/install_deps.sh base x86_32
	cmake -S . -B build32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake -DMJPEG_WERROR=ON \
	  -DMJPEG_BUILD_TOOLS=OFF $(TEST_TREE_FLAGS) $(CMAKE_FLAGS)
	cmake --build build32 -j $(JOBS) --target $(X86_32_TARGETS)

test-x86-32: build-x86-32
	bash scripts/test_x86_32.sh build32

test-isa: build-x86-32
	bash scripts/check_isa.sh build32

# The fuzzers (clang, libFuzzer, AddressSanitizer + UBSan): mjpeg_fuzz_encode
# drives the fixed interface from tests/fuzz/corpus, mjpegx_fuzz_encode the
# extended one from tests/fuzz/extended_corpus. `make test` runs them for
# FUZZ_TEST_SECONDS in all, from the checked-in corpora alone, `make fuzz`
# for FUZZ_SECONDS, keeping what they find in build-fuzz/corpus and
# build-fuzz/corpus-extended; each gets half of the time. Findings go to
# build-fuzz/findings (keep each one in its corpus once understood).
# Coverage without comparison tracing: the input's tail already picks the
# edge values, and it runs twice as fast.
FUZZ_TEST_SECONDS ?= 60
FUZZ_SECONDS ?= 600
FUZZ_FLAGS ?=
FUZZ_COVERAGE = -fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp
# $(call FUZZ_RUN,<fuzzer>,<seconds>,<corpus to grow>,<checked-in corpus>)
FUZZ_RUN = mkdir -p build-fuzz/findings $(3) && \
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	build-fuzz/tests/fuzz/$(1) -timeout=30 -print_final_stats=1 -max_total_time=$(2) \
	-artifact_prefix=build-fuzz/findings/ $(FUZZ_FLAGS) $(3) $(4)
# The extended fuzzer's half of a time, and the fixed one's the rest.
fuzz_half = $(shell expr $(1) / 2)
fuzz_rest = $(shell expr $(1) - $(1) / 2)

fuzz-build:
	@bash scripts/install_deps.sh base fuzz
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  "-DCMAKE_C_FLAGS=$(FUZZ_COVERAGE)" "-DCMAKE_CXX_FLAGS=$(FUZZ_COVERAGE)" \
	  -DMJPEG_SANITIZE=address,undefined -DMJPEG_BUILD_FUZZERS=ON -DMJPEG_BUILD_TOOLS=OFF \
	  $(TEST_TREE_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target mjpeg_fuzz_encode mjpegx_fuzz_encode

# The two fuzzers of `make test` run side by side (one process each, their
# output in build-fuzz/<fuzzer>.log, shown when both have ended).
test-fuzz: fuzz-build
	rm -rf build-fuzz/test-corpus build-fuzz/test-corpus-extended
	($(call FUZZ_RUN,mjpeg_fuzz_encode,$(call fuzz_rest,$(FUZZ_TEST_SECONDS)),build-fuzz/test-corpus,tests/fuzz/corpus)) \
	  > build-fuzz/mjpeg_fuzz_encode.log 2>&1 & fixed=$$!; \
	($(call FUZZ_RUN,mjpegx_fuzz_encode,$(call fuzz_half,$(FUZZ_TEST_SECONDS)),build-fuzz/test-corpus-extended,tests/fuzz/extended_corpus)) \
	  > build-fuzz/mjpegx_fuzz_encode.log 2>&1; extended=$$?; \
	wait $$fixed; fixed=$$?; \
	cat build-fuzz/mjpeg_fuzz_encode.log build-fuzz/mjpegx_fuzz_encode.log; \
	[ $$fixed -eq 0 ] && [ $$extended -eq 0 ]

fuzz: fuzz-build
	$(call FUZZ_RUN,mjpeg_fuzz_encode,$(call fuzz_rest,$(FUZZ_SECONDS)),build-fuzz/corpus,tests/fuzz/corpus)
	$(call FUZZ_RUN,mjpegx_fuzz_encode,$(call fuzz_half,$(FUZZ_SECONDS)),build-fuzz/corpus-extended,tests/fuzz/extended_corpus)

# The threaded test under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B build-tsan -DMJPEG_WERROR=ON -DMJPEG_SANITIZE=thread -DMJPEG_BUILD_TOOLS=OFF \
	  $(TEST_TREE_FLAGS) $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target mjpeg_thread_tests
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/mjpeg_thread_tests

# The 32-bit Windows DLLs (mjpeg.dll, mjpegx.dll) and mjpeg-encode.exe,
# cross-built with MinGW-w64 and tested under wine (cmake/run_under_wine.sh,
# with a wine prefix inside build-win, whose one wine server runs from before
# ctest to after it). Its frames must equal, processor class by processor
# class, those of the native and the 32-bit Linux builds, whose digests of
# the same frames go to build-win.
WIN_DIGESTS = $(CURDIR)/build-win/digests_x86_64.txt;$(CURDIR)/build-win/digests_i686.txt
WINE_RUNNER = bash cmake/run_under_wine.sh $(CURDIR)/build-win/wine-prefix

test-win: build build-x86-32
	@bash scripts/install_deps.sh win
	mkdir -p build-win
	./build/tests/win/mjpeg_frame_digests > build-win/digests_x86_64.txt
	./build32/tests/win/mjpeg_frame_digests > build-win/digests_i686.txt
	cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DMJPEG_WERROR=ON \
	  "-DMJPEG_REFERENCE_DIGESTS=$(WIN_DIGESTS)" $(TEST_TREE_FLAGS)
	cmake --build build-win -j $(JOBS)
	for dll in mjpeg mjpegx; do echo "$$dll.dll:"; \
	  i686-w64-mingw32-objdump -p build-win/$$dll.dll | grep -E 'DLL Name:|^\s+\[ *[0-9]+\] '; done
	$(WINE_RUNNER) --start-server
	(cd build-win && $(CTEST_WINE)); status=$$?; $(WINE_RUNNER) --stop-server; exit $$status

# The 64-bit Windows DLLs and mjpeg-encode.exe, cross-built the same way
# (cmake/x86_64-w64-mingw32.cmake) into build-win64 and tested under 64-bit
# wine (the runner's --win64: its own prefix inside build-win64, Debian's
# 64-bit loader and server), again with one wine server around ctest. Its
# frames must equal, class by class, those of the native x86-64 build.
WIN64_DIGESTS = $(CURDIR)/build-win64/digests_x86_64.txt
WINE64_RUNNER = bash cmake/run_under_wine.sh --win64 $(CURDIR)/build-win64/wine-prefix

test-win64: build
	@bash scripts/install_deps.sh win64
	mkdir -p build-win64
	./build/tests/win/mjpeg_frame_digests > build-win64/digests_x86_64.txt
	cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DMJPEG_WERROR=ON \
	  "-DMJPEG_REFERENCE_DIGESTS=$(WIN64_DIGESTS)"
	cmake --build build-win64 -j $(JOBS)
	for dll in mjpeg mjpegx; do echo "$$dll.dll:"; \
	  x86_64-w64-mingw32-objdump -p build-win64/$$dll.dll | grep -E 'DLL Name:|^\s+\[ *[0-9]+\] '; done
	$(WINE64_RUNNER) --start-server
	(cd build-win64 && $(CTEST_WINE)); status=$$?; $(WINE64_RUNNER) --stop-server; exit $$status

# A long run of varied frames in one process, showing that memory stays flat.
SOAK_FRAMES ?= 20000
soak: build
	./build/tests/soak/mjpeg_soak $(SOAK_FRAMES)

# Benchmarks (Google Benchmark) in an optimised build; they never assert
# times. BENCH_FLAGS go to the program, e.g. --benchmark_filter=Fdct.
BENCH_FLAGS ?=
bench:
	@bash scripts/install_deps.sh base bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMJPEG_WERROR=ON -DMJPEG_BUILD_BENCH=ON \
	  -DMJPEG_BUILD_TESTS=OFF -DMJPEG_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target mjpeg_bench
	./build-bench/bench/mjpeg_bench $(BENCH_FLAGS)

# Instructions per pixel of the library and of ffmpeg's mjpeg encoder under
# callgrind, per layout, on the natural clip (stable on a busy machine).
INSTRUCTIONS_SIZE ?= 1920x1080
INSTRUCTIONS_QUALITY ?= 75
INSTRUCTIONS_FRAMES ?= 3
bench-instructions:
	@bash scripts/install_deps.sh base bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMJPEG_WERROR=ON -DMJPEG_BUILD_BENCH=ON \
	  -DMJPEG_BUILD_TESTS=OFF -DMJPEG_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target mjpeg_instructions
	bash scripts/bench_instructions.sh build-bench $(INSTRUCTIONS_SIZE) $(INSTRUCTIONS_QUALITY) $(INSTRUCTIONS_FRAMES)

# Latency of one frame in restart bands on 1, 2, 4 and 8 threads, at 1920x1080
# and 3840x2160 (the README's table); wall-clock, so run it on an idle machine.
bench-slices:
	@bash scripts/install_deps.sh base bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMJPEG_WERROR=ON -DMJPEG_BUILD_BENCH=ON \
	  -DMJPEG_BUILD_TESTS=OFF -DMJPEG_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target mjpeg_slice_latency
	./build-bench/bench/mjpeg_slice_latency

# The latency of mjpeg-serve on loopback (capture time to a part's last byte
# at the client), median and 99th percentile at 640x480, 1280x720 and
# 1920x1080 with 1, 10 and 100 clients, 30 frames per second, as a Markdown
# table; the native build's server and load client, BENCH_SERVE_SECONDS a run.
BENCH_SERVE_SECONDS ?= 10
bench-serve: deps
	cmake -S . -B build -DMJPEG_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target mjpeg-serve mjpeg_serve_load
	bash scripts/bench_serve.sh build $(BENCH_SERVE_SECONDS)

# The tables of README "## Speed" in one run: every layout beside ffmpeg
# with and without AVX2, instructions per pixel, the extended interface's
# layouts and samplings, the 32-bit Linux build beside the 32-bit Windows DLL
# under wine, and mjpeg-encode's frame threads on 4 and 8 cores
# (scripts/bench_tables.sh; build-tables/tables/tables.md).
bench-tables:
	bash scripts/bench_tables.sh build-tables/tables

clean:
	rm -rf build build-*
