#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, then the same tests under
# AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded engine tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
jobs=$(nproc)
bash scripts/deps.sh

build() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

# Tests that exercise threads; they also run under ThreadSanitizer.
tsan_tests='^(Trans|Slideshow|Clock|AudioStream|BassPlay|MpegEncoder|AlbumEncode|ProcessRunner|WritingControl|EffectWindow|Player|Erase\.|Burn\.|BurnerTest|CdrecordWriter|LibburnTest)'

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1

build build-asan -DCMAKE_BUILD_TYPE=Debug -DFL_SANITIZE=address,undefined
(cd build-asan && ctest --output-on-failure -j "$jobs" -LE nosan)

build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFL_SANITIZE=thread
if (cd build-tsan && ctest -N -R "$tsan_tests" | grep -q 'Total Tests: [1-9]'); then
    (cd build-tsan && ctest --output-on-failure -j "$jobs" -R "$tsan_tests")
fi

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j "$jobs")
