#!/usr/bin/env bash
# Runs the real editors with the installed frei0r plug-in and their descriptions of it, as a
# user without root would: the plug-in and the editors' files installed into a scratch prefix
# and found through the environment (FREI0R_PATH, XDG_DATA_DIRS; Shotcut, which reads its
# filters only from beside its program, from a copy of its program in the prefix).
#
# Shotcut 22.12 (Debian's) runs under Xvfb: it must list the filter (its log says so), then it
# is driven with xdotool at the positions of its default layout at 1600x1000: a clip opened,
# the filter found by searching "subsampling" (its one match) and added, a screenshot written to docs/shotcut.png.
# With --kdenlive, Kdenlive 22.12 then starts on your own display with the same files, for you
# to add a clip and find "Chroma Subsampling Preview" by searching the effects for "chroma"
# (docs/kdenlive.png shows it); its layout moves too much to drive it blind.
# Usage: scripts/editors.sh [--kdenlive]   (installs what is missing with apt-get)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
quillmote_packages=(shotcut kdenlive xvfb xdotool imagemagick)
quillmote_setup
cmake --build --preset native --target quillmote_frei0r >/dev/null
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build/native --prefix "$prefix" >/dev/null
ffmpeg -loglevel error -f lavfi -i testsrc2=s=1920x1080:rate=25 -frames:v 10 -pix_fmt yuv420p \
  "$work/clip.mp4"
QUILLMOTE_USER_DISPLAY=${DISPLAY:-}
export DISPLAY=:97
Xvfb "$DISPLAY" -screen 0 1600x1000x24 >"$work/xvfb.log" 2>&1 &
sleep 2
# Our folder first, then the usual ones: MLT and GStreamer look only where FREI0R_PATH says.
export FREI0R_PATH=$prefix/lib/frei0r-1:$HOME/.frei0r-1/lib:/usr/local/lib/frei0r-1:/usr/lib/frei0r-1
shot() { import -window root -crop "$1" "$2"; echo "screenshot: $2"; }

# Shotcut: a copy of its program whose share/shotcut/qml holds the system's folders and ours.
app=$work/shotcut
mkdir -p "$app/bin" "$app/share/shotcut/qml/filters"
cp /usr/bin/shotcut "$app/bin/"
for d in /usr/share/shotcut/*; do [ "${d##*/}" = qml ] || ln -s "$d" "$app/share/shotcut/"; done
for d in /usr/share/shotcut/qml/*; do [ "${d##*/}" = filters ] || ln -s "$d" "$app/share/shotcut/qml/"; done
ln -s /usr/share/shotcut/qml/filters/* "$app/share/shotcut/qml/filters/"
ln -s "$prefix/share/shotcut/qml/filters/quillmote" "$app/share/shotcut/qml/filters/"
HOME=$work/shotcut-home "$app/bin/shotcut" --noupgrade "$work/clip.mp4" >"$work/shotcut.log" 2>&1 &
sleep 20
grep -q 'added filter "Chroma Subsampling Preview"' "$work/shotcut.log" ||
  { echo "FAIL: Shotcut did not list the filter"; exit 1; }
xdotool mousemove 103 396 click 1; sleep 2    # the Filters panel
xdotool mousemove 21 367 click 1; sleep 2     # add a filter
xdotool type --delay 80 subsampling; sleep 2
xdotool mousemove 154 206 click 1; sleep 4    # the one match: ours
shot 1270x690+0+0 docs/shotcut.png
pkill -f "$app/bin/shotcut" || true

# Kdenlive: our effect description through XDG_DATA_DIRS, on the user's display.
if [ "${1:-}" = --kdenlive ]; then
  DISPLAY=${QUILLMOTE_USER_DISPLAY:?run it from your desktop, where DISPLAY is set} \
    XDG_DATA_DIRS=$prefix/share:/usr/share kdenlive
fi
