# shellcheck shell=bash
# The virtual machine's download cache, sourced by scripts/v4l2-vm/run (bash).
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
#   cache_unpack DIR TARGET PKG=VERSION...
#                            TARGET holding the packages (checked as deb_get does) unpacked;
#                            left as it is when it was unpacked from these very packages
#   kernel_unpack DIR        the kernel package that linux-image-amd64 points to, unpacked
#                            into DIR/kernel-KV-VERSION with its module index; sets KPKG,
#                            KVER, KV (the kernel release) and KROOT (the folder). Fails when
#                            apt does not know it (the caller may update apt's lists and retry)
#   apt_candidate PKG        print the version apt would install
#   deb_get_many DIR PKG=VERSION...
#                            deb_get for many packages: print the paths of the checked .debs,
#                            one a line, asking apt once for their records and downloading
#                            the missing ones in one go (much faster than one each)
#
# apt_package_record(s) and apt_download(_many) are the places that ask apt; tests replace them.

# CACHE_USER: the harness named in messages
cache_say() { printf '%s: %s\n' "${CACHE_USER:-v4l2-vm}" "$*" >&2; }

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

# apt_package_record PKG=VERSION: the pool file name and SHA256 of that package in apt's lists,
# on one line; nothing when apt does not know it.
apt_package_record() {
    apt-cache show "$1" 2>/dev/null |
        awk '/^Filename:/ { file = $2 } /^SHA256:/ { sum = $2 }
             /^$/ { if (file != "" && sum != "") { print file, sum; exit } file = sum = "" }
             END { if (file != "" && sum != "") print file, sum }' | head -1
}

# apt_download PKG=VERSION DIR: downloads the package into the empty folder DIR.
apt_download() {
    (cd "$2" && apt-get download -qq -o DPkg::Lock::Timeout=600 "$1")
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

cache_unpack() {
    local cache=$1 dir=$2
    shift 2
    local p sum deb sums="" debs=()
    for p in "$@"; do
        sum=$(deb_sha256 "$p") || { cache_say "apt does not know $p"; return 1; }
        sums+="$p $sum;"
    done
    [ "$(cat "$dir/.done" 2>/dev/null)" = "$sums" ] && return 0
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
    cache_unpack "$1" "$KROOT" "$KPKG=$KVER" || return 1
    [ -f "$KROOT/lib/modules/$KV/modules.dep" ] || depmod -b "$KROOT" "$KV"
}

# apt_download_many DIR PKG=VERSION...: downloads the packages into the empty folder DIR.
apt_download_many() {
    local dir=$1
    shift
    (cd "$dir" && apt-get download -qq -o DPkg::Lock::Timeout=600 "$@")
}

# apt_package_records PKG=VERSION...: "PKG=VERSION FILE SHA256" for each of them apt knows
apt_package_records() {
    apt-cache show "$@" 2>/dev/null |
        awk 'function out() { if (file != "" && sum != "" && !seen[p "=" v]++) print p "=" v, file, sum
                              p = v = file = sum = "" }
             /^Package:/ { p = $2 } /^Version:/ { v = $2 } /^Filename:/ { file = $2 }
             /^SHA256:/ { sum = $2 } /^$/ { out() } END { out() }'
}

deb_get_many() {
    local cache=$1 p file sum tmp f name want=()
    shift
    local -A record
    while read -r p file sum; do record[$p]="$file $sum"; done < <(apt_package_records "$@")
    [ -d "$cache/debs" ] || mkdir -m 0700 "$cache/debs" || return 1
    for p in "$@"; do
        [ -n "${record[$p]:-}" ] || { cache_say "apt does not know $p (apt-get update?)"; return 1; }
        file=${record[$p]%% *}
        deb_matches "$cache/debs/${file##*/}" "${record[$p]#* }" || want+=("$p")
    done
    if [ ${#want[@]} -gt 0 ]; then
        cache_say "downloading ${#want[@]} packages"
        tmp=$(mktemp -d) || return 1
        [ "$(id -u)" = 0 ] && id -u _apt >/dev/null 2>&1 && chown _apt "$tmp"
        apt_download_many "$tmp" "${want[@]}" || true
        for f in "$tmp"/*.deb; do
            [ -f "$f" ] || continue
            # the archive's file name: NAME_VERSION_ARCH.deb, the version without its epoch
            name=$(dpkg-deb -f "$f" Package)_$(dpkg-deb -f "$f" Version | sed 's/^[0-9]*://')
            name=${name}_$(dpkg-deb -f "$f" Architecture).deb
            mv "$f" "$cache/debs/$name" && chown "$(id -u):$(id -g)" "$cache/debs/$name" &&
                chmod 0600 "$cache/debs/$name"
        done
        rm -rf "$tmp"
    fi
    # each checked here; one that does not match goes through deb_get (deleted, downloaded again)
    for p in "$@"; do
        file=$cache/debs/${record[$p]%% *}
        file=$cache/debs/${file##*/}
        if deb_matches "$file" "${record[$p]#* }"; then echo "$file"; else deb_get "$cache" "$p" || return 1; fi
    done
}
