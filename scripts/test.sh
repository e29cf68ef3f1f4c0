#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/,
#                                without the benchmarks (build one with cmake --build build-asan
#                                --target NAME)
#   scripts/test.sh --werror     compiler warnings stop the build (CI); with either build
# Further arguments go to ctest (for example -R Config).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_dir="$here/build"
cmake_extra=()
werror=OFF
benchmarks=ON
while [ $# -gt 0 ]; do
    case "$1" in
    --sanitize)
        build_dir="$here/build-asan"
        cmake_extra+=(-DWENDELOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
        # Benchmarks are not run there; the normal build compiles them.
        benchmarks=OFF
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:suppressions=$here/scripts/asan.supp"
        export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
        ;;
    --werror) werror=ON ;;
    *) break ;;
    esac
    shift
done
# Named every time, so a build folder configured by a CI run does not keep it afterwards.
cmake_extra+=(-DWENDELOR_WERROR=$werror -DWENDELOR_BENCHMARKS=$benchmarks)

"$here/scripts/setup.sh" "$build_dir" "${cmake_extra[@]}" >/dev/null

jobs=${WENDELOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
exec ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
