#!/usr/bin/env bash
# Builds and tests this project on another Debian release, as a fresh machine of it would:
# makes a minimal root of RELEASE with debootstrap from the archive this machine's apt sources
# name, clones the committed HEAD of this tree into it, and runs there, with chroot, the
# README's test command (scripts/test.sh) and the package build (scripts/package.sh). Fails
# when either fails or when the build shows a compiler warning; lists the warnings and the
# failed tests, and prints the time of each step.
#
#   scripts/release-check.sh RELEASE          e.g. scripts/release-check.sh trixie
#
# Needs root (debootstrap, chroot, mounts). The root is made in a temporary folder (TMPDIR,
# default /var/tmp) and removed at the end, also after a failure; WENDELOR_KEEP_ROOT=1 keeps
# it (unmounted). The packages debootstrap fetches are kept for a week in a cache folder
# (WENDELOR_CACHE, default ~/.cache/wendelor) to save the download next time; a machine
# without the cache fetches them. WENDELOR_JOBS limits the build's parallel jobs, inside too.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/archive.sh
. "$here/scripts/archive.sh"

say() { printf 'release-check: %s\n' "$*" >&2; }
die() {
    printf 'release-check: error: %s\n' "$*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: scripts/release-check.sh RELEASE (a Debian code name, e.g. trixie)"
release=$1
case "$release" in
'' | *[!a-z]*) die "RELEASE must be a Debian code name such as bookworm or trixie, not [$release]" ;;
esac
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"

if ! command -v debootstrap >/dev/null 2>&1; then
    say "installing debootstrap"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends debootstrap >&2 || die "could not install debootstrap"
fi
[ -e "/usr/share/debootstrap/scripts/$release" ] || die "debootstrap here does not know the release $release"
archive=$(debian_archive)
[ -n "$archive" ] || die "no Debian archive in this machine's apt sources"
git -C "$here" rev-parse --verify -q HEAD >/dev/null || die "$here is not a git checkout with a commit"
head=$(git -C "$here" rev-parse --short HEAD)
[ -z "$(git -C "$here" status --porcelain)" ] ||
    say "note: uncommitted changes in $here are not part of the check (it clones HEAD, $head)"

exec 4>&2
started=$SECONDS
timings=()
# Runs a step, records its time; the step's own status is returned.
timed() {
    local name=$1 t0=$SECONDS status=0
    shift
    "$@" || status=$?
    timings+=("$(printf '%-28s %4d s%s' "$name" $((SECONDS - t0)) "$([ "$status" -eq 0 ] || echo "  (failed, status $status)")")")
    return "$status"
}
print_timings() {
    local line
    say "times on $release:"
    for line in "${timings[@]}"; do printf '  %s\n' "$line" >&2; done
    printf '  %-28s %4d s\n' "whole check" $((SECONDS - started)) >&2
}

# Not /tmp: it may be mounted nodev, and debootstrap makes device nodes.
root=$(mktemp -d "${TMPDIR:-/var/tmp}/wendelor-$release-root.XXXXXX")
chmod 755 "$root"
logs=$(mktemp -d "${TMPDIR:-/var/tmp}/wendelor-$release-logs.XXXXXX")

# A long step runs in the background and is waited for, so that an interrupt is handled at
# once and not only when the step ends; its process id, for the clean-up.
step_pid=""
fetch=""
bounded() {
    local limit=$1 status=0
    shift
    timeout --kill-after=60 "$limit" "$@" &
    step_pid=$!
    wait "$step_pid" || status=$?
    step_pid=""
    return "$status"
}

