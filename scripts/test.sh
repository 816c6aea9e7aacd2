#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, then the same tests under
# AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded engine tests under ThreadSanitizer,
# then each parser's fuzz target (clang, libFuzzer) for a bounded time.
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
tsan_tests='^(Trans|Slideshow|Clock|AudioStream|BassPlay|MpegEncoder|AlbumEncode|ProcessRunner|SingleInstance|ImageLoaderMetafile|ImageLoader\.Concurrent|PictureOpenDialog\.Preview|AlbumsPage\.ASlowPicture|AddPhotos\.CancelStops|AddPhotos\.TheAlbumPicture|WritingControl|EffectWindow|Player|Erase\.|Burn\.|BurnerTest|CdrecordWriter|LibburnTest|BurnDrives|BothLibburns|RealDrive)'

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

# Fuzzing: the parsers of outside input, each for a bounded 30 s (the picture loader a minute on
# every core) from its seeds, under AddressSanitizer and UndefinedBehaviorSanitizer, within the
# program's own limits: a crash, a leak, an input that runs over 10 s or a run over 400 MB fails
# the stage. AddressSanitizer's quarantine of freed blocks is kept small, so that it does not
# count as the program's memory. Only the fuzz programs (and what they link) are built in this tree.
fuzz_targets=(ini_text sidecar picture project pseudo_drives cdrecord_output handover settings)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DFL_FUZZ=ON -DFL_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]/#/fuzz_}"
for t in "${fuzz_targets[@]}"; do
    # Absolute paths: the project and settings targets work inside a folder of their own.
    seeds=("$PWD/fuzz/seeds/$t")
    [ "$t" = picture ] && seeds+=("$PWD/tests/fixtures/hostile")
    corpus=$PWD/build-fuzz/corpus/$t
    mkdir -p "$corpus"
    run=(-max_total_time=30)
    # The picture loader reads the most formats: a minute on every core, each process within the
    # same limits. Fork mode would pass over time-outs and memory overruns unless told not to.
    [ "$t" = picture ] && run=(-max_total_time=60 -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=16 \
        "build-fuzz/fuzz/fuzz_$t" "${run[@]}" -timeout=10 -rss_limit_mb=400 -print_final_stats=1 \
        -artifact_prefix="$PWD/build-fuzz/$t-" "$corpus" "${seeds[@]}"
done
