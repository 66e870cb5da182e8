#!/usr/bin/env bash
# The frei0r plug-in inside the real hosts, Debian's ffmpeg (-vf frei0r), melt and GStreamer
# (gst-launch-1.0, frei0r-filter-quillmote), found through FREI0R_PATH as a user's installation
# is: every conversion in both ranges, other matrices, frames beyond 2048 pixels and of odd
# sizes, parameters by index and by name, names typed in other case, and text a parameter does
# not accept; the editors' own project files (PROJECTS_DIR) rendered by melt; each frame
# compared, decoded to raw RGBA, with what the preview tool makes of the same picture.
# Usage: check_hosts.sh FREI0R_DIR PREVIEW_TOOL [PROJECTS_DIR]
set -euo pipefail
export FREI0R_PATH=$(cd "$1" && pwd)
tool=$2
projects=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0
checked=0

raw() { ffmpeg -loglevel error -y -i "$1" -f rawvideo -pix_fmt rgba "$2"; }
# A picture of the given size with edges, gradients and every alpha.
picture() {
  ffmpeg -loglevel error -y -f lavfi \
    -i "testsrc2=s=$1,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*3,256)'" \
    -frames:v 1 "$2"
}
# same WHAT RESULT.png TOOL_ARGS...: the host's frame against the tool's still.
same() {
  local what=$1 result=$2
  shift 2
  "$tool" "$@" in.png want.png
  raw "$result" got.raw
  raw want.png want.raw
  checked=$((checked + 1))
  if ! cmp -s got.raw want.raw; then
    echo "FAIL: $what: the host's frame differs from the preview tool's"
    fail=1
  fi
}

# ffmpeg hands a frei0r plug-in rows padded to 64 bytes without saying so, so its frames are
# multiples of 16 pixels wide; any height works.
ffmpeg_modes=("n|n|n|n|n:" "y|n|n|n|n:-o 422-left" "n|y|n|n|n:-o 422-average"
              "n|n|y|n|y:-o 420-top-left -o progressive" "n|n|y|n|n:-o 420-top-left"
              "n|n|n|y|y:-o 420-average -o progressive" "n|n|n|y|n:-o 420-average"
              "n|y|n|y|y:-o 422-average -o 420-average -o progressive")
picture 96x61 in.png
for range in limited full; do
  for mode in "${ffmpeg_modes[@]}"; do
    params=${mode%%:*}
    read -r -a options <<<"${mode#*:}"
    ffmpeg -loglevel error -y -i in.png \
      -vf "frei0r=filter_name=quillmote:filter_params=$params|bt709|$range" -pix_fmt rgba out.png
    same "ffmpeg $params $range" out.png "${options[@]}" --range "$range"
  done
done
for matrix in bt601 bt2020; do
  ffmpeg -loglevel error -y -i in.png \
    -vf "frei0r=filter_name=quillmote:filter_params=n|n|n|y|n|$matrix|full" -pix_fmt rgba out.png
  same "ffmpeg 420-average $matrix" out.png -o 420-average --matrix "$matrix" --range full
done
# Text no parameter accepts leaves the defaults (bt709, limited).
ffmpeg -loglevel error -y -i in.png \
  -vf "frei0r=filter_name=quillmote:filter_params=n|n|n|y|n|bt999|sideways" -pix_fmt rgba out.png
same "ffmpeg with unaccepted matrix and range" out.png -o 420-average
# Beyond the 2048 pixels the interface's header speaks of, and odd heights.
for size in 4112x9 2064x1161; do
  picture "$size" in.png
  ffmpeg -loglevel error -y -i in.png \
    -vf "frei0r=filter_name=quillmote:filter_params=n|n|y|n|n|bt709|limited" -pix_fmt rgba out.png
  same "ffmpeg $size" out.png -o 420-top-left
done

# Under an address-space limit (ulimit -v), where the pool's threads or memory may not fit, the
# plug-in may make ffmpeg fail the run but never end it with a signal: it used to abort ffmpeg
# (a worker thread that could not be made, an allocation that threw into a C caller).
for limit in 300000 600000 900000 1200000 1500000 1800000 2400000; do
  status=0
  (ulimit -v "$limit"; ffmpeg -loglevel quiet -f lavfi -i testsrc=size=1920x1080:rate=25 \
    -frames:v 20 -vf "format=rgba,frei0r=filter_name=quillmote:filter_params=n|n|n|y|y" \
    -f null -) 2>/dev/null || status=$?
  if [ "$status" -ge 128 ]; then
    echo "FAIL: ffmpeg under ulimit -v $limit ended with signal $((status - 128))"
    fail=1
  fi
done

