#!/usr/bin/env bash
# Sets up and builds Wendelor, then runs it against a local message server with simulated
# devices (Shutter and pm16c04-4), all on this machine. Stops the server when Wendelor ends.
#   scripts/run.sh [Wendelor options...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$here/build"
run_dir="$here/run"

"$here/scripts/setup.sh" "$build_dir" >/dev/null

# The program reads its configuration and key file from its own directory, so the run folder
# holds a copy of the executable next to them.
mkdir -p "$run_dir/keys"
chmod 700 "$run_dir" "$run_dir/keys"
cp -f "$build_dir/Wendelor" "$run_dir/Wendelor"
[ -f "$run_dir/config.cfg" ] || cp "$here/resources/config.cfg" "$run_dir/config.cfg"

# A fresh set of random keys for the node Wendelor, known to both sides, readable by the
# owner only.
(
    umask 077
    for _ in $(seq 16); do
        od -An -N16 -tx1 /dev/urandom | tr -d ' \n'
        echo
    done >"$run_dir/Wendelor.key"
)
cp -f "$run_dir/Wendelor.key" "$run_dir/keys/Wendelor.key"
chmod 600 "$run_dir/Wendelor.key" "$run_dir/keys/Wendelor.key"

port=$(awk 'toupper($1) == "HEMRA_PORT" { p = $2 } END { gsub(/"/, "", p); print p }' "$run_dir/config.cfg")
port=${port:-6057}

"$build_dir/tools/hemra-server/hemra-server" --listen 127.0.0.1 --port "$port" \
    --keys "$run_dir/keys" --device Shutter --device pm16c04-4 \
    --log "$run_dir/hemra-server.log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT

# Give the server a moment to listen before the program's first connection attempt.
for _ in $(seq 50); do
    grep -q -i 'listening' "$run_dir/hemra-server.log" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "run: hemra-server did not start (port $port in use?)" >&2; exit 1; }
    sleep 0.1
done
echo "run: hemra-server on 127.0.0.1:$port with devices Shutter and pm16c04-4 (log: $run_dir/hemra-server.log)" >&2

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found; starting Wendelor under Xvfb (a virtual X server)" >&2
    xvfb-run -a -s "-screen 0 1280x1024x24" "$run_dir/Wendelor" "$@"
else
    "$run_dir/Wendelor" "$@"
fi
