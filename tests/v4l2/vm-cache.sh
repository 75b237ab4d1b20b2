#!/usr/bin/env bash
# The virtual machine's download cache (scripts/v4l2-vm/cache.sh) takes nothing it cannot
# trust: a cache folder others may write, or another user's, is refused (also by the harness
# itself, before it does anything), and a planted .deb that does not match the archive's SHA256
# is deleted and downloaded again. apt is replaced by a fake archive here: no network, no VM.
set -uo pipefail
REPO=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/v4l2-vm/cache.sh
. "$REPO/scripts/v4l2-vm/cache.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
expect() { # expect WHAT CMD...: CMD must succeed
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; fails=$((fails + 1)); fi
}
refuse() { # refuse WHAT CMD...: CMD must fail
    if "${@:2}" 2>"$work/said"; then
        echo "FAILED: $1 (accepted)"
        fails=$((fails + 1))
    else
        echo "ok: $1 ($(head -1 "$work/said"))"
    fi
}

# ---- the cache folder
expect "a new cache is created private" cache_open "$work/new"
expect "  with mode 700" test "$(stat -c %a "$work/new")" = 700
mkdir -m 0755 "$work/ours"
expect "a cache of ours that only we write is taken" cache_open "$work/ours"
expect "  and made private" test "$(stat -c %a "$work/ours")" = 700
for mode in 777 775 757 1777; do
    mkdir "$work/open$mode" && chmod "$mode" "$work/open$mode"
    refuse "a cache of mode $mode is refused" cache_open "$work/open$mode"
done
ln -s "$work/new" "$work/link"
refuse "a link in place of the cache is refused" cache_open "$work/link"
if [ "$(id -u)" = 0 ]; then
    mkdir -m 0700 "$work/theirs" && chown 65534 "$work/theirs"
    refuse "another user's cache is refused" cache_open "$work/theirs"
fi
mkdir "$work/shared" && chmod 777 "$work/shared"
refuse "the harness stops at once on a cache others may write" \
    env VM_CACHE="$work/shared" timeout 20 "$REPO/scripts/v4l2-vm/run" --no-tests
expect "  and has put nothing in it" test -z "$(ls -A "$work/shared")"

# ---- packages, from a fake archive: one package whose true contents are "genuine"
archive=$work/archive
mkdir -p "$archive"
echo genuine >"$archive/good"
echo tampered >"$archive/bad"
serve=good # what the fake download hands out
downloads() { wc -l <"$work/downloads"; }
: >"$work/downloads"
apt_package_record() {
    [ "$1" = "tool=1.0" ] || return 0
    echo "pool/main/t/tool/tool_1.0_amd64.deb $(sha256sum <"$archive/good" | cut -d' ' -f1)"
}
apt_download() {
    echo "$1" >>"$work/downloads"
    cp "$archive/$serve" "$2/tool_1.0_amd64.deb"
}
cache=$work/cache
cache_open "$cache"
deb=$cache/debs/tool_1.0_amd64.deb

get() { got=$(deb_get "$cache" tool=1.0 2>"$work/said"); }
expect "a missing package is downloaded" get
expect "  once, into the cache" test "$(downloads)" = 1 -a "$got" = "$deb"
expect "  with the archive's contents" cmp -s "$deb" "$archive/good"
get
expect "a good cached package is used without a download" test "$(downloads)" = 1 -a "$got" = "$deb"

cp "$archive/bad" "$deb"
get
expect "a planted package is not used: downloaded again" test "$(downloads)" = 2 -a "$got" = "$deb"
expect "  and replaced by the archive's" cmp -s "$deb" "$archive/good"
expect "  saying so" grep -q 'does not match' "$work/said"

cp "$archive/bad" "$deb"
serve=bad
refuse "a download that does not match either is an error" get
expect "  and leaves nothing behind" test ! -e "$deb"
refuse "a package apt does not know is an error" deb_get "$cache" other=2.0

# ---- several packages in one download, one with an epoch (apt names its file with "1%3a")
serve=good
: >"$work/downloads"
apt_package_record() {
    local sum
    sum=$(sha256sum <"$archive/good" | cut -d' ' -f1)
    case "$1" in
    tool=1.0) echo "pool/main/t/tool/tool_1.0_amd64.deb $sum" ;;
    lib=1:2.0) echo "pool/main/l/lib/lib_2.0_amd64.deb $sum" ;;
    esac
}
apt_download() {
    local p version
    echo "${@:1:$#-1}" >>"$work/downloads"
    for p in "${@:1:$#-1}"; do
        version=${p#*=}
        cp "$archive/$serve" "${!#}/${p%%=*}_${version/:/%3a}_amd64.deb"
    done
}
rm -rf "$cache/debs"
expect "missing packages are downloaded" debs_prefetch "$cache" tool=1.0 lib=1:2.0 2>/dev/null
expect "  in one go" test "$(downloads)" = 1
expect "  and kept under the archive's names" test -f "$cache/debs/tool_1.0_amd64.deb" -a \
    -f "$cache/debs/lib_2.0_amd64.deb"
got=$(deb_get "$cache" lib=1:2.0 2>/dev/null)
expect "  where the package is taken from without another download" \
    test "$(downloads)" = 1 -a "$got" = "$cache/debs/lib_2.0_amd64.deb"

[ $fails = 0 ] && echo "all passed" || echo "$fails failed"
exit $((fails != 0))
