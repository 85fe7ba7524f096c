#!/usr/bin/env bash
# Installs what is missing, builds the receiver and the signal generator,
# generates the demo band and runs the receiver on it: broadcast FM in stereo
# with RDS at 99.5 MHz, played on the sound card (or, without one, decoded as
# fast as the machine allows), with the station's RDS data printed. Then builds
# the rest (plug-ins, tests, benchmarks; optimised).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
cmake --preset default
cmake --build build/default -j"$(nproc)" --target murvane murvane-gen
echo "Generating the demo band (8 s) ..."
build/default/tools/murvane-gen tools/scenes/demo.json --duration 8 -o build/default/demo.au > /dev/null
echo "Receiving broadcast FM at 99.5 MHz from the demo band:"
build/default/app/murvane --headless --mode wfm --freq 99500000 build/default/demo.au
echo "Building the plug-ins, tests and benchmarks ..."
cmake --build build/default -j"$(nproc)"
echo "Built into build/default."
