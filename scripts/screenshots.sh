#!/usr/bin/env bash
# Runs the window on the demo station under Xvfb and writes pictures of the main window
# after a run, of each settings page, of each dialog and of the operator view to
# docs/images/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${STAMPLINE_JOBS:-2}

scripts/setup.sh default
cmake --build --preset default -j "$jobs" --target screenshot_tour
mkdir -p docs/images
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb \
  build/tests/screenshot_tour "$PWD/docs/images" "$work"
ls docs/images/*.png

# The Windows window, from the cross build under wine on the same kind of display:
# docs/images/windows-*.png.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs" --target stampline-sata win32_screenshot_tour
  shots="$work/windows"
  mkdir -p "$shots"
  # In the window tests' prefix, whose server starts afresh on this display: one left from
  # another display would give the window that display's size.
  xvfb-run -a -s "-screen 0 1600x1000x24" cmake/wine-window-run.sh "$PWD/build-windows/wine-window" \
    build-windows/tests/win32/win32_screenshot_tour.exe build-windows/src/app/stampline-sata.exe "$shots"
  for picture in "$shots"/*.bmp; do
    convert "$picture" "docs/images/$(basename "${picture%.bmp}").png"
  done
  ls docs/images/windows-*.png
else
  echo "no mingw-w64 or wine: the Windows window's pictures are left as they are"
fi
