#!/usr/bin/env bash
# Builds the program, its tools and the core test programs (those without a
# window) with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/
# and runs those tests. Any sanitizer finding fails the test that caused it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

ASAN_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
echo "== configuring the sanitizer build in $ASAN_DIR"
cmake -S "$ROOT" -B "$ASAN_DIR" -DCMAKE_BUILD_TYPE=Debug -DTEVRIN_SANITIZE=ON >/dev/null
mapfile -t core_tests < <(cd "$ASAN_DIR" && ctest -N -L '^core$' | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build "$ASAN_DIR" -j "$(nproc)" --target tevrin-cloud-parser qxd-simulator pabx-feed "${core_tests[@]}"

echo "== running ${#core_tests[@]} core test programs under the sanitizers"
cd "$ASAN_DIR"
# Qt keeps some allocations for the life of the process; leak reports are
# not findings here. Everything else halts the program.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 600 -L '^core$'
