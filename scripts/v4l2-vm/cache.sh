# shellcheck shell=bash
# The virtual machines' download cache, sourced by scripts/v4l2-vm/run and
# scripts/systemd-vm/run (bash), and the arm64 sysroot's (scripts/test.d/55-arm64).
#
# The cache holds Debian packages that the harness unpacks and builds kernel modules from as
# root, so nobody else may write in it: the folder is private to the user running the harness,
# and every .deb is checked against the SHA256 that apt's own verified package lists give for
# that package and version, each time before it is used. A .deb that does not match is deleted
# and downloaded again; a download that does not match either is an error.
#
#   cache_open DIR           create DIR (mode 0700) or check an existing one
#   deb_get DIR PKG=VERSION  print the path of the checked .deb in DIR, downloading it first
#                            when it is missing or does not match
#   deb_sha256 PKG=VERSION   print the archive's SHA256 of that package
#   debs_unpack CACHE DIR PKG=VERSION...
#                            unpack the checked packages into DIR (anew when they are not the
#                            ones it was unpacked from), downloading them into CACHE as needed
#   deb_get_many CACHE PKG=VERSION...
#                            deb_get for each, the missing ones downloaded in one go: prints
#                            the checked .debs' paths, one a line
#   kernel_unpack CACHE      the kernel package linux-image-amd64 points to, unpacked into
#                            CACHE/kernel-KV-VERSION with its module index; sets KPKG, KVER, KV
#                            (the kernel release) and KROOT (the folder). Fails when apt does
#                            not know it (the caller may update apt's lists and try again)
#
# apt_package_record and apt_download are the two places that ask apt; tests replace them.

cache_say() { printf '%s: %s\n' "${CACHE_NAME:-v4l2-vm}" "$*" >&2; }

