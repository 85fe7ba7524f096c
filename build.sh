#!/usr/bin/env bash
# Installs what is missing and builds everything (the receiver and its window,
# the plug-ins, the signal generator, tests and benchmarks; optimised). Then
# shows the receiver working: with a display, its window on the simulator's
# live band, tuned to the broadcast FM station at 99.7 MHz (stereo with RDS);
# without one, broadcast FM with RDS received headless from a generated demo
# band.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
cmake --preset default
echo "Building into build/default ..."
cmake --build build/default -j"$(nproc)"
echo "Built into build/default."
echo "Generating the demo band (8 s) into build/default/demo.au ..."
build/default/tools/murvane-gen tools/scenes/demo.json --duration 8 -o build/default/demo.au > /dev/null
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "Opening the receiver on the simulator's live band (broadcast FM at 99.7 MHz; close the window to end) ..."
  exec build/default/app/murvane --plugin build/default/plugins/MurvaneSimulator.so \
    --mode wfm --center 100000000 --freq 99700000
fi
echo "No display: receiving broadcast FM at 99.5 MHz from a generated demo band, headless."
build/default/app/murvane --headless --mode wfm --freq 99500000 build/default/demo.au
