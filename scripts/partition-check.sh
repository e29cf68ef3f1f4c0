#!/usr/bin/env bash
# A real network partition between the program and the local server:
#
#   scripts/partition-check.sh [BUILD_DIR]
#
# Puts hemra-server in one network namespace and the program (with a virtual pad that
# presses and releases a button all the time) in another, joined by a veth pair; a third node
# beside the server keeps asking the program Hello, so lines are in flight both ways. While the
# pad sends, a table in the server's namespace drops everything on the veth; the program must
# show Disconnected within 20 s and the server must let go of the dead connection within 20 s.
# Then the table goes and the program must log in again by itself and send again. At the end the
# program is stopped as an operator stops it, and what it logged black is held against what the
# devices got: a black line that never arrived and that no red line names is a lost command, and
# fails the check, as does a move whose Stop never came. Needs root (namespaces and nftables);
# without it, says so and exits 0. Everything it makes is named with its process id and removed
# on every way out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "partition-check: skipped, needs root (network namespaces and nftables)"
    exit 0
fi
for tool in ip nft; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "partition-check: $tool is missing (scripts/setup.sh installs it)" >&2
        exit 1
    }
done
server_bin=$build/tools/hemra-server/hemra-server
driver_bin=$build/tests/app/wendelor-partition
ledger_bin=$build/tests/app/wendelor-ledger
for f in "$server_bin" "$driver_bin" "$ledger_bin"; do
    [ -x "$f" ] || {
        echo "partition-check: $f is not built" >&2
        exit 1
    }
done

id=$$
ns_server=wendelor-ps-$id
ns_program=wendelor-pp-$id
# Interface names are at most 15 characters.
veth_server=wps$id
veth_program=wpp$id
server_ip=10.213.0.1
program_ip=10.213.0.2
port=6057
work=$(mktemp -d)
server_pid=""
driver_pid=""
ticker_pid=""

