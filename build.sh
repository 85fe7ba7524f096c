#!/usr/bin/env bash
# Installs what is missing and builds Murvane (optimised, with tests and benchmarks).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/install-deps.sh
cmake --preset default
cmake --build build/default -j"$(nproc)"
echo "Built into build/default."
