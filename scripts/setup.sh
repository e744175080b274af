#!/usr/bin/env bash
# Prepares a Debian 12 machine to build and test Kelvaron:
#   1. installs the Debian packages the build and the tests need (only those missing; as root,
#      or through sudo when run by a user),
#   2. obtains JUCE 8.0.6 as Debian's source package juce 8.0.6+ds-2, checks its SHA-256,
#      applies Debian's repack patches and unpacks it into .deps/juce, then applies the
#      project's own patch from scripts/patches (also to a tree unpacked earlier),
#   3. obtains Steinberg's VST3 SDK sources (Debian's vst3sdk) for the validator, checked the same way.
# Every step is skipped when its result is already in place, so a second run takes seconds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/.deps"
SHARED_DEPS="$ROOT/../shared/deps"
mkdir -p "$DEPS"

log() { printf '[setup] %s\n' "$@"; }
die() { log "$@"; exit 1; }

#==============================================================================
PACKAGES=(g++ cmake ninja-build pkgconf patch xz-utils ccache curl ca-certificates
          libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig-dev
          libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
          libxrandr-dev libxrender-dev zlib1g-dev libpng-dev libjpeg-dev
          libexpat1-dev libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev libbenchmark-dev
          fonts-dejavu-core xvfb xauth x11-utils imagemagick xdotool debian-archive-keyring
          xdg-utils)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    elif command -v sudo >/dev/null 2>&1; then
        log "installing packages needs root: asking sudo"
        as_root=(sudo)
    else
        die "installing packages needs root, and sudo is not installed. Either install them as root:" \
            "    apt-get install --no-install-recommends ${missing[*]}" \
            "or install sudo and give your user the right to use it, then run this again as your user."
    fi
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    log "all packages present"
fi

#==============================================================================
# A throw-away apt configuration that knows trixie's source packages; the system's own lists
# stay untouched, and no root is needed for it.
mirror_uri() {
    local uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
    fi
    printf '%s' "$uri"
}

APT_TMP="$DEPS/apt"
APT_LOG="$APT_TMP/last-output.txt"
apt_src() { apt-get -o Dir::Etc::SourceList="$APT_TMP/sources.list" -o Dir::Etc::SourceParts=/dev/null \
                    -o Dir::State::Lists="$APT_TMP/lists" -o Dir::Cache="$APT_TMP/cache" "$@"; }

# apt's output is kept, not shown: a mirror may miss files we do not need (it then fails while
# the checked files did arrive). It is shown when the files end up missing, so that a network
# fault reads as one (apt-get update reports an unreachable mirror only as a warning).
apt_src_logged() {
    printf '$ apt-get %s\n' "$*" >>"$APT_LOG"
    apt_src "$@" >>"$APT_LOG" 2>&1
}

show_apt_log() {
    [ -s "$APT_LOG" ] || return 0
    log "apt said:"
    sed 's/^/    /' "$APT_LOG" >&2
}

apt_src_ready=0
prepare_apt_src() {
    [ "$apt_src_ready" = 1 ] && return 0
    local uri; uri=$(mirror_uri)
    if [ -z "$uri" ]; then
        log "no Debian mirror found in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
        return 1
    fi
    mkdir -p "$APT_TMP/lists/partial" "$APT_TMP/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" > "$APT_TMP/sources.list"
    apt_src_logged -q update || return 1
    apt_src_ready=1
}

verify() { (cd "$1" && sha256sum --quiet -c "$2"); }

