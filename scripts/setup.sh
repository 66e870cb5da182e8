#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing quillmote, with apt-get
# (as root, or through sudo). Packages already present are left alone; nothing is fetched
# when everything is there. Sourced by build.sh and test.sh.
set -euo pipefail

quillmote_packages=(
  cmake ninja-build g++ pkg-config           # the native build
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686  # the 32-bit Windows DLL
  googletest libbenchmark-dev                # tests and benchmarks
  clang libclang-rt-14-dev                   # sanitizer builds and fuzzers
  wine wine32:i386                           # a Windows loader for the DLL's tests
  qemu-user g++-multilib                     # the suites on emulated processors, 64- and 32-bit
  libpng-dev libzimg-dev                     # the preview tool's PNG stills and colour pipeline
  libtbb-dev                                 # the report's pipeline of frames
  nlohmann-json3-dev                         # the report's summary.json, built as a JSON document
  unifont                                    # the glyphs of the contact sheet's captions
  frei0r-plugins-dev ffmpeg melt             # the frei0r plug-in and the real hosts it is tested in
  gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-good
  librsvg2-bin                               # rendering the report's SVG in its tests
  libxml2-utils                              # xmllint, reading the report's SVG back as XML in its tests
  acl attr                                   # ACLs and extended attributes in the output tests
  bindfs                                     # a real FUSE filesystem in the output tests
  exfat-fuse exfatprogs                      # exFAT through FUSE: names that fold case
  fusefat dosfstools                         # FAT through FUSE: no chmod, no removal while open
  zip unzip python3                          # the release zip and its texts
)

quillmote_setup() {
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  local missing=()
  local p
  for p in "${quillmote_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "setup: installing ${missing[*]}" >&2
  # wine32 is an i386 package: the architecture must be known before the package lists load.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
}

quillmote_setup
