#!/usr/bin/env bash
# The project's test command: installs what is missing, builds the presets and runs every test:
# the host suites natively (plainly and under AddressSanitizer and UndefinedBehaviorSanitizer),
# each fuzz target for a short fixed time, the Windows suites under Wine in the project's own
# prefix.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${KAVRIN_JOBS:-$(nproc)}

scripts/setup.sh

echo "== host build"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
echo "== host tests"
ctest --preset host -j "$jobs"

echo "== host tests under the sanitizers"
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs"

# Every parser's fuzz target from its seeds; any finding fails the run (fuzz/run.sh says where).
echo "== fuzz targets (${KAVRIN_FUZZ_SECONDS:-20} s each)"
KAVRIN_JOBS=$jobs fuzz/run.sh --seconds "${KAVRIN_FUZZ_SECONDS:-20}"

echo "== win32 build"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
echo "== win32 tests (Wine)"
scripts/wine-prefix >/dev/null
# One virtual display for the whole run; every Wine process of the run shares it.
xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset win32
