#!/usr/bin/env bash
# Sets up and builds Wendelor and the local server (nothing else: scripts/test.sh builds the
# tests), then runs it against a local message server with simulated
# devices (Shutter and pm16c04-4), all on this machine. Stops the server when Wendelor ends.
#
#   scripts/run.sh [--port N] [Wendelor options...]
#   scripts/run.sh --virtual-pad     the same rehearsal driven by the keyboard and the mouse
#
# The port of both the server and the program: --port N, else the environment variable
# WENDELOR_PORT, else HEMRA_Port of the configuration, else 6057. Port 0 takes a free one.
# The process ids go to run/Wendelor.pid and run/hemra-server.pid while they run.
# Without a display it runs under Xvfb and names that display and its authority file, so that
# another shell (on ssh, say) can look at the window.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$here/build"
run_dir="$here/run"

die() {
    printf 'run: %s\n' "$*" >&2
    exit 1
}

# --port is ours; everything else goes to Wendelor, whose -c/-config choice we follow.
port=${WENDELOR_PORT:-}
args=()
config_c="" config_config="" virtual_pad=""
while [ $# -gt 0 ]; do
    case "$1" in
    --port)
        [ $# -ge 2 ] || die "--port needs a number"
        port=$2
        shift 2
        continue
        ;;
    --port=*) port=${1#--port=} ;;
    --virtual-pad)
        virtual_pad=1
        args+=("$1")
        ;;
    *)
        lower=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')
        if [ "$lower" = "-c" ] && [ $# -ge 2 ]; then config_c=$2; fi
        if [ "$lower" = "-config" ] && [ $# -ge 2 ]; then config_config=$2; fi
        args+=("$1")
        ;;
    esac
    shift
done
if [ -n "$port" ]; then
    [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$port" -le 65535 ] ||
        die "the port must be a number from 0 to 65535, not '$port'"
fi

"$here/scripts/setup.sh" --target Wendelor --target hemra-server "$build_dir" >/dev/null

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

config=${config_config:-${config_c:-config.cfg}}
case "$config" in
/*) config_path=$config ;;
*) config_path="$run_dir/$config" ;;
esac
if [ -z "$port" ]; then
    port=$(awk 'toupper($1) == "HEMRA_PORT" { p = $2 } END { gsub(/"/, "", p); print p }' \
        "$config_path" 2>/dev/null || true)
    port=${port:-6057}
fi

server_log="$run_dir/hemra-server.log"
rm -f "$server_log" "$run_dir/Wendelor.pid" "$run_dir/hemra-server.pid"
"$build_dir/tools/hemra-server/hemra-server" --listen 127.0.0.1 --port "$port" \
    --keys "$run_dir/keys" --device Shutter --device pm16c04-4 \
    --log "$server_log" >"$run_dir/hemra-server.out" 2>&1 &
server_pid=$!
echo "$server_pid" >"$run_dir/hemra-server.pid"
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -f "$run_dir/hemra-server.pid" "$run_dir/Wendelor.pid"' EXIT

# Wait for the listen line before the program's first connection attempt.
listening=""
for _ in $(seq 100); do
    listening=$(grep -m1 -o 'listening on [^ ]* port [0-9]*' "$server_log" 2>/dev/null || true)
    [ -n "$listening" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        why=$(grep -h -o -i 'cannot .*' "$server_log" "$run_dir/hemra-server.out" 2>/dev/null | head -n1 || true)
        die "the local server did not start: ${why:-see $server_log}; choose another port: scripts/run.sh --port N, or WENDELOR_PORT=N scripts/run.sh (0 takes a free one)"
    fi
    sleep 0.1
done
[ -n "$listening" ] || die "the local server did not start listening within 10 s (log: $server_log)"
port=${listening##* }
echo "run: hemra-server on 127.0.0.1:$port with devices Shutter and pm16c04-4 (log: $server_log)" >&2

# The program's port: the chosen configuration, then this run's port after it (the last
# HEMRA_Port counts), named last so that its -config wins.
{
    echo "# Written by scripts/run.sh for this run: the chosen configuration, on port $port."
    printf 'INCLUDE "%s"\n' "$config"
    echo "HEMRA_Port $port"
} >"$run_dir/run.cfg"
args+=(-config run.cfg)

if [ -n "$virtual_pad" ]; then
    echo "run: virtual pad: arrows d-pad, W/A/S/D left stick, I/J/K/L right stick, Q/E shoulders," \
        "Z/X/C/V A/B/X/Y, Shift left trigger, Space right trigger, Backspace/Return/Home" \
        "back/start/guide; or press its rows with the mouse" >&2
fi

# The shell becomes the program, so the pid written is the program's.
start=(sh -c 'echo $$ >"$0"; exec "$@"' "$run_dir/Wendelor.pid" "$run_dir/Wendelor" "${args[@]}")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found; starting Wendelor under Xvfb (a virtual X server)" >&2
    # xvfb-run picks a free display number; only the command it runs knows which.
    xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
        echo "run: Xvfb display $DISPLAY (authority file $XAUTHORITY); to look at it from" \
            "another shell, on ssh too: x11vnc -display $DISPLAY -auth $XAUTHORITY -localhost" \
            "(package x11vnc), then a VNC viewer through ssh -L 5900:localhost:5900" >&2
        exec "$@"' sh "${start[@]}"
else
    "${start[@]}"
fi
