#!/usr/bin/env bash
# Builds and runs every test (the guest tests on a real kernel under QEMU included, label
# "kernel"); exits non-zero on any failure. Then the run, device,
# simulator and program tests again under ThreadSanitizer and under AddressSanitizer + UBSan,
# and last the Windows cross build with its tests under wine.
# The fuzz targets run briefly in between (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${STAMPLINE_JOBS:-2}

scripts/setup.sh default
cmake --build --preset default -j "$jobs"
ctest --preset default

# The Debian package, installed into this machine and purged again: needs root.
if [ "$(id -u)" -eq 0 ]; then
  scripts/test_package.sh
else
  echo "== Package test skipped: it installs the package and needs root"
fi
echo "== fuzz targets, a few seconds each"
scripts/fuzz.sh

# The window's tests (label gui) stay out of these runs: Qt's libraries are not built for
# the sanitizers.
for preset in tsan asan; do
  echo "== $preset: run, device, simulator and program tests"
  scripts/setup.sh "$preset"
  cmake --build --preset "$preset" -j "$jobs" \
    --target stampline_tests_run stampline_tests_device stampline_tests_sim stampline_tests_app
  ctest --preset "$preset" -L 'run|device|sim|app'
done

# Windows: the mingw-w64 cross build (through the same compiler cache), every portable
# test under wine, then the programs next to the Linux ones and the installer
# (scripts/test_windows.sh). The wine servers of the build's prefixes are ended afterwards.
echo "== windows: cross build, tests under wine, demo stations, installer"
scripts/setup.sh windows
cmake --build --preset windows -j "$jobs"
cmake --build --preset windows --target windows_distribution
windows_status=0
# Every test under wine, the Win32 window's (label win32, on Xvfb) included. A test that
# fails is run once more, and fails the gate only when it fails again: now and then a
# program under wine ends at start-up without printing anything (seen once in a full run:
# a test that always passes failed after 0.02 s with no output), while the same test code
# runs on Linux, under both sanitizers, with no second try. The first failure stays in the
# output, with the exit status cmake/wine-run.sh adds.
ctest --preset windows --repeat until-pass:2 || windows_status=$?
scripts/test_windows.sh || windows_status=$?
for prefix in wine wine-window wine-125; do WINEPREFIX="$PWD/build-windows/$prefix" wineserver -k 2>/dev/null || true; done
exit "$windows_status"
