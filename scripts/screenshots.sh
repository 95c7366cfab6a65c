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
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target test_kiosk_home test_kiosk_details test_gui

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
export BV_SCREENSHOT_DIR=$shots
"$build_dir/tests/kiosk/home/test_kiosk_home" \
    --gtest_filter=DesktopHomeScreenTest.TheBannerAndTheCardsStayInsideTheListAtBothScreenSizes
"$build_dir/tests/kiosk/details/test_kiosk_details" \
    --gtest_filter=DetailsScreenTest.TheBoxesStayClearOfTheScrollbarAtBothScreenSizes
"$build_dir/tests/gui/test_gui" --gtest_filter=QuitRunningProcessDialogTest.MessageStartAndScreenshot

mkdir -p docs/images
for picture in kiosk-catalogue kiosk-details agent-quit-dialog; do
    cp "$shots/$picture.png" "docs/images/$picture.png"
    echo "docs/images/$picture.png"
done