# cache_open DIR: 0 when DIR is (now) a folder owned by this user that no one else can write.
cache_open() {
    local dir=$1
    if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then
        mkdir -p "$(dirname "$dir")" && mkdir -m 0700 "$dir" || return 1
        return 0
    fi
    if [ -L "$dir" ] || [ ! -d "$dir" ]; then
        cache_say "cache $dir is not a folder; refusing to use it"
        return 1
    fi
    local owner mode
    read -r owner mode < <(stat -c '%u %a' "$dir")
    if [ "$owner" != "$(id -u)" ]; then
        cache_say "cache $dir belongs to user $owner, not to you; refusing to use it" \
            "(remove it, or set VM_CACHE to a folder of your own)"
        return 1
    fi
    if (((8#$mode & 8#022) != 0)); then
        cache_say "cache $dir may be written by others (mode $mode); refusing to use it:" \
            "what is in it cannot be trusted (remove it and run again)"
        return 1
    fi
    chmod 0700 "$dir"
}

# Records read ahead by apt_records_load, by PKG:ARCH=VERSION: each apt-cache call builds apt's
# cache anew, which takes seconds.
declare -gA APT_RECORDS=()
# apt_records_load PKG[:ARCH][=VERSION]...: reads the records of those packages (of the
# candidate version where none is given) with one apt-cache call; APT_LOADED then holds their
# PKG:ARCH=VERSION, and apt_package_record answers for them without asking apt again.
apt_records_load() {
    local package arch version file sum
    APT_LOADED=()
    while read -r package arch version file sum; do
        APT_RECORDS["$package:$arch=$version"]="$file $sum"
        APT_LOADED+=("$package:$arch=$version")
    done < <(apt-cache show --no-all-versions "$@" 2>/dev/null |
        awk '/^Package:/ { p = $2 } /^Architecture:/ { a = $2 } /^Version:/ { v = $2 }
             /^Filename:/ { f = $2 } /^SHA256:/ { s = $2 }
             /^$/ { if (f != "" && s != "") print p, a, v, f, s; p = a = v = f = s = "" }
             END { if (f != "" && s != "") print p, a, v, f, s }')
}

# apt_package_record PKG=VERSION: the pool file name and SHA256 of that package in apt's lists,
# on one line; nothing when apt does not know it.
apt_package_record() {
    if [ -n "${APT_RECORDS[$1]:-}" ]; then
        echo "${APT_RECORDS[$1]}"
        return
    fi
    apt-cache show "$1" 2>/dev/null |
        awk '/^Filename:/ { file = $2 } /^SHA256:/ { sum = $2 }
             /^$/ { if (file != "" && sum != "") { print file, sum; exit } file = sum = "" }
             END { if (file != "" && sum != "") print file, sum }' | head -1
}

# apt_download PKG=VERSION... DIR: downloads the packages into the empty folder DIR.
apt_download() {
    (cd "${!#}" && apt-get download -qq -o DPkg::Lock::Timeout=600 "${@:1:$#-1}")
}

deb_sha256() {
    local record
    record=$(apt_package_record "$1")
    [ -n "$record" ] || return 1
    echo "${record#* }"
}

# deb_matches FILE SHA256
deb_matches() {
    [ -f "$1" ] && [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$2" ]
}

deb_get() {
    local cache=$1 package=$2 record file sum
    record=$(apt_package_record "$package")
    if [ -z "$record" ]; then
        cache_say "apt does not know $package (apt-get update?)"
        return 1
    fi
    file=${record%% *}
    file=$cache/debs/${file##*/}
    sum=${record#* }
    [ -d "$cache/debs" ] || mkdir "$cache/debs" || return 1
    chmod 0700 "$cache/debs" # an older harness left it open to all
    if deb_matches "$file" "$sum"; then
        echo "$file"
        return 0
    fi
    if [ -e "$file" ]; then
        cache_say "$file does not match the archive's SHA256: downloading it again"
        rm -f "$file"
    fi
    cache_say "downloading $package"
    # apt downloads as its own user where it can: a folder of its own, out of the cache
    local tmp got
    tmp=$(mktemp -d) || return 1
    [ "$(id -u)" = 0 ] && id -u _apt >/dev/null 2>&1 && chown _apt "$tmp"
    if ! apt_download "$package" "$tmp"; then
        rm -rf "$tmp"
        cache_say "cannot download $package"
        return 1
    fi
    got=$(find "$tmp" -maxdepth 1 -name '*.deb' | head -1)
    [ -n "$got" ] && mv "$got" "$file" && chown "$(id -u):$(id -g)" "$file" && chmod 0600 "$file"
    rm -rf "$tmp"
    if ! deb_matches "$file" "$sum"; then
        rm -f "$file"
        cache_say "the download of $package does not match the archive's SHA256; not using it"
        return 1
    fi
    echo "$file"
}

# debs_prefetch CACHE PKG=VERSION...: downloads in one go those of the packages that CACHE
# does not hold yet, saving apt's start-up for each; deb_get checks them as it takes them.
debs_prefetch() {
    local cache=$1 p record missing=() tmp
    shift
    for p in "$@"; do
        record=$(apt_package_record "$p")
        [ -n "$record" ] || continue
        record=${record##*/}
        deb_matches "$cache/debs/${record%% *}" "${record#* }" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 1 ] || return 0
    cache_say "downloading ${#missing[@]} packages"
    tmp=$(mktemp -d) || return 0
    [ "$(id -u)" = 0 ] && id -u _apt >/dev/null 2>&1 && chown _apt "$tmp"
    if mkdir -p "$cache/debs" && chmod 0700 "$cache/debs" && apt_download "${missing[@]}" "$tmp"; then
        local deb
        for deb in "$tmp"/*.deb; do
            [ -f "$deb" ] || continue
            chown "$(id -u):$(id -g)" "$deb" && chmod 0600 "$deb" &&
                # named as in the archive's pool, without the version's epoch
                mv "$deb" "$cache/debs/$(basename "$deb" | sed 's/_[0-9]*%3a/_/')"
        done
    fi
    rm -rf "$tmp"
}

debs_unpack() {
    local cache=$1 dir=$2
    shift 2
    local p sum deb sums="" debs=()
    for p in "$@"; do
        sum=$(deb_sha256 "$p") || { cache_say "apt does not know $p"; return 1; }
        sums+="$p $sum;"
    done
    [ "$(cat "$dir/.done" 2>/dev/null)" = "$sums" ] && return 0
    debs_prefetch "$cache" "$@"
    for p in "$@"; do
        deb=$(deb_get "$cache" "$p") || return 1
        debs+=("$deb")
    done
    rm -rf "$dir" && mkdir -p "$dir"
    for deb in "${debs[@]}"; do
        dpkg-deb -x "$deb" "$dir"
    done
    echo "$sums" >"$dir/.done"
}

deb_get_many() {
    local cache=$1 p
    shift
    debs_prefetch "$cache" "$@"
    for p in "$@"; do
        deb_get "$cache" "$p" || return 1
    done
}

# apt_candidate PKG: the version apt would install.
apt_candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/{print $2; exit}'; }

# The flavour package (linux-image-6.1.0-N-amd64): the -cloud one has no media drivers.
kernel_unpack() {
    KPKG=$(apt-cache depends linux-image-amd64 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/{print $2; exit}')
    [ -n "$KPKG" ] || return 1
    KVER=$(apt_candidate "$KPKG")
    [ -n "$KVER" ] || return 1
    KV=${KPKG#linux-image-}
    KROOT=$1/kernel-$KV-$KVER
    debs_unpack "$1" "$KROOT" "$KPKG=$KVER" || return 1
    [ -f "$KROOT/lib/modules/$KV/modules.dep" ] || depmod -b "$KROOT" "$KV"
}
