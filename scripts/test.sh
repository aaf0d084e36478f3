#!/usr/bin/env bash
# Installs what is missing, builds Velcadi and runs every test.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# Stages, each in its own build folder; VELCADI_TEST_STAGES picks some of them
# (default: all), e.g. VELCADI_TEST_STAGES="main asan" scripts/test.sh
#   main  the build in build/, clang-tidy over the project's own code, and every test
#   package  the Debian package, in build-package/: built, installed on this
#         machine, checked as a user meets it, and removed again (run after main)
#   alsa  in build/: the ALSA sequencer tests (tests/alsa/) in a throwaway
#         virtual machine with a real kernel sequencer (scripts/in-alsa-vm.sh)
#   pipewire  in build/: the JACK tests (the JACK backend, velcadi-cli, the
#         emulator and the window end to end, README's commands) against private
#         PipeWire servers instead of jackd: Debian's 0.3.65, then 1.4 from
#         bookworm-backports (scripts/pipewire-1.4.sh, fetched once)
#   asan  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer,
#         in build-asan/: the unit and window tests
#   tsan  ThreadSanitizer, in build-tsan/: the MIDI, timing and reliability tests,
#         and the window under stress and against faulty devices
#   fuzz  libFuzzer, in build-fuzz/: each fuzzer for VELCADI_FUZZ_SECONDS (30) over its seeds
#   windows  the Qt-free core, velcadi-cli and their tests cross-built for Windows
#         with mingw-w64 in build-windows/, the tests run under Wine
stages=" ${VELCADI_TEST_STAGES:-main package alsa pipewire asan tsan fuzz windows} "
for stage in $stages; do
  case $stage in main | package | alsa | pipewire | asan | tsan | fuzz | windows) ;; *)
    echo "test.sh: unknown stage '$stage' (known: main package alsa pipewire asan tsan fuzz windows)" >&2
    exit 2
    ;;
  esac
done
wanted() { [[ $stages == *" $1 "* ]]; }

sanitizers=$PWD/.sanitizers
# A finding fails the test that made it; suppressions cover Qt and system libraries only.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:suppressions=$sanitizers/asan.supp
export LSAN_OPTIONS=suppressions=$sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1

stage_start=0
begin_stage() {
  stage_start=$SECONDS
  echo "==== stage $1: $2"
}
# Printed before the stage's ctest run, so that ctest's own lines close the output.
built() {
  echo "==== stage $1: built in $((SECONDS - stage_start)) s; testing"
}

# configure <folder> <cmake options...>: once; later runs only build.
configure() {
  local dir=$1
  shift
  [[ -f $dir/build.ninja ]] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
clang_options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELCADI_BUILD_BENCH=OFF)

if [[ $stages == " windows " ]]; then
  bash scripts/setup.sh windows # the windows stage alone needs no Qt, no servers
else
  bash scripts/setup.sh
fi

if wanted main; then
  begin_stage main "build/, clang-tidy, every test"
  bash scripts/build.sh
  # The project's own code against .clang-tidy: the naming rule and the fault checks.
  bash scripts/tidy.sh
  built main
  ctest --test-dir build --output-on-failure -j2 --timeout 600
fi

if wanted package; then
  begin_stage package "the Debian package in build-package/: installed, checked, removed"
  bash scripts/package.sh
  built package
  # package.sh leaves exactly one.
  bash scripts/check-package.sh "${VELCADI_PACKAGE_DIR:-build-package}"/velcadi_*.deb
fi

if wanted alsa; then
  begin_stage alsa "the ALSA sequencer tests in a virtual machine with a kernel sequencer"
  configure build
  # A build/ first made for the programs alone (scripts/run.sh) has no tests yet.
  if grep -q '^VELCADI_BUILD_TESTS:BOOL=OFF$' build/CMakeCache.txt; then
    cmake build -DVELCADI_BUILD_TESTS=ON >/dev/null
  fi
  cmake --build build --target alsa_tests
  # PipeWire's sequencer bridge is tried on 1.4 too (tests/alsa/PipeWireBridge.h).
  VELCADI_PIPEWIRE14_ROOT=$(scripts/pipewire-1.4.sh --root)
  export VELCADI_PIPEWIRE14_ROOT
  built alsa
  # In the machine a missing sequencer fails these tests instead of skipping them.
  scripts/in-alsa-vm.sh build/tests/alsa/alsa_tests
fi