# The processes still running inside the root (a test's leftovers), by process id.
root_pids() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
    done
    return 0
}
cleanup() {
    set +e # all of it, whatever fails
    exec 2>&4 # an interrupt can come while a step's output goes to its log
    local pids m
    # timeout passes the signal on to the step it bounds.
    [ -z "$step_pid" ] || { kill -TERM "$step_pid" 2>/dev/null; wait "$step_pid" 2>/dev/null; }
    pids=$(root_pids)
    if [ -n "$pids" ]; then
        say "ending what still runs in the root: $(echo "$pids" | tr '\n' ' ')"
        # shellcheck disable=SC2086
        kill -TERM $pids 2>/dev/null
        for _ in $(seq 50); do
            [ -z "$(root_pids)" ] && break
            sleep 0.1
        done
        pids=$(root_pids)
        # shellcheck disable=SC2086
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
        sleep 0.2
    fi
    # Innermost first; a busy one is detached so that nothing under the root stays mounted.
    findmnt -rn -o TARGET | grep "^$root/" | sort -r | while read -r m; do
        umount "$m" 2>/dev/null || umount -l "$m"
    done
    [ -z "$fetch" ] || rm -rf --one-file-system "$fetch"
    if findmnt -rn -o TARGET | grep -q "^$root/"; then
        say "left $root in place: something is still mounted under it"
    elif [ -n "${WENDELOR_KEEP_ROOT:-}" ]; then
        say "kept $root (logs in $logs)"
    else
        rm -rf --one-file-system "$root"
    fi
    print_timings
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

# --- A fresh root ------------------------------------------------------------------------
cache=${WENDELOR_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/wendelor}/debootstrap
tarball="$cache/$release-minbase-$(dpkg --print-architecture).tar.gz"
make_root() {
    local log="$logs/debootstrap.log"
    # A week at most: older packages may be gone from the archive's index.
    if [ -f "$tarball" ] && [ -n "$(find "$tarball" -mtime -7)" ]; then
        say "making a fresh Debian $release root in $root (packages from $tarball)"
        if bounded 900 debootstrap --variant=minbase --unpack-tarball="$tarball" "$release" "$root" \
            "$archive" >"$log" 2>&1; then
            return 0
        fi
        say "the cached packages did not do; fetching them again"
        rm -f "$tarball"
        find "$root" -mindepth 1 -maxdepth 1 -exec rm -rf --one-file-system {} +
    fi
    mkdir -p "$cache"
    say "fetching the packages of a minimal Debian $release root from the machine's archive"
    fetch=$(mktemp -d "${TMPDIR:-/var/tmp}/wendelor-$release-fetch.XXXXXX")
    if bounded 900 debootstrap --variant=minbase --make-tarball="$tarball.part" "$release" "$fetch" \
        "$archive" >"$log" 2>&1; then
        mv -f "$tarball.part" "$tarball"
        rm -rf --one-file-system "$fetch"
        say "making a fresh Debian $release root in $root"
        bounded 900 debootstrap --variant=minbase --unpack-tarball="$tarball" "$release" "$root" \
            "$archive" >>"$log" 2>&1 && return 0
    else
        # No cache possible (a full disk, an old debootstrap): a root the plain way.
        rm -rf --one-file-system "$fetch" "$tarball.part"
        say "making a fresh Debian $release root in $root"
        bounded 900 debootstrap --variant=minbase "$release" "$root" "$archive" >>"$log" 2>&1 && return 0
    fi
    tail -n 20 "$log" >&2
    return 1
}
timed "debootstrap $release" make_root || die "debootstrap failed (log: $logs/debootstrap.log)"
# A real installation has this; debootstrap leaves it out.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
got=$(. "$root/etc/os-release" && printf '%s' "${VERSION_CODENAME:-}")
[ "$got" = "$release" ] || say "note: the root calls itself [$got], not $release"

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"

say "cloning $head into the root"
git clone -q --no-hardlinks "$here" "$root/root/wendelor" || die "git clone into the root failed"

# As root inside, with a clean environment: what a fresh machine of that release has; bounded
# to SECONDS, the first argument, so that a hanging step shows as a failure.
in_root() {
    local limit=$1
    shift
    bounded "$limit" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        ${WENDELOR_JOBS:+WENDELOR_JOBS="$WENDELOR_JOBS"} \
        bash -c 'cd /root/wendelor && exec "$@"' in-root "$@"
}

status=0
say "scripts/test.sh in the root (log: $logs/test.log)"
timed "scripts/test.sh" in_root 3600 scripts/test.sh >"$logs/test.log" 2>&1 ||
    status=1
grep -E '^[0-9]+% tests passed|^The following tests|^[[:space:]]+[0-9]+ - ' "$logs/test.log" >&2 || true
if [ "$status" -ne 0 ]; then
    say "scripts/test.sh failed on $release: what failed, then its last lines"
    grep -E '^(FAIL!|   Loc: |QFATAL|.*\*\*\*(Failed|Timeout|Exception))|: error: ' "$logs/test.log" | head -n 40 >&2 || true
    tail -n 8 "$logs/test.log" >&2
fi

say "scripts/package.sh in the root (log: $logs/package.log)"
if timed "scripts/package.sh" in_root 1800 scripts/package.sh >"$logs/package.log" 2>&1; then
    deb="$root$(tail -n1 "$logs/package.log")"
    say "made $(basename "$deb"); Depends: $(dpkg-deb -f "$deb" Depends)"
    # Where SDL 3 comes from on that release: Debian's own where it has one.
    has_private=$(dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -cxF ./usr/lib/wendelor/libSDL3.so.0 || true)
    if [ "$release" = bookworm ]; then
        [ "$has_private" -eq 1 ] || { say "the package of $release holds no private SDL 3"; status=1; }
    else
        dpkg-deb -f "$deb" Depends | grep -q 'libsdl3-0' ||
            { say "the package of $release does not depend on libsdl3-0"; status=1; }
        [ "$has_private" -eq 0 ] || { say "the package of $release holds a private SDL 3"; status=1; }
    fi
else
    say "scripts/package.sh failed on $release; its last lines:"
    tail -n 30 "$logs/package.log" >&2
    status=1
fi

# Warnings of every build in the root (the test build and the package build), once each.
warnings=$(cat "$logs/test.log" "$logs/package.log" | grep -E ': warning: ' | sed 's|^/root/wendelor/||' |
    sort -u || true)
if [ -n "$warnings" ]; then
    say "compiler warnings on $release ($(wc -l <<<"$warnings")):"
    printf '%s\n' "$warnings" >&2
    status=1
else
    say "no compiler warnings on $release"
fi

[ "$status" -eq 0 ] || die "failed on Debian $release (logs kept in $logs)"
rm -rf "$logs"
say "passed on Debian $release: test suite, package, no warnings"
