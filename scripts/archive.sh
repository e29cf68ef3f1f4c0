# Sourced by the scripts that fetch from Debian's archive: prints the archive address this
# machine's own apt sources name (never the security one), or nothing.
debian_archive() {
    local f a=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        a=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
        [ -n "$a" ] && break
    done
    if [ -z "$a" ]; then
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$f" ] || continue
            a=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($i !~ /security/) { print $i; exit } break } }' "$f")
            [ -n "$a" ] && break
        done
    fi
    printf '%s' "$a"
}
