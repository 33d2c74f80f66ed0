#!/usr/bin/env bash
# Builds the Linux target and runs the demo program through the stand-in host.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target vakrun vakfnlib -j "$(nproc)"
build/linux/bin/vakrun "${@:-runner/demo.vak}"