cleanup() {
    local status=$?
    # Children first (by their ids), then what holds them: the namespaces go with their
    # interfaces and their tables.
    for pid in $ticker_pid $driver_pid $server_pid; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in $ticker_pid $driver_pid $server_pid; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns del "$ns_server" 2>/dev/null || true
    ip netns del "$ns_program" 2>/dev/null || true
    ip link del "$veth_server" 2>/dev/null || true
    if [ "$status" -ne 0 ] && [ -d "$work" ]; then
        echo "partition-check: server log (last lines):" >&2
        tail -n 20 "$work/server.log" >&2 2>/dev/null || true
        echo "partition-check: program output (last lines):" >&2
        tail -n 20 "$work/program.out" >&2 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say() { printf 'partition-check: %s\n' "$*"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
count() {
    local n
    n=$(grep -c -- "$1" "$2" 2>/dev/null || true)
    echo "${n:-0}"
}
# wait_for NEEDLE FILE COUNT SECONDS: true once FILE holds COUNT lines with NEEDLE.
wait_for() {
    local deadline
    deadline=$(awk -v n="$(now)" -v s="$4" 'BEGIN { printf "%.1f", n + s }')
    while awk -v n="$(now)" -v d="$deadline" 'BEGIN { exit !(n < d) }'; do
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
printf 'partition-key\n' >"$work/keys/Wendelor.key"
printf 'partition-key\n' >"$work/Wendelor.key"
printf 'ticker-key\n' >"$work/keys/Ticker.key"
chmod 600 "$work/keys/Wendelor.key" "$work/Wendelor.key" "$work/keys/Ticker.key"
cp "$here/resources/config.cfg" "$work/partition.cfg"
printf '\nHEMRA_Server %s\nHEMRA_Port %s\nKey_File_Name %s\n' \
    "$server_ip" "$port" "$work/Wendelor.key" >>"$work/partition.cfg"

ip netns exec "$ns_server" "$server_bin" --listen "$server_ip" --port "$port" \
    --keys "$work/keys" --device pm16c04-4 --device Shutter --log "$work/server.log" \
    >"$work/server.out" 2>&1 &
server_pid=$!
wait_for "listening on" "$work/server.log" 1 10 || {
    echo "partition-check: the server did not start" >&2
    exit 1
}

ip netns exec "$ns_program" env QT_QPA_PLATFORM=offscreen SDL_NO_SIGNAL_HANDLERS=1 \
    "$driver_bin" -c "$work/partition.cfg" -e >"$work/program.out" 2>&1 &
driver_pid=$!
wait_for "(Wendelor) logged in" "$work/server.log" 1 30 || {
    echo "partition-check: the program did not log in" >&2
    exit 1
}
say "program logged in across the veth pair"
wait_for "got \[SetValue" "$work/server.log" 3 15 || {
    echo "partition-check: the pad's commands do not reach the server" >&2
    exit 1
}
say "the pad sends: $(count "got \[" "$work/server.log") commands so far"

# A node beside the server asks the program Hello ten times a second, so that at the cut the
# server has lines to the program in flight: then keep-alive alone never notices.
# shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
ip netns exec "$ns_server" bash -c '
    exec 3<>"/dev/tcp/$1/$2" || exit 1
    read -r -t 5 challenge <&3 || exit 1
    printf "Ticker ticker-key\n" >&3
    cat <&3 >"$3" 2>/dev/null &
    for _ in $(seq 1200); do
        printf "Ticker>Wendelor Hello\n" >&3 || break
        sleep 0.1
    done
    kill $! 2>/dev/null' ticker "$server_ip" "$port" "$work/ticker.out" &
ticker_pid=$!
wait_for "@Hello Hello! I am Wendelor" "$work/ticker.out" 3 10 || {
    echo "partition-check: the program does not answer the ticker node" >&2
    exit 1
}
say "the ticker node's requests reach the program and are answered"

failures=0
cut_at=$(now)
ip netns exec "$ns_server" nft -f - <<'EOF'
table inet partition {
    chain in { type filter hook input priority -300; policy drop; iifname "lo" accept; }
    chain out { type filter hook output priority -300; policy drop; oifname "lo" accept; }
}
EOF
say "link cut"
program_seen=""
server_seen=""
server_closed_before=$(count "(Wendelor) closed" "$work/server.log")
# Watched for 25 s: long enough to tell a 20 s bound from no bound at all.
while awk -v t="$(since "$cut_at")" 'BEGIN { exit !(t < 25) }'; do
    if [ -z "$program_seen" ] && [ "$(count "partition-driver: Disconnected" "$work/program.out")" -ge 1 ]; then
        program_seen=$(since "$cut_at")
        say "program shows Disconnected after $program_seen s"
    fi
    if [ -z "$server_seen" ] && [ "$(count "(Wendelor) closed" "$work/server.log")" -gt "$server_closed_before" ]; then
        server_seen=$(since "$cut_at")
        say "server closed the dead connection after $server_seen s"
    fi
    [ -n "$program_seen" ] && [ -n "$server_seen" ] && break
    sleep 0.1
done
if [ -z "$program_seen" ] || awk -v t="$program_seen" 'BEGIN { exit !(t > 20) }'; then
    echo "partition-check: FAIL the program did not show Disconnected within 20 s of the cut (${program_seen:-not in $(since "$cut_at") s})" >&2
    failures=$((failures + 1))
fi
if [ -z "$server_seen" ] || awk -v t="$server_seen" 'BEGIN { exit !(t > 20) }'; then
    echo "partition-check: FAIL the server kept the dead connection more than 20 s (${server_seen:-not in $(since "$cut_at") s})" >&2
    failures=$((failures + 1))
fi

ip netns exec "$ns_server" nft delete table inet partition
healed_at=$(now)
say "link healed"
if wait_for "(Wendelor) logged in" "$work/server.log" 2 45; then
    say "program logged in again $(since "$healed_at") s after the heal"
    before=$(count "got \[" "$work/server.log")
    if wait_for "got \[" "$work/server.log" $((before + 3)) 15; then
        say "the pad's commands arrive again"
    else
        echo "partition-check: FAIL no commands after the new login" >&2
        failures=$((failures + 1))
    fi
else
    echo "partition-check: FAIL no new login within 45 s of the heal" >&2
    failures=$((failures + 1))
fi

# Time for answers and Stops sent again after the new login, then the operator's stop: the
# program lets go of what it holds and ends.
sleep 5
kill -TERM "$ticker_pid" 2>/dev/null || true
kill -TERM "$driver_pid" 2>/dev/null || true
for _ in $(seq 100); do
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$driver_pid" 2>/dev/null; then
    echo "partition-check: FAIL the program did not end within 10 s of SIGTERM" >&2
    failures=$((failures + 1))
fi
sleep 1 # the last Stop's line in the server's log
if "$ledger_bin" "$work/program.out" "$work/server.log" >"$work/ledger.out" 2>&1; then
    sed 's/^/partition-check: /' "$work/ledger.out"
    say "every command logged black arrived or was named red, and every move got its Stop"
else
    sed 's/^/partition-check: /' "$work/ledger.out" >&2
    echo "partition-check: FAIL commands were lost, or a Stop due never arrived" >&2
    failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
    echo "partition-check: $failures check(s) failed" >&2
    exit 1
fi
say "passed"
