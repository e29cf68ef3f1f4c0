#!/usr/bin/env bash
# Installs what Wendelor needs to build and test, then configures and builds it.
#
#   scripts/setup.sh [--target NAME]... [BUILD_DIR] [extra cmake arguments...]
#
# --target builds only the named targets (and what they need), not every test and benchmark;
# it may be repeated.
# Idempotent: packages already present are not touched. SDL 3 is Debian's libsdl3-dev where
# apt offers 3.2 or newer (Debian 13); elsewhere (Debian 12) it is built at most once per user
# (kept in the cache folder below), so a fresh clone on the same machine reuses it.
# WENDELOR_JOBS=N limits the parallel build jobs (default: one per core).
# Prints the build directory on its last line.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/archive.sh
. "$here/scripts/archive.sh"
targets=()
target_names=()
while [ $# -gt 0 ]; do
    case "$1" in
    --target)
        [ $# -ge 2 ] || { printf 'setup: error: --target needs a name\n' >&2; exit 1; }
        targets+=(--target "$2")
        target_names+=("$2")
        shift 2
        ;;
    *) break ;;
    esac
done
build_dir=${1:-"$here/build"}
shift || true
jobs=${WENDELOR_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { printf 'setup: %s\n' "$*" >&2; }
die() {
    printf 'setup: error: %s\n' "$*" >&2
    exit 1
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "need root to run '$*' and sudo is not available"
    fi
}

# --- Debian packages ---------------------------------------------------------------------
packages=(
    build-essential cmake pkg-config ninja-build
    qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libgl-dev
    libudev-dev libxcb-xkb-dev xvfb xauth xz-utils ca-certificates
    fontconfig fonts-vlgothic
    desktop-file-utils appstream dpkg-dev file debootstrap
    xdotool x11-utils nftables iproute2
    sway wtype qt6-wayland
)
# The fuzz build (scripts/fuzz.sh) needs Clang and its libFuzzer runtime, which clang only
# recommends.
for arg in "$@"; do
    case "$arg" in
    -DWENDELOR_FUZZ=ON) packages+=(clang libclang-rt-dev) ;;
    esac
done

# --- SDL 3 from the system, where Debian has 3.2 or newer -----------------------------------
sdl_min=3.2.0
apt_updated=""
apt_update() {
    [ -n "$apt_updated" ] && return 0
    as_root apt-get update -qq || return 1
    apt_updated=yes
}
# The version apt would install of a package, or nothing.
apt_candidate() {
    apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)" { print $2 }'
}
# Debian 13 and later have libsdl3-dev; Debian 12 has none, and SDL is built below.
if command -v apt-get >/dev/null 2>&1 && ! pkg-config --exists "sdl3 >= $sdl_min" 2>/dev/null; then
    sdl_deb=$(apt_candidate libsdl3-dev)
    # A fresh root has no package lists yet.
    if [ -z "$sdl_deb" ] && ! compgen -G '/var/lib/apt/lists/*Packages*' >/dev/null; then
        apt_update || die "apt-get update failed"
        sdl_deb=$(apt_candidate libsdl3-dev)
    fi
    if [ -n "$sdl_deb" ] && dpkg --compare-versions "$sdl_deb" ge "$sdl_min"; then
        packages+=(libsdl3-dev)
    elif [ -n "$sdl_deb" ]; then
        say "the system's libsdl3-dev is $sdl_deb, older than $sdl_min: building SDL 3 instead"
    fi
fi

missing=()
if command -v dpkg-query >/dev/null 2>&1; then
    for p in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
        [ "$status" = "install ok installed" ] || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        command -v apt-get >/dev/null 2>&1 || die "missing packages (${missing[*]}) and no apt-get"
        say "installing ${missing[*]}"
        apt_update || die "apt-get update failed; cannot install ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >&2 || die "could not install: ${missing[*]}"
    fi
else
    for tool in cmake c++ pkg-config; do
        command -v "$tool" >/dev/null 2>&1 || die "'$tool' is missing and this is not a Debian system"
    done
fi

