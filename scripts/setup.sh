#!/usr/bin/env bash
# Prepares a Debian 12 machine to build and test Kelvaron:
#   1. installs the Debian packages the build and the tests need (only those missing),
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

log() { printf '[setup] %s\n' "$*"; }

#==============================================================================
PACKAGES=(g++ cmake ninja-build pkgconf patch xz-utils ccache curl ca-certificates
          libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig-dev
          libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
          libxrandr-dev libxrender-dev zlib1g-dev libpng-dev libjpeg-dev
          libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev libbenchmark-dev
          fonts-dejavu-core xvfb xauth x11-utils imagemagick xdotool debian-archive-keyring)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    log "all packages present"
fi

#==============================================================================
# A throw-away apt configuration that knows trixie's source packages; the system's own lists stay untouched.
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
apt_src() { apt-get -o Dir::Etc::SourceList="$APT_TMP/sources.list" -o Dir::Etc::SourceParts=/dev/null \
                    -o Dir::State::Lists="$APT_TMP/lists" -o Dir::Cache="$APT_TMP/cache" "$@"; }
apt_src_ready=0
prepare_apt_src() {
    [ "$apt_src_ready" = 1 ] && return 0
    local uri; uri=$(mirror_uri)
    [ -n "$uri" ] || return 1
    mkdir -p "$APT_TMP/lists/partial" "$APT_TMP/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" > "$APT_TMP/sources.list"
    apt_src -qq update >/dev/null 2>&1 || return 1
    apt_src_ready=1
}

# fetch_checked <dir> <package=version> <file>... : every file ends up in <dir> with a matching checksum.
verify() { (cd "$1" && sha256sum --quiet -c "$2"); }

#==============================================================================
JUCE_DIR="$DEPS/juce"
JUCE_SUMS="$ROOT/scripts/juce.sha256"
if [ -f "$JUCE_DIR/.kelvaron-ready" ]; then
    log "JUCE 8.0.6 ready"
else
    dl="$DEPS/download/juce"; mkdir -p "$dl"
    if ! verify "$dl" "$JUCE_SUMS" >/dev/null 2>&1; then
        log "fetching Debian source package juce 8.0.6+ds-2"
        if prepare_apt_src; then
            (cd "$dl" && apt_src -qq source --download-only juce=8.0.6+ds-2 >/dev/null 2>&1) || true
        fi
        if ! verify "$dl" "$JUCE_SUMS" >/dev/null 2>&1 && [ -d "$SHARED_DEPS/juce" ]; then
            log "mirror did not serve it; using the verified copies in shared/deps"
            cp -f "$SHARED_DEPS"/juce/*.tar.xz "$dl"/
        fi
    fi
    verify "$dl" "$JUCE_SUMS" || { log "JUCE source failed its SHA-256 check"; exit 1; }
    rm -rf "$JUCE_DIR" "$DEPS/juce.tmp"; mkdir -p "$DEPS/juce.tmp"
    tar -xJf "$dl/juce_8.0.6+ds.orig.tar.xz" -C "$DEPS/juce.tmp" --strip-components=1
    tar -xJf "$dl/juce_8.0.6+ds-2.debian.tar.xz" -C "$DEPS/juce.tmp"
    (cd "$DEPS/juce.tmp" && for p in debian_fixed-defines.patch debian_buildcmake.patch; do
        patch -s -p1 < "debian/patches/$p"; done)
    mv "$DEPS/juce.tmp" "$JUCE_DIR"
    touch "$JUCE_DIR/.kelvaron-ready"
    log "JUCE 8.0.6 unpacked in .deps/juce"
fi

#==============================================================================
# The project's own patch to the framework, applied after Debian's two: the curl request loop
# waits only as long as curl asks instead of a fixed 100 ms. A tree unpacked before the patch
# existed gets it too; a tree that has it is left alone; one that takes it neither way stops here.
JUCE_PATCH="$ROOT/scripts/patches/juce_curl-wait-bounded-by-curl.patch"
if patch -s -f -R -p1 --dry-run -d "$JUCE_DIR" < "$JUCE_PATCH" >/dev/null 2>&1; then
    log "JUCE curl patch present"
elif patch -s -f -N -p1 --dry-run -d "$JUCE_DIR" < "$JUCE_PATCH" >/dev/null 2>&1; then
    patch -s -f -N -p1 -d "$JUCE_DIR" < "$JUCE_PATCH"
    log "JUCE curl patch applied"
else
    log "JUCE curl patch applies neither way to .deps/juce"; exit 1
fi

#==============================================================================
VST3_DIR="$DEPS/vst3sdk"
VST3_SUMS="$ROOT/scripts/vst3sdk.sha256"
VST3_VER="3.7.10.14+~4.13.3"
if [ -f "$VST3_DIR/.kelvaron-ready" ]; then
    log "VST3 SDK sources ready"
else
    dl="$DEPS/download/vst3sdk"; mkdir -p "$dl"
    if ! verify "$dl" "$VST3_SUMS" >/dev/null 2>&1; then
        log "fetching Debian source package vst3sdk $VST3_VER"
        if prepare_apt_src; then
            (cd "$dl" && apt_src -qq source --download-only "vst3sdk=$VST3_VER-4" >/dev/null 2>&1) || true
        fi
        if ! verify "$dl" "$VST3_SUMS" >/dev/null 2>&1 && [ -d "$SHARED_DEPS/vst3sdk" ]; then
            log "mirror did not serve it; using the verified copies in shared/deps"
            cp -f "$SHARED_DEPS"/vst3sdk/*.tar.gz "$dl"/
        fi
    fi
    verify "$dl" "$VST3_SUMS" || { log "VST3 SDK source failed its SHA-256 check"; exit 1; }
    rm -rf "$VST3_DIR" "$DEPS/vst3sdk.tmp"; mkdir -p "$DEPS/vst3sdk.tmp"
    tar -xzf "$dl/vst3sdk_${VST3_VER}.orig.tar.gz" -C "$DEPS/vst3sdk.tmp" --strip-components=1
    for part in base cmake pluginterfaces public-sdk; do
        dest="$part"; [ "$part" = public-sdk ] && dest="public.sdk"
        rm -rf "$DEPS/vst3sdk.tmp/$dest"; mkdir -p "$DEPS/vst3sdk.tmp/$dest"
        tar -xzf "$dl/vst3sdk_${VST3_VER}.orig-$part.tar.gz" -C "$DEPS/vst3sdk.tmp/$dest" --strip-components=1
    done
    mv "$DEPS/vst3sdk.tmp" "$VST3_DIR"
    touch "$VST3_DIR/.kelvaron-ready"
    log "VST3 SDK sources unpacked in .deps/vst3sdk"
fi
