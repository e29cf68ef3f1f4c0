#!/usr/bin/env bash
# A bounded drive through a real link cut: the local server with its simulated pm16c04-4 in one
# network namespace, the program holding the right stick at SpeedHigh (5000 steps/s) in another,
# joined by a veth pair; while the motor runs, a table in the server's namespace drops
# everything on the veth. The motor must end its move by itself within speed x lead + 50 steps
# of travel after the cut, for DRIVE_LEAD 0.3: 1550. The unbounded sample drive beside it runs
# to its far target.
#
#   scripts/bounded-partition.sh [BUILD_DIR] [RUNS]        (default build/, 20 runs)
#
# Travel after the cut is counted from the motor's own log: the last target it got, less where
# it was when it got it, is at least what it travelled after the cut. Needs root (namespaces
# and nftables); without it, says so and exits 0. Everything it makes is named with its process
# id and removed on every way out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-20}

if [ "$(id -u)" -ne 0 ]; then
    echo "bounded-partition: skipped, needs root (network namespaces and nftables)"
    exit 0
fi
for tool in ip nft; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "bounded-partition: $tool is missing (scripts/setup.sh installs it)" >&2
        exit 1
    }
done
server_bin=$build/tools/hemra-server/hemra-server
program_bin=$build/tests/app/wendelor-heldpad
for f in "$server_bin" "$program_bin"; do
    [ -x "$f" ] || {
        echo "bounded-partition: $f is not built" >&2
        exit 1
    }
done

id=$$
ns_server=wendelor-bs-$id
ns_program=wendelor-bp-$id
veth_server=wbs$id
veth_program=wbp$id
server_ip=10.214.0.1
program_ip=10.214.0.2
port=6057
work=$(mktemp -d)
server_pid=""
program_pid=""

