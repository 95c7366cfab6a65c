#!/usr/bin/env bash
# Makes the README's pictures in docs/images again: builds the test programs that take them and
# runs those tests with BV_SCREENSHOT_DIR naming a folder of their own, then copies the pictures.
#   BUILD_DIR  build folder (default: build)
#   JOBS       parallel jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
./scripts/configure.sh "$build_dir"
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target test_kiosk_end_to_end test_gui_end_to_end bvcld bv_demo_server

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
export BV_SCREENSHOT_DIR=$shots
# The kiosk of the demonstration as the run shows it: the built bvcld, the demonstration server.
"$build_dir/tests/kiosk/endtoend/test_kiosk_end_to_end" \
    --gtest_filter=KioskEndToEndTest.TheUserInstallsTheDemonstrationFilesetFromTheCatalogue
# The agent beside the daemon installing a fileset that restarts the machine (the sandbox's
# shutdown stand-in only records it).
"$build_dir/tests/gui/EndToEnd/test_gui_end_to_end" --gtest_filter='AgentStatusCoverEndToEndTest.*'

mkdir -p docs/images
copy() {
    cp "$shots/$1.png" "docs/images/$2.png"
    echo "docs/images/$2.png"
}
copy kiosk-end-to-end-catalogue-after kiosk-catalogue
copy kiosk-end-to-end-details kiosk-details
copy kiosk-end-to-end-device-information kiosk-device-information
copy agent-status-screen agent-status-screen
copy agent-quit-dialog agent-quit-dialog
