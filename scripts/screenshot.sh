#!/usr/bin/env bash
# Makes the README's picture of the main window again, after the window has changed:
# the real window with the sample configuration, logged in to the local server with its
# simulated devices, one virtual gamepad and one press, on a virtual X server (Xvfb).
#
#   scripts/screenshot.sh [OUTPUT.png]      (default: docs/main-window.png)
#
# The configuration and key file are copied to a folder named like a user's
# (/home/operator/lab, made for the picture and removed after it) so that the log's lines
# show no build machine's folders; where that cannot be made, a temporary folder is used.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$here/build"
output=${1:-"$here/docs/main-window.png"}

"$here/scripts/setup.sh" "$build_dir" >/dev/null
mkdir -p "$(dirname "$output")"

# Only a folder this script made is removed again.
folder=/home/operator/lab
made=""
if [ ! -e /home/operator ] && mkdir -p "$folder" 2>/dev/null; then
    made=/home/operator
else
    folder=$(mktemp -d)
    made=$folder
    echo "screenshot: /home/operator is not free; the log shows $folder" >&2
fi
trap 'rm -rf -- "$made"' EXIT

# Xvfb even when a display is there, so the picture does not depend on the desktop's theme.
env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build_dir/tests/app/screenshot_MainWindow" "$output" "$folder"
