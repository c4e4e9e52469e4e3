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