# --- SDL 3 -------------------------------------------------------------------------------
# Per user, so every clone on the machine shares one build; in the work tree without a home.
cache_base=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
cache_root=${cache_base:-"$here/.deps"}/wendelor
sdl_prefix="$cache_root/sdl3"

version_ge() { [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n1)" = "$2" ]; }

sdl_prefix_path=""
if pkg-config --exists "sdl3 >= $sdl_min" 2>/dev/null; then
    say "using the system's SDL $(pkg-config --modversion sdl3)"
elif [ -f "$sdl_prefix/lib/pkgconfig/sdl3.pc" ] &&
    PKG_CONFIG_PATH="$sdl_prefix/lib/pkgconfig" pkg-config --exists "sdl3 >= $sdl_min"; then
    sdl_prefix_path="$sdl_prefix"
    say "using SDL $(PKG_CONFIG_PATH="$sdl_prefix/lib/pkgconfig" pkg-config --modversion sdl3) from $sdl_prefix"
else
    # Build it from Debian 13's source package with a private apt configuration, leaving the
    # system's apt setup alone. The archive address comes from this machine's own sources.
    command -v apt-get >/dev/null 2>&1 ||
        die "SDL $sdl_min or newer is missing: no system SDL 3 found and no apt-get to fetch Debian's libsdl3 source"
    archive=$(debian_archive)
    [ -n "$archive" ] ||
        die "SDL $sdl_min or newer is missing: no system SDL 3 and no Debian archive in the apt sources to fetch libsdl3 from"

    work=$(mktemp -d "${TMPDIR:-/tmp}/wendelor-sdl3.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    apt_dir="$work/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$work/src"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    signed=""
    [ -f "$keyring" ] && signed=" [signed-by=$keyring]"
    printf 'deb-src%s %s trixie main\n' "$signed" "$archive" >"$apt_dir/sources.list"
    apt_opts=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=$apt_dir/parts"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root"
    )
    say "fetching Debian's libsdl3 source (trixie) from the machine's archive"
    apt-get "${apt_opts[@]}" -qq update >&2 ||
        die "SDL 3 is missing and Debian's trixie source index could not be fetched from $archive"
    (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only libsdl3 >&2) ||
        die "SDL 3 is missing and the libsdl3 source package could not be downloaded"
    tarball=$(find "$work/src" -maxdepth 1 -name 'libsdl3_*.orig.tar.*' | head -n1)
    [ -n "$tarball" ] || die "the libsdl3 source package has no upstream tarball"
    mkdir -p "$work/src/sdl"
    tar -xf "$tarball" -C "$work/src/sdl" --strip-components=1
    say "building SDL 3 from $(basename "$tarball") (once; kept in $sdl_prefix)"
    cmake -S "$work/src/sdl" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$sdl_prefix" -DCMAKE_INSTALL_LIBDIR=lib \
        -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
        -DSDL_UNIX_CONSOLE_BUILD=ON -DSDL_JOYSTICK=ON -DSDL_HIDAPI=ON -DSDL_VIRTUAL_JOYSTICK=ON \
        -DSDL_LIBUDEV=ON >"$work/configure.log" 2>&1 ||
        { tail -n 30 "$work/configure.log" >&2; die "configuring SDL 3 failed"; }
    cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
        { tail -n 30 "$work/build.log" >&2; die "building SDL 3 failed"; }
    rm -rf "$sdl_prefix"
    cmake --install "$work/build" >/dev/null || die "installing SDL 3 into $sdl_prefix failed"
    sdl_prefix_path="$sdl_prefix"
fi

# --- Configure and build -----------------------------------------------------------------
cmake_args=(-S "$here" -B "$build_dir" -G Ninja)
[ -f "$build_dir/CMakeCache.txt" ] || cmake_args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -n "$sdl_prefix_path" ] && cmake_args+=(-DCMAKE_PREFIX_PATH="$sdl_prefix_path")
build_started=$SECONDS
cmake "${cmake_args[@]}" "$@" >&2 || die "configuring Wendelor failed"
cmake --build "$build_dir" "${targets[@]}" -j "$jobs" >&2 || die "building Wendelor failed"
say "configured and built ${target_names[*]:-everything} in $((SECONDS - build_started)) s"
echo "$build_dir"
