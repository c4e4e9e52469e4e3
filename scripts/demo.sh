#!/usr/bin/env bash
# The main job: builds the programs, lays out a demo station in demo-station/ and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
cmake --build --preset default -j "${STAMPLINE_JOBS:-2}" --target stampline-sata stampline-usb
home=demo-station
mkdir -p "$home"
./build/src/app/stampline-sata --headless --home "$home"
