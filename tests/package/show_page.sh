#!/usr/bin/env bash
# Run inside an X server (xvfb-run) by test_package.sh: starts the installed program from its
# desktop entry, as an application menu would, once with an English and once with an Arabic
# desktop, and checks each time that the window shows the page:
#   - a window titled "Tolva Uploader", 1080 x 700, whose process stays alive;
#   - the page drawn: the logo (an embedded image, brand blue) at the start of the top bar, which
#     the page's script mirrors to the right for a right-to-left language. So the style sheet,
#     the images and the script (reading the desktop's language) have all run.
#
#   show_page.sh ROOT WORK      ROOT: the installed tree; WORK: a scratch folder
set -euo pipefail
root=$1
work=$2
desktop=$root/usr/share/applications/com.tolva.uploader.desktop

# Share of brand-blue pixels in a region WxH+X+Y of a screenshot, in per mille.
blue_share() {
  convert "$1" -crop "$2" +repage -fx '(b>0.75 && r<0.4 && g<0.6)' -format '%[fx:round(mean*1000)]' info:
}

# show LANGUAGE EXPECTED_SIDE
show() {
  local language=$1 side=$2 home=$work/home-$1 shot=$work/window-$1.png
  mkdir -p "$home"
  # A fresh home per run: nothing stored from an earlier run picks the language.
  env -i DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$home" \
    DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}" \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_DIRS="$root/usr/share" PATH="$root/usr/bin:/usr/bin:/bin" \
    LANGUAGE="$language" LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 GTK_A11Y=none \
    gio launch "$desktop" >"$work/launch-$language.log" 2>&1
  local window
  if ! window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tolva Uploader$' | head -1) ||
    [ -z "$window" ]; then
    echo "FAIL [$language]: no window titled 'Tolva Uploader' appeared" >&2
    return 1
  fi
  local pid
  pid=$(xdotool getwindowpid "$window")
  local status=0
  local geometry
  geometry=$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
  if [ "$geometry" != 1080x700 ]; then
    echo "FAIL [$language]: the window is $geometry, not 1080x700" >&2
    status=1
  fi

  # The top bar, split in a start and an end region; the logo is in one of them once the page is
  # drawn (the small version label in the other has little blue: 30 against 4 per mille when drawn).
  local near far
  [ "$side" = left ] && { near=200x50+0+0; far=200x50+880+0; } || { near=200x50+880+0; far=200x50+0+0; }
  local drawn=no deadline=$((SECONDS + 60)) a b
  while [ $SECONDS -lt $deadline ]; do
    import -window "$window" "$shot" 2>/dev/null || true
    if [ -s "$shot" ]; then
      a=$(blue_share "$shot" "$near")
      b=$(blue_share "$shot" "$far")
      if [ "$a" -ge 15 ] && [ "$b" -le $((a / 3)) ]; then drawn=yes; break; fi
    fi
    sleep 0.5
  done
  if [ $drawn != yes ]; then
    echo "FAIL [$language]: the page is not drawn with the logo on the $side (blue per mille:" \
      "start side ${a:-?}, other side ${b:-?}; see $shot)" >&2
    status=1
  fi
  # Still running a moment after drawing: it did not crash on its first requests.
  sleep 2
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL [$language]: the program exited after starting" >&2
    status=1
  fi
  if [ ! -d "$home/data/com.tolva.uploader" ]; then
    echo "FAIL [$language]: no data folder at \$XDG_DATA_HOME/com.tolva.uploader" >&2
    status=1
  fi
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  [ $status -eq 0 ] && echo "ok: [$language] the page shows, logo on the $side"
  return $status
}

status=0
show en left || status=1
show ar right || status=1
exit $status