# fetch_checked <name> <package=version> <checksum file> <unpack function>
#   Makes .deps/<name> from Debian's source package: downloads the files listed in the checksum
#   file into .deps/download/<name> (from the mirror, else from the verified copies in
#   shared/deps), checks every one, then lets the unpack function fill a fresh folder
#   (arguments: download folder, target folder). The result is marked ready with the package
#   and the unpack function's stamp, so a change to either unpacks again.
fetch_checked() {
    local name="$1" spec="$2" sums="$3" unpack="$4"
    local dir="$DEPS/$name" dl="$DEPS/download/$name" tmp="$DEPS/$name.tmp"
    local stamp="$spec ${UNPACK_STAMP[$name]:-}"

    if [ -f "$dir/.kelvaron-ready" ] && [ "$(cat "$dir/.kelvaron-ready")" = "$stamp" ]; then
        log "$name ($spec) ready"
        return 0
    fi

    mkdir -p "$dl" "$APT_TMP"
    : >"$APT_LOG"
    if ! verify "$dl" "$sums" >/dev/null 2>&1; then
        log "fetching Debian source package $spec"
        if prepare_apt_src; then
            (cd "$dl" && apt_src_logged -q source --download-only "$spec") || true
        fi
        if ! verify "$dl" "$sums" >/dev/null 2>&1 && [ -d "$SHARED_DEPS/$name" ]; then
            log "the mirror did not serve it; using the verified copies in shared/deps"
            awk '{ print $2 }' "$sums" | while read -r file; do
                [ -f "$SHARED_DEPS/$name/$file" ] && cp -f "$SHARED_DEPS/$name/$file" "$dl/"
            done
        fi
    fi

    local file
    for file in $(awk '{ print $2 }' "$sums"); do
        [ -f "$dl/$file" ] || { show_apt_log; die "could not obtain $file of $spec"; }
    done
    verify "$dl" "$sums" || { show_apt_log; die "$spec failed its SHA-256 check (files in $dl)"; }

    rm -rf "$dir" "$tmp"; mkdir -p "$tmp"
    "$unpack" "$dl" "$tmp"
    mv "$tmp" "$dir"
    printf '%s' "$stamp" > "$dir/.kelvaron-ready"
    log "$spec unpacked in .deps/$name"
}

declare -A UNPACK_STAMP

#==============================================================================
# Applied in this order inside the unpacked tree; a path that does not start with / is taken
# from the tree itself.
# After Debian's two, the project's own: the curl request loop waits only as long as curl asks
# instead of a fixed 100 ms per step. The patches' checksums are part of the ready mark, so a
# tree unpacked before a patch existed or changed is unpacked and patched again.
JUCE_PATCHES=(debian/patches/debian_fixed-defines.patch
              debian/patches/debian_buildcmake.patch
              "$ROOT/scripts/patches/juce_curl-wait-bounded-by-curl.patch")
UNPACK_STAMP[juce]="${JUCE_PATCHES[*]#$ROOT/} $(sha256sum "$ROOT"/scripts/patches/*.patch | awk '{ print $1 }' | tr '\n' ' ')"

unpack_juce() {
    local dl="$1" dest="$2" p
    tar -xJf "$dl/juce_8.0.6+ds.orig.tar.xz" -C "$dest" --strip-components=1
    tar -xJf "$dl/juce_8.0.6+ds-2.debian.tar.xz" -C "$dest"
    for p in "${JUCE_PATCHES[@]}"; do
        (cd "$dest" && patch -s -p1 < "$p") || die "patch $p did not apply to JUCE"
    done
}

VST3_VER="3.7.10.14+~4.13.3"

unpack_vst3sdk() {
    local dl="$1" dest="$2" part target
    tar -xzf "$dl/vst3sdk_${VST3_VER}.orig.tar.gz" -C "$dest" --strip-components=1
    for part in base cmake pluginterfaces public-sdk; do
        target="$part"; [ "$part" = public-sdk ] && target="public.sdk"
        rm -rf "${dest:?}/$target"; mkdir -p "$dest/$target"
        tar -xzf "$dl/vst3sdk_${VST3_VER}.orig-$part.tar.gz" -C "$dest/$target" --strip-components=1
    done
}

fetch_checked juce "juce=8.0.6+ds-2" "$ROOT/scripts/juce.sha256" unpack_juce
fetch_checked vst3sdk "vst3sdk=$VST3_VER-4" "$ROOT/scripts/vst3sdk.sha256" unpack_vst3sdk