stop_program() {
    [ -n "$program_pid" ] || return 0
    kill -KILL "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
}
cleanup() {
    local status=$?
    stop_program
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$server_pid" 2>/dev/null || true
    fi
    ip netns del "$ns_server" 2>/dev/null || true
    ip netns del "$ns_program" 2>/dev/null || true
    ip link del "$veth_server" 2>/dev/null || true
    if [ "$status" -ne 0 ] && [ -d "$work" ]; then
        echo "bounded-partition: server log (last lines):" >&2
        tail -n 20 "$work/server.log" >&2 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

count() {
    local n
    n=$(grep -c -- "$1" "$2" 2>/dev/null || true)
    echo "${n:-0}"
}
# wait_for NEEDLE FILE COUNT TENTHS: true once FILE holds COUNT lines with NEEDLE.
wait_for() {
    local i
    for ((i = 0; i < $4; i++)); do
        [ "$(count "$1" "$2")" -ge "$3" ] && return 0
        sleep 0.1
    done
    return 1
}

ip netns add "$ns_server"
ip netns add "$ns_program"
ip link add "$veth_server" type veth peer name "$veth_program"
ip link set "$veth_server" netns "$ns_server"
ip link set "$veth_program" netns "$ns_program"
ip -n "$ns_server" addr add "$server_ip/24" dev "$veth_server"
ip -n "$ns_program" addr add "$program_ip/24" dev "$veth_program"
for ns in "$ns_server" "$ns_program"; do
    ip -n "$ns" link set lo up
done
ip -n "$ns_server" link set "$veth_server" up
ip -n "$ns_program" link set "$veth_program" up

mkdir -p "$work/keys"
printf 'bounded-key\n' >"$work/keys/Wendelor.key"
printf 'bounded-key\n' >"$work/Wendelor.key"
chmod 600 "$work/keys/Wendelor.key" "$work/Wendelor.key"

ip netns exec "$ns_server" "$server_bin" --listen "$server_ip" --port "$port" \
    --keys "$work/keys" --device pm16c04-4 --log "$work/server.log" >"$work/server.out" 2>&1 &
server_pid=$!
wait_for "listening on" "$work/server.log" 1 100 || {
    echo "bounded-partition: the server did not start" >&2
    exit 1
}

# config KIND CHANNEL: the sample, the server, and the drive on the right stick.
config() {
    local cfg=$work/$2.cfg
    cp "$here/resources/config-en.cfg" "$cfg"
    printf '\nHEMRA_Server %s\nHEMRA_Port %s\nKey_File_Name %s\n' \
        "$server_ip" "$port" "$work/Wendelor.key" >>"$cfg"
    if [ "$1" = bounded ]; then
        cat >>"$cfg" <<EOF
POSITION pm16c04-4.$2 "GetValue"
DRIVE BX CTRL3 B_RX pm16c04-4.$2 "SetValue %p" "SetValue %p" "Stop"
DRIVE_BAND BX 0.15 "SpeedLow" 100
DRIVE_BAND BX 0.50 "SpeedMiddle" 1000
DRIVE_BAND BX 0.90 "SpeedHigh" 5000
DRIVE_LEAD BX 0.3
EOF
    else
        cat >>"$cfg" <<EOF
DRIVE X CTRL3 B_RX pm16c04-4.$2 "SetValue 60000" "SetValue -60000" "Stop"
DRIVE_BAND X 0.15 "SpeedLow"
DRIVE_BAND X 0.50 "SpeedMiddle"
DRIVE_BAND X 0.90 "SpeedHigh"
EOF
    fi
    echo "$cfg"
}

# run KIND CHANNEL: prints the travel after the cut, at least.
run() {
    local cfg starts reached last from to stop
    config "$1" "$2" >"$work/cfgname"
    cfg=$(cat "$work/cfgname")
    ip netns exec "$ns_program" env QT_QPA_PLATFORM=offscreen WENDELOR_HELD_AXIS=rightx:0.95 \
        "$program_bin" -c "$cfg" -e >/dev/null 2>&1 &
    program_pid=$!
    starts="Motor pm16c04-4.$2 starts at"
    wait_for "$starts" "$work/server.log" $([ "$1" = bounded ] && echo 4 || echo 1) 300 || {
        echo "bounded-partition: the motor $2 never ran" >&2
        return 1
    }
    sleep 0.2
    nft add table inet "wendelor_cut_$id"
    nft add chain inet "wendelor_cut_$id" in "{ type filter hook input priority 0; policy accept; }"
    nft add rule inet "wendelor_cut_$id" in iifname "$veth_server" drop
    nft add chain inet "wendelor_cut_$id" out "{ type filter hook output priority 0; policy accept; }"
    nft add rule inet "wendelor_cut_$id" out oifname "$veth_server" drop
    reached="Motor pm16c04-4.$2 stops at"
    wait_for "$reached" "$work/server.log" 1 $([ "$1" = bounded ] && echo 50 || echo 200) || true
    ip netns exec "$ns_server" nft delete table inet "wendelor_cut_$id" 2>/dev/null || true
    stop_program
    last=$(grep -- "$starts" "$work/server.log" | tail -n1)
    from=$(sed -n 's/.* starts at \([^ ]*\) toward .*/\1/p' <<<"$last")
    to=$(sed -n 's/.* toward \([^ ]*\) at .*/\1/p' <<<"$last")
    stop=$(grep -- "$reached" "$work/server.log" | tail -n1 | sed -n 's/.* stops at \([^ ]*\).*/\1/p')
    [ -n "$stop" ] || stop=running
    awk -v f="$from" -v t="$to" -v s="$stop" 'BEGIN { printf "%.0f %s\n", t - f, s }'
}

# The table must be in the server's namespace: run nft there.
nft_bin=$(command -v nft)
nft() { ip netns exec "$ns_server" "$nft_bin" "$@"; }

worst=0
within=0
for ((i = 0; i < runs; i++)); do
    run bounded "ch$((100 + i))" >"$work/result"
    read -r travel stop <"$work/result"
    [ "$stop" != running ] || {
        echo "bounded-partition: run $i: the bounded drive's motor did not stop by itself" >&2
        exit 1
    }
    [ "$travel" -gt "$worst" ] && worst=$travel
    [ "$travel" -le 1550 ] && within=$((within + 1))
done
echo "bounded-partition: link cut, bounded: $within/$runs runs within 1550 steps, worst $worst steps"
run unbounded ch199 >"$work/result"
read -r travel stop <"$work/result"
echo "bounded-partition: link cut, unbounded: its last target lay $travel steps ahead (stopped: $stop)"
[ "$within" -eq "$runs" ]
