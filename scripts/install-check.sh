#!/usr/bin/env bash
# Tries the Debian package as a laboratory would: installs it with apt on a fresh, minimal
# Debian root (debootstrap) of the release this machine runs, the one the package was built
# on (VERSION_CODENAME in /etc/os-release), that has nothing else (not even recommended
# packages), then,
# as a new user there, checks --version, --help, the libraries, the Japanese font, the first
# start with its per-user folder, --check, a login to the local server and the end on
# SIGTERM; then, with Xvfb and xdotool added, a start on an X server and the README's
# walk-through with --rehearse, its keys pressed on the virtual pad until the Stop arrives at
# the simulated device; last, the README's removal and purge.
#
#   scripts/install-check.sh [PACKAGE.deb]      (default: makes one with scripts/package.sh)
#
# Needs root (debootstrap, chroot) and the Debian archive named in this machine's own apt
# sources; takes a minute or two, most of it downloading. The root is made in a temporary
# folder (TMPDIR, default /var/tmp) and removed at the end; WENDELOR_KEEP_ROOT=1 keeps it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/archive.sh
. "$here/scripts/archive.sh"

say() { printf 'install-check: %s\n' "$*" >&2; }
die() {
    printf 'install-check: error: %s\n' "$*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap and chroot)"
if [ $# -gt 0 ]; then
    deb=$1
else
    deb=$("$here/scripts/package.sh" | tail -n1) || die "scripts/package.sh failed"
fi
[ -f "$deb" ] || die "no package file $deb"
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
version=$(dpkg-deb -f "$deb" Version) || die "$deb is not a Debian package"

# A package built on one Debian release does not install on another (libc, Qt's t64 names).
release=$(. /etc/os-release 2>/dev/null && printf '%s' "${VERSION_CODENAME:-}")
[ -n "$release" ] || die "no VERSION_CODENAME in /etc/os-release: which Debian release is this?"

# Where SDL 3 comes from: a private copy inside the package (Debian 12), or Debian's libsdl3-0.
if dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -qxF ./usr/lib/wendelor/libSDL3.so.0; then
    sdl=private
else
    sdl=system
    dpkg-deb -f "$deb" Depends | grep -q 'libsdl3-0' ||
        die "$deb holds no SDL 3 of its own and does not depend on libsdl3-0"
fi

if ! command -v debootstrap >/dev/null 2>&1; then
    say "installing debootstrap"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends debootstrap >&2 || die "could not install debootstrap"
fi

# The archive this machine installs from (never the security one).
archive=$(debian_archive)
[ -n "$archive" ] || die "no Debian archive in this machine's apt sources"
[ -e "/usr/share/debootstrap/scripts/$release" ] || die "this debootstrap does not know the release $release"

# Not /tmp: it may be mounted nodev, and debootstrap makes device nodes.
root=$(mktemp -d "${TMPDIR:-/var/tmp}/wendelor-debroot.XXXXXX")
chmod 755 "$root" # the root folder of the new system, which its users must enter
cleanup() {
    set +e # all of it, whatever fails
    # Ours (proc) and any that an interrupted debootstrap left, innermost first.
    findmnt -rn -o TARGET | grep "^$root/" | sort -r | while read -r m; do umount "$m"; done
    if findmnt -rn -o TARGET | grep -q "^$root/"; then
        say "left $root in place: something is still mounted under it"
    elif [ -n "${WENDELOR_KEEP_ROOT:-}" ]; then
        say "kept $root"
    else
        rm -rf --one-file-system "$root" "$root.debootstrap.log"
    fi
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

say "making a fresh Debian $release root in $root"
debootstrap --variant=minbase "$release" "$root" "$archive" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; die "debootstrap failed (log: $root.debootstrap.log)"; }
rm -f "$root.debootstrap.log"
# A real installation has these; debootstrap leaves them out.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
mount -t proc proc "$root/proc"

cp "$deb" "$root/tmp/"
# The README's walk-through configuration, from between its markers.
sed -n '/^<!-- first-configuration -->$/,/^<!-- \/first-configuration -->$/p' "$here/README.md" |
    grep -v -e '^<!--' -e '^```' >"$root/tmp/walkthrough.cfg"
grep -q '^DEADMAN' "$root/tmp/walkthrough.cfg" || die "README.md has no marked walk-through configuration"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
say "apt-get install $(basename "$deb") with nothing else installed first"
in_root sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/$(basename "$deb")" \
    >"$root/apt.log" 2>&1 || { tail -n 30 "$root/apt.log" >&2; die "apt-get install failed"; }
grep -E 'newly installed' "$root/apt.log" >&2 || true

in_root useradd -m -s /bin/bash lab
uid=$(in_root id -u lab)
gid=$(in_root id -g lab)

cat >"$root/tmp/try.sh" <<'TRY'
# As the new user: "$1" is "package" (the package as installed) or "x11" (a start on an X
# server, once Xvfb is added for it).
set -u
fail() {
    echo "FAIL: $*"
    for f in ~/wendelor.out ~/srv/server.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }; done
    exit 1
}
ok() { echo "ok: $*"; }
# Waits up to 60 s for a condition (a loaded machine is slow, a failure is still caught).
wait_for() {
    for _ in $(seq 300); do
        eval "$1" && return 0
        sleep 0.2
    done
    return 1
}
folder=$HOME/.config/Wendelor
sample=/usr/share/doc/wendelor/config.cfg
server=""

start_server() {
    mkdir -p ~/srv/keys && chmod 700 ~/srv ~/srv/keys
    rm -f ~/srv/server.log
    hemra-server --port 0 --keys ~/srv/keys --device Shutter --device pm16c04-4 \
        --log ~/srv/server.log >~/srv/server.out 2>&1 &
    server=$!
    wait_for "grep -q 'listening on' ~/srv/server.log 2>/dev/null" || fail "hemra-server does not listen"
    port=$(sed -n 's/.*listening on .* port \([0-9][0-9]*\).*/\1/p' ~/srv/server.log | head -n1)
    ok "hemra-server listens on port $port"
}
stop_server() {
    kill -TERM "$server"
    wait "$server" || fail "hemra-server ended with status $? on SIGTERM"
    ok "hemra-server ended on SIGTERM with status 0"
}
# Starts the program, waits for its login to the local server, ends it with SIGTERM.
log_in_and_end() {
    Wendelor >~/wendelor.out 2>&1 &
    local pid=$!
    wait_for "grep -q '(Wendelor) logged in' ~/srv/server.log" || fail "Wendelor did not log in to the local server"
    kill -TERM "$pid"
    wait "$pid" || fail "Wendelor ended with status $? on SIGTERM"
}

# The README's walk-through as a user without a server or a gamepad: its configuration,
# Wendelor --rehearse, hold Q (the left shoulder, the dead-man button) and press Up.
rehearse() {
    cp /tmp/walkthrough.cfg "$folder/config.cfg"
    Wendelor --rehearse --check >~/check.out 2>&1 || fail "the walk-through's configuration: $(head -c 300 ~/check.out)"
    DISPLAY=:99 QT_QPA_PLATFORM=xcb Wendelor --rehearse >~/rehearse.out 2>&1 &
    local pid=$! dir log win server
    wait_for "grep -q 'record and history go to ' ~/rehearse.out" || { cat ~/rehearse.out; fail "--rehearse named no folder"; }
    dir=$(sed -n 's/.*record and history go to \(.*\)$/\1/p' ~/rehearse.out | head -n1)
    log=$dir/hemra-server.log
    wait_for "grep -q '(Wendelor) logged in' '$log'" || { cat ~/rehearse.out; fail "--rehearse did not log in"; }
    ok "Wendelor --rehearse: $(grep -o 'hemra-server on .* simulates [^;]*' ~/rehearse.out | head -n1), logged in"
    wait_for "DISPLAY=:99 xdotool search --onlyvisible --name 'Rehearsal' >~/win.out 2>/dev/null" ||
        fail "no window titled Wendelor — Rehearsal"
    win=$(head -n1 ~/win.out)
    [ "$(DISPLAY=:99 xdotool getwindowname "$win")" = "Wendelor — Rehearsal" ] ||
        fail "the window is titled '$(DISPLAY=:99 xdotool getwindowname "$win")'"
    DISPLAY=:99 xdotool windowfocus --sync "$win" && sleep 0.5
    DISPLAY=:99 xdotool keydown q && sleep 0.2 && DISPLAY=:99 xdotool keydown Up
    wait_for "grep -q 'pm16c04-4.ch5 got \[SetValue -60000\]' '$log'" || { tail -n 20 "$log"; fail "holding Q and Up moved nothing"; }
    DISPLAY=:99 xdotool keyup Up
    wait_for "grep -q 'pm16c04-4.ch5 got \[Stop\]' '$log'" || { tail -n 20 "$log"; fail "releasing Up sent no Stop"; }
    DISPLAY=:99 xdotool keyup q
    ok "the walk-through: Q and Up moved pm16c04-4.ch5, the release sent its Stop"
    # The rehearsal's server is the program's child (this /proc shows the whole machine).
    server=$(awk -v p="$pid" '$2 == "(hemra-server)" && $4 == p { print $1 }' /proc/[0-9]*/stat 2>/dev/null | head -n1)
    [ -n "$server" ] || fail "no hemra-server runs as the rehearsal's child"
    kill -TERM "$pid"
    wait "$pid" || fail "Wendelor --rehearse ended with status $? on SIGTERM"
    wait_for "[ ! -e /proc/$server ]" || fail "the rehearsal's server ($server) outlived the program"
    [ ! -e "$dir" ] || fail "the rehearsal's folder $dir is still there"
    [ ! -e "$folder/DODHistory.dat" ] || fail "the rehearsal wrote DODHistory.dat into $folder"
    ok "the rehearsal ended on SIGTERM with status 0, its server and folder gone"
}

if [ "$1" = x11 ]; then
    Xvfb :99 -screen 0 1280x1024x24 -nolisten tcp >~/xvfb.out 2>&1 &
    xvfb=$!
    wait_for "[ -e /tmp/.X11-unix/X99 ]" || fail "Xvfb did not start"
    start_server
    sed -i "s/^HEMRA_Port .*/HEMRA_Port      $port/" "$folder/config.cfg"
    DISPLAY=:99 QT_QPA_PLATFORM=xcb log_in_and_end
    ok "on an X server: logged in, ended on SIGTERM with status 0"
    stop_server
    rehearse
    kill "$xvfb"
    exit 0
fi

[ "$(Wendelor --version)" = "Wendelor $VERSION" ] || fail "Wendelor --version: $(Wendelor --version 2>&1 | head -c 200)"
ok "Wendelor --version"
Wendelor --help | grep -qxF "  $folder" || fail "Wendelor --help does not name $folder"
ok "Wendelor --help names $folder"
# The X11 platform plugin too: the desktop menu starts the program through it.
for exe in /usr/bin/Wendelor /usr/bin/hemra-server /usr/lib/*/qt6/plugins/platforms/libqxcb.so; do
    [ -e "$exe" ] || fail "$exe is missing"
    ! ldd "$exe" | grep 'not found' || fail "ldd $exe: a library is missing"
done
if [ "$SDL" = private ]; then
    ldd /usr/bin/Wendelor | grep -q 'libSDL3\.so\.0 => /usr/bin/\.\./lib/wendelor/' ||
        fail "Wendelor does not take SDL 3 from /usr/lib/wendelor: $(ldd /usr/bin/Wendelor | grep SDL)"
    ok "ldd: every library found (the X11 platform plugin's too), SDL 3 from /usr/lib/wendelor"
else
    [ ! -e /usr/lib/wendelor ] || fail "the package brings /usr/lib/wendelor although SDL 3 is Debian's"
    ldd /usr/bin/Wendelor | grep -qE 'libSDL3\.so\.0 => /(usr/)?lib/[^ ]*-linux-gnu/libSDL3\.so\.0' ||
        fail "Wendelor does not take SDL 3 from Debian's libsdl3-0: $(ldd /usr/bin/Wendelor | grep SDL)"
    ok "ldd: every library found (the X11 platform plugin's too), SDL 3 from Debian's libsdl3-0"
fi
fc-list :lang=ja | grep -q . || fail "fc-list :lang=ja finds no font"
ok "a font with Japanese glyphs"
[ ! -e "$folder" ] || fail "$folder is there before the first start"

start_server
export QT_QPA_PLATFORM=offscreen
Wendelor >~/wendelor.out 2>&1 &
pid=$!
wait_for "grep -q 'Created the per-user folder' ~/wendelor.out" || fail "first start: no line about the per-user folder"
cmp -s "$folder/config.cfg" "$sample" || fail "first start: $folder/config.cfg is not the sample"
kill -TERM "$pid"
wait "$pid" || fail "first start: Wendelor ended with status $? on SIGTERM"
ok "first start made $folder with the sample and ended on SIGTERM with status 0"

# As a user would: the server's port and a key file beside the configuration.
sed -i "s/^HEMRA_Port .*/HEMRA_Port      $port/" "$folder/config.cfg"
(
    umask 077
    for _ in 1 2 3; do od -An -N16 -tx1 /dev/urandom | tr -d ' \n'; echo; done >"$folder/Wendelor.key"
)
cp "$folder/Wendelor.key" ~/srv/keys/Wendelor.key
(cd / && Wendelor --check >~/check.out 2>&1) || fail "Wendelor --check: $(head -c 300 ~/check.out)"
ok "Wendelor --check on the edited sample: $(tail -n1 ~/check.out)"

log_in_and_end
grep -q "^HEMRA_Port      $port\$" "$folder/config.cfg" || fail "the second start did not keep the edited configuration"
ok "second start kept the edited file, logged in, ended on SIGTERM with status 0"
stop_server
TRY

as_lab() {
    chroot --userspec="$uid:$gid" --groups="$gid" "$root" env -i PATH=/usr/bin:/bin HOME=/home/lab \
        USER=lab LANG=C.UTF-8 VERSION="$version" SDL="$sdl" bash -c 'cd && bash /tmp/try.sh "$0"' "$1"
}
say "trying it as the new user lab"
as_lab package || die "the installed package failed a check"

# Only now, so that nothing Xvfb brings hides a library the package lacks.
say "adding Xvfb and xdotool for a start on an X server and the rehearsal"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xvfb xauth xdotool' \
    >"$root/apt-x.log" 2>&1 || { tail -n 30 "$root/apt-x.log" >&2; die "could not install Xvfb in the new root"; }
as_lab x11 || die "the installed program failed on an X server"

# As the README says: remove, then purge a package that came from a file.
say "removing and purging the package as the README says"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -q wendelor' >"$root/apt-rm.log" 2>&1 ||
    { tail -n 20 "$root/apt-rm.log" >&2; die "apt-get remove wendelor failed"; }
[ ! -e "$root/usr/bin/Wendelor" ] && [ ! -e "$root/usr/bin/Wendelore" ] || die "apt-get remove left the program"
# apt knows a package from a file only while something of it is installed: it purges what
# remove left, or, when nothing is left, answers that it cannot find it; dpkg purges either way.
purge=$(in_root apt purge -y wendelor 2>&1) ||
    printf '%s\n' "$purge" | grep -q 'Unable to locate package wendelor' ||
    die "apt purge wendelor failed: $(printf '%s' "$purge" | tail -n 3)"
in_root dpkg --purge wendelor >"$root/dpkg-purge.log" 2>&1 ||
    { cat "$root/dpkg-purge.log" >&2; die "dpkg --purge wendelor failed"; }
status=$(in_root dpkg-query -W -f '${db:Status-Abbrev}' wendelor 2>/dev/null || true)
case "$status" in "" | "un "* | "pn "*) ;; *) die "dpkg still has wendelor: $status" ;; esac
[ -z "$(find "$root/usr" "$root/etc" -iname '*wendelor*' -print -quit)" ] ||
    die "files of the package are left: $(find "$root/usr" "$root/etc" -iname '*wendelor*' | head -n 3)"
say "removed and purged"
say "passed: $(basename "$deb") on a fresh Debian $release"