# melt, with a profile of the picture's own size (a profile needs its description line), at an
# odd width too; parameters by index and by name.
for size in 97x61 96x61; do
  picture "$size" in.png
  w=${size%x*}
  h=${size#*x}
  printf 'description=%s\nframe_rate_num=25\nframe_rate_den=1\nwidth=%s\nheight=%s\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%s\ndisplay_aspect_den=%s\ncolorspace=709\n' \
    "$size" "$w" "$h" "$w" "$h" >profile
  melt_modes=("0=1:-o 422-left" "3=1 4=1:-o 420-average -o progressive"
              "2=1 5=bt601 6=full:-o 420-top-left --matrix bt601 --range full"
              "420-average=1 matrix=bt2020:-o 420-average --matrix bt2020"
              "1=1 5=nonsense:-o 422-average")
  for mode in "${melt_modes[@]}"; do
    read -r -a params <<<"${mode%%:*}"
    read -r -a options <<<"${mode#*:}"
    rm -f frame*.png
    melt -quiet -profile profile in.png out=0 -filter frei0r.quillmote "${params[@]}" \
      -consumer avformat:frame%d.png vcodec=png pix_fmt=rgba >melt.log 2>&1 ||
      { cat melt.log; echo "FAIL: melt ${params[*]} did not run"; fail=1; continue; }
    same "melt $size ${params[*]}" frame1.png "${options[@]}"
  done
done

# melt cutting each frame into slices (the filter's threads property): slices of whole row
# groups (64 rows in 8 slices of 8) give the preview tool's frame and say nothing; slices of 15
# rows (45 in 3) break the 4:2:0 pairing at their edges, which the plug-in says in one line.
for case in "96x64 8 quiet" "96x45 3 said"; do
  read -r size threads expect <<<"$case"
  picture "$size" in.png
  w=${size%x*}
  h=${size#*x}
  printf 'description=%s\nframe_rate_num=25\nframe_rate_den=1\nwidth=%s\nheight=%s\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%s\ndisplay_aspect_den=%s\ncolorspace=709\n' \
    "$size" "$w" "$h" "$w" "$h" >profile
  rm -f frame*.png
  melt -quiet -profile profile in.png out=0 -filter frei0r.quillmote 3=1 4=1 threads="$threads" \
    -consumer avformat:frame%d.png vcodec=png pix_fmt=rgba >melt.log 2>&1 ||
    { cat melt.log; echo "FAIL: melt threads=$threads did not run"; fail=1; continue; }
  if [ "$expect" = quiet ]; then
    same "melt $size threads=$threads" frame1.png -o 420-average -o progressive
    ! grep -q "slices" melt.log || { echo "FAIL: melt threads=$threads: $(cat melt.log)"; fail=1; }
  elif [ "$(grep -c "cuts each frame into slices of 15 rows" melt.log)" != 1 ]; then
    echo "FAIL: melt $size threads=$threads: the broken pairing is not said once: $(cat melt.log)"
    fail=1
  fi
done

# GStreamer, properties by their names (the options prefixed param- since they begin with a
# digit), at an odd size too.
export GST_REGISTRY=$work/gst-registry.bin
gst_modes=("param-422-left=true:-o 422-left"
           "param-420-average=true progressive=true:-o 420-average -o progressive"
           "param-420-top-left=true matrix=BT601 range=PC:-o 420-top-left --matrix bt601 --range full")
for size in 96x64 97x61; do
  picture "$size" in.png
  for mode in "${gst_modes[@]}"; do
    read -r -a props <<<"${mode%%:*}"
    read -r -a options <<<"${mode#*:}"
    gst-launch-1.0 -q filesrc location=in.png ! pngdec ! videoconvert ! video/x-raw,format=RGBA ! \
      frei0r-filter-quillmote "${props[@]}" ! videoconvert ! video/x-raw,format=RGBA ! pngenc ! \
      filesink location=gst.png >gst.log 2>&1 ||
      { cat gst.log; echo "FAIL: gst-launch-1.0 ${props[*]} did not run"; fail=1; continue; }
    same "gstreamer $size ${props[*]}" gst.png "${options[@]}"
  done
done

# The project files the editors write when the filter is added to a clip, rendered by melt:
# the clip replaced by the picture (@PICTURE@, at the picture's size), and the frame where the
# clip lies (PROJECT.options: the preview tool's options, then that frame).
for project in ${projects:+"$projects"/*.mlt}; do
  [ -e "$project" ] || continue
  picture 320x180 in.png
  { read -r -a options; read -r at; } < "${project%.mlt}.options"
  sed -e "s|@PICTURE@|$work/in.png|g" -e "s|@WORK@|$work|g" "$project" > project.mlt
  rm -f frame*.png
  melt -quiet project.mlt in="$at" out="$at" -consumer avformat:frame%d.png vcodec=png \
    pix_fmt=rgba >melt.log 2>&1 ||
    { cat melt.log; echo "FAIL: melt did not render $project"; fail=1; continue; }
  same "$(basename "$project")" frame1.png "${options[@]}"
done

[ $fail -eq 0 ] && echo "ok: $checked frames from ffmpeg, melt and GStreamer are the preview tool's, byte for byte"
exit $fail
