#!/usr/bin/env bash
# Installs what is missing, builds Murvane (optimised, with tests and
# benchmarks), then receives three seconds from the simulator plug-in to show
# that a live band comes in.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
cmake --preset default
cmake --build build/default -j"$(nproc)"
echo "Built into build/default. Receiving from the simulator:"
build/default/tools/murvane-record --plugin build/default/plugins/MurvaneSimulator.so --seconds 3
