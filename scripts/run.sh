#!/usr/bin/env bash
# Installs what is missing, builds bvcld and runs it in a sandbox platform root under the
# build folder. Extra arguments go to bvcld.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target bvcld --parallel "${JOBS:-$(nproc)}"

sandbox="$(pwd)/$build_dir/sandbox"
# The stand-ins of the macOS tools the daemon runs and the provisioned key files.
./scripts/sandbox.sh "$sandbox"
BVCLD_PLATFORM_ROOT="$sandbox" "$build_dir/QtClient/bvcld" "$@"
log="$sandbox/private/var/log/bvcld.log"
echo "Log file: $log"
tail -n 20 "$log"