if wanted pipewire; then
  begin_stage pipewire "the JACK tests on private PipeWire servers: 0.3.65, then 1.4"
  configure build
  if grep -q '^VELCADI_BUILD_TESTS:BOOL=OFF$' build/CMakeCache.txt; then
    cmake build -DVELCADI_BUILD_TESTS=ON >/dev/null
  fi
  cmake --build build --target realmidi_tests cli_tests e2e_tests
  scripts/pipewire-1.4.sh true # fetched once into ~/.cache/velcadi/pipewire-1.4
  built pipewire
  # What a user meets through JACK: the backend, velcadi-cli, the emulator
  # and the window end to end, README's commands. Each test starts its own
  # PipeWire (tests/support/JackServer.h); a missing or unstartable one fails.
  pipewire_tests='^(JackBackend|JackSysExCarriage|Cli\.NoReply|CliOverJack|JackEndToEnd|Emulator/|WindowCaptureEndToEnd|WindowEndToEnd|WindowRecoveryEndToEnd|DamageEndToEnd|ReadmeCommands|HostileDevice)'
  on_pipewire=(env VELCADI_JACK_SERVER=pipewire VELCADI_REQUIRE_JACK=1)
  # PipeWire 1.4 drops a MIDI event now and then, telling no client, when its
  # clients are starved of processor time: one test at a time, so that the
  # stage's own servers never crowd each other out.
  pipewire_jobs=1
  pipewire_status=0
  echo "==== stage pipewire: PipeWire 0.3.65 (this machine's)"
  "${on_pipewire[@]}" VELCADI_PIPEWIRE=/usr/bin/pipewire \
    LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    ctest --test-dir build --output-on-failure -j"$pipewire_jobs" --timeout 600 -R "$pipewire_tests" || pipewire_status=$?
  echo "==== stage pipewire: PipeWire 1.4 (bookworm-backports)"
  "${on_pipewire[@]}" scripts/pipewire-1.4.sh \
    ctest --test-dir build --output-on-failure -j"$pipewire_jobs" --timeout 600 -R "$pipewire_tests" || pipewire_status=$?
  [[ $pipewire_status -eq 0 ]] || exit "$pipewire_status"
fi

if wanted asan; then
  begin_stage asan "AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer in build-asan/"
  configure build-asan "${clang_options[@]}" -DVELCADI_SANITIZE=address,undefined
  cmake --build build-asan
  built asan
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 1200
fi

if wanted tsan; then
  begin_stage tsan "ThreadSanitizer in build-tsan/: MIDI, timing, reliability and window stress tests"
  # The window's tests link Qt, which is not instrumented: .sanitizers/tsan.supp
  # covers what TSan cannot see inside it.
  tsan_tests=(midi_tests timing_tests reliability_tests window_stress_tests window_faults_tests)
  # g++: its ThreadSanitizer runtime is a shared library, so a test may replace
  # operator new (clang's static runtime defines it too and the link fails).
  configure build-tsan -DVELCADI_BUILD_BENCH=OFF -DVELCADI_SANITIZE=thread
  cmake --build build-tsan --target "${tsan_tests[@]}"
  built tsan
  # Only these are built here; the others stand as <target>_NOT_BUILT. The
  # programs are not built here either: the main stage checks them for seams.
  ctest --test-dir build-tsan --output-on-failure -j2 --timeout 1200 -E '_NOT_BUILT$|^no_seams_shipped$'
fi

if wanted fuzz; then
  begin_stage fuzz "libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/"
  configure build-fuzz "${clang_options[@]}" -DVELCADI_BUILD_TESTS=OFF -DVELCADI_BUILD_FUZZ=ON \
    -DVELCADI_SANITIZE=fuzzer-no-link,address,undefined
  cmake --build build-fuzz --target fuzz_seeds fuzz_midi_input fuzz_dump_file fuzz_dump_capture
  built fuzz
  # One fuzzer after the other, each for its fixed time; --verbose shows their executions.
  ctest --test-dir build-fuzz --verbose --timeout $((${VELCADI_FUZZ_SECONDS:-30} + 600))
fi

if wanted windows; then
  begin_stage windows "the Qt-free core and velcadi-cli for Windows in build-windows/, tested under Wine"
  bash scripts/build-windows.sh
  # A Wine of the build folder's own, made on first use (about 700 MB), quiet,
  # and without the offers to install Wine's .NET and HTML engines.
  export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # One server for every test, started before them: a server that a test
  # starts keeps ctest's pipes open, and the test runs into its timeout.
  # Neither may hold this script's output open: Wine's helper processes outlive them.
  wineserver -p </dev/null >/dev/null 2>&1
  trap 'wineserver -k || true' EXIT
  wine build-windows/tools/velcadi-cli.exe --version </dev/null >/dev/null 2>&1
  built windows
  ctest --test-dir build-windows --output-on-failure -j2 --timeout 600
fi
