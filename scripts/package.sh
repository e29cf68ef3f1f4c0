#!/usr/bin/env bash
# Builds the Debian package wendelor_VERSION_ARCH.deb (CPack's DEB generator) from this tree.
#
#   scripts/package.sh [OUTPUT_DIR]      (default: dist/)
#
# Runs the set-up script first, so it works from a fresh clone; the SDL 3 build it keeps is
# reused, and the package build has a build folder of its own (build-package/, Release, no
# tests). Prints the package's path on its last line.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$here/build-package"
out_dir=${1:-"$here/dist"}

say() { printf 'package: %s\n' "$*" >&2; }
die() {
    printf 'package: error: %s\n' "$*" >&2
    exit 1
}

"$here/scripts/setup.sh" "$build_dir" -DCMAKE_BUILD_TYPE=Release -DWENDELOR_BUILD_TESTS=OFF \
    >/dev/null || die "set-up or build failed"

command -v cpack >/dev/null 2>&1 || die "cpack is missing (it comes with cmake)"
command -v dpkg-shlibdeps >/dev/null 2>&1 || die "dpkg-shlibdeps is missing (package dpkg-dev)"

staging="$build_dir/cpack"
rm -rf "$staging"
mkdir -p "$staging" "$out_dir"
say "making the package in $staging"
(cd "$build_dir" && cpack -G DEB -B "$staging" >"$staging.log" 2>&1) ||
    { tail -n 30 "$staging.log" >&2; die "cpack failed (full output: $staging.log)"; }

deb=$(find "$staging" -maxdepth 1 -name 'wendelor_*.deb' | head -n1)
[ -n "$deb" ] || die "cpack made no wendelor_*.deb (output: $staging.log)"
mv -f "$deb" "$out_dir/"
deb="$(cd "$out_dir" && pwd)/$(basename "$deb")"
say "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "$deb"
