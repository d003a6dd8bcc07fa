#!/usr/bin/env bash
# Set up, build and run the whole suite through ctest: the unit and integration
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target for a bounded time. The benchmarks are built and each runs once
# with the least measuring time (their figures are not judged).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/setup"
jobs="$(nproc)"

test_build="$here/build/test"
cmake -S "$here" -B "$test_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOZIVE_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build "$test_build" -j "$jobs"

fuzz_build="$here/build/fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDOZIVE_FUZZ=ON -DDOZIVE_TESTS=OFF >/dev/null
cmake --build "$fuzz_build" -j "$jobs"

bench_build="$here/build/release"
cmake -S "$here" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOZIVE_TESTS=OFF -DDOZIVE_BENCH=ON >/dev/null
cmake --build "$bench_build" -j "$jobs"

# The render-thread tests once more under ThreadSanitizer: a build of their
# one program only (about half a minute), run over the recording driver.
tsan_build="$here/build/tsan"
cmake -S "$here" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOZIVE_TSAN=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target renderer_tests

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
if ls "$here"/fuzz/*/*_fuzz.cpp >/dev/null 2>&1; then
  (cd "$fuzz_build" && ctest -j "$jobs" --output-on-failure) || status=$?
fi
echo "render thread under ThreadSanitizer:"
TSAN_OPTIONS="halt_on_error=1" "$tsan_build/tests/renderer_tests" --gtest_filter='RenderThread*' --gtest_brief=1 \
    || status=$?
# Every benchmark program once with the least measuring time, so that one
# that no longer runs fails the suite (the figures of such a run mean
# nothing). They run on the virtual display: the back-end benchmark draws.
echo "benchmarks, each once:"
for program in "$bench_build"/bench/*_bench; do
  [ -x "$program" ] || continue
  name="$(basename "$program")"
  args=(--benchmark_min_time=0.001)
  if [ "$name" = startup_bench ]; then
    args=(1)  # one timed start-up
  fi
  if ! xvfb-run -a -s "-screen 0 1280x1024x24" \
      env LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true \
      timeout 600 "$program" "${args[@]}" >"$bench_build/$name.log" 2>&1; then
    echo "benchmark $name failed:"
    tail -n 20 "$bench_build/$name.log"
    status=1
  fi
done

export LSAN_OPTIONS="suppressions=$here/tests/support/lsan.supp"
# Each test program once more as one process, every case in a row: a case
# that leaves the process changed for the next (a pointer to a stand-in
# module, a cvar it set) shows here, where ctest's one process per case
# cannot see it. The programs run side by side, each on its own display.
echo "each test program as one process:"
whole_logs="$test_build/whole-programs"
mkdir -p "$whole_logs"
find "$test_build/tests" -maxdepth 2 -type f -name '*_tests' -perm -u+x | sort |
  xargs -P "$jobs" -I{} bash -c '
    program="$1"; log="$2/$(basename "$program").log"
    if (cd "$(dirname "$program")" && xvfb-run -a -s "-screen 0 1280x1024x24" \
          env LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true \
          timeout 1500 "$program" --gtest_brief=1) >"$log" 2>&1; then
      echo "  $(basename "$program"): passed"
    else
      echo "  $(basename "$program"): FAILED, see $log"
      exit 1
    fi' _ {} "$whole_logs" || status=1
# The unit suite runs last so its summary closes the output. It runs on a
# virtual display with Mesa's software rasteriser, for the window tests. Mesa
# starts no threads of its own here (the rasteriser draws on the calling thread,
# and there is no shader-cache writer): a thread of the driver's still winding
# down at exit makes LeakSanitizer's exit-time tracer crash.
(cd "$test_build" && xvfb-run -a -s "-screen 0 1280x1024x24" \
    env LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true \
    ctest -j "$jobs" --output-on-failure --timeout 600) || status=$?
exit $status
