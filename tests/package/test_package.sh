#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built in BUILD_DIR:
#   - its control data (name, version, Depends: the fonts, the proxy modules and the linked
#     libraries, met here);
#   - its exact file list, and the package installed into a private dpkg root and removed again,
#     leaving nothing behind;
#   - the desktop entry, icons and AppStream metadata: validators pass, and the pieces name each
#     other (desktop id, icon name, icon sizes, Exec);
#   - the manual pages: no formatting warnings, and tolva-cli's usage lines are all in its page;
#   - the programs fit for release (no automation, no test code), and the checker that says so
#     catching each kind of fault on small programs built here; CPack refusing an automation build;
#   - the installed tolva-cli running, and finding the installed settings: a guest upload goes to
#     the settings' upload host (seen by a proxy on loopback);
#   - the installed desktop program, started from its desktop entry under Xvfb, showing its page.
#
#   tests/package/test_package.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
shopt -s nullglob
debs=("$build"/tolva-uploader_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one tolva-uploader_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}

work=$(mktemp -d)
proxy_pid=""
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

app=com.tolva.uploader

# Every file the package must hold, and nothing else.
expected_files="./usr/bin/tolva-cli
./usr/bin/tolva-uploader
./usr/share/applications/$app.desktop
./usr/share/bash-completion/completions/tolva-cli
./usr/share/fish/vendor_completions.d/tolva-cli.fish
./usr/share/icons/hicolor/128x128/apps/$app.png
./usr/share/icons/hicolor/256x256/apps/$app.png
./usr/share/icons/hicolor/32x32/apps/$app.png
./usr/share/icons/hicolor/512x512/apps/$app.png
./usr/share/man/man1/tolva-cli.1.gz
./usr/share/man/man1/tolva-uploader.1.gz
./usr/share/metainfo/$app.metainfo.xml
./usr/share/tolva-uploader/settings.json
./usr/share/zsh/vendor-completions/_tolva-cli"

# The application icons the package's ones come from.
for icon in 32x32.png 128x128.png 128x128@2x.png icon.ico icon.png; do
  [ -f "$source_dir/icons/$icon" ] || fail "icons/$icon is missing from the source tree"
done

# ---- control data
field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^project(tolva_uploader VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$(field Package)" = tolva-uploader ] || fail "Package is '$(field Package)'"
[ -n "$version" ] && [ "$(field Version)" = "$version" ] ||
  fail "Version is '$(field Version)', the project's is '$version'"
depends=$(field Depends)
for lib in libwebkit2gtk-4.1- libgtk-3- libcurl libsecret-1- libxlsxwriter libidn2-; do
  grep -qE "(^|, )${lib}[^,]* \(>= " <<<"$depends" || fail "Depends lacks a versioned $lib*: $depends"
done
for need in fonts-noto-core fonts-noto-cjk glib-networking gsettings-desktop-schemas; do
  grep -qE "(^|, )${need}(,|$| )" <<<"$depends" || fail "Depends lacks $need: $depends"
done
printf 'Source: tolva-uploader\n\nPackage: tolva-uploader\nArchitecture: any\n' >"$work/control"
if dpkg-checkbuilddeps -d "$depends" "$work/control" 2>"$work/deps.log"; then
  ok "Depends names the linked libraries and is met on this system"
else
  fail "Depends is not met here: $(cat "$work/deps.log")"
fi

# ---- file list
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files"
if diff -u <(sort <<<"$expected_files") "$work/files" >"$work/files.diff"; then
  ok "the package holds exactly the expected files"
else
  fail "file list differs (- expected, + in the package):"
  sed -n '3,$p' "$work/files.diff" | grep '^[-+]' >&2
fi
dpkg-deb -c "$deb" >"$work/listing"
for program in tolva-cli tolva-uploader; do
  grep -qE "^-rwxr-xr-x .* \./usr/bin/$program$" "$work/listing" ||
    fail "usr/bin/$program is not an executable file in the package"
done

# ---- install into a private dpkg root, remove again
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --log="$work/dpkg.log" --force-depends --force-not-root
  --force-script-chrootless)
if ! "${dpkg_root[@]}" -i "$deb" >"$work/dpkg-install.log" 2>&1; then
  fail "dpkg could not install the package: $(cat "$work/dpkg-install.log")"
  exit 1
fi
[ "$(dpkg-query --root="$root" -W -f='${db:Status-Status}' tolva-uploader)" = installed ] ||
  fail "the package is not installed after dpkg -i"

# ---- desktop entry, icons, metadata
desktop=$root/usr/share/applications/$app.desktop
metainfo=$root/usr/share/metainfo/$app.metainfo.xml
entry() { sed -n "s/^$1=//p" "$desktop"; }
if desktop-file-validate "$desktop" >"$work/dfv.log" 2>&1; then
  ok "desktop-file-validate passes"
else
  fail "desktop-file-validate: $(cat "$work/dfv.log")"
fi
if appstreamcli validate --no-net --strict "$metainfo" >"$work/as.log" 2>&1 &&
  appstreamcli validate-tree --no-net --strict "$root" >>"$work/as.log" 2>&1; then
  ok "appstreamcli validate and validate-tree pass"
else
  fail "appstreamcli: $(cat "$work/as.log")"
fi
[ "$(entry Name)" = "Tolva Uploader" ] || fail "desktop Name is '$(entry Name)'"
[ "$(entry Categories)" = "Graphics;Network;" ] || fail "desktop Categories is '$(entry Categories)'"
[ -n "$(entry Comment)" ] || fail "the desktop entry has no Comment"
exec_name=$(entry Exec | awk '{print $1}')
[ -x "$root/usr/bin/$exec_name" ] || fail "desktop Exec '$exec_name' is not an installed program"
icon_name=$(entry Icon)
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app.desktop"
grep -q "<screenshot type=\"default\">" "$metainfo" || fail "the metadata has no default screenshot"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release $version"
for icon in "$root"/usr/share/icons/hicolor/*/apps/*.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  [ "$(basename "$icon" .png)" = "$icon_name" ] || fail "$icon is not named after Icon=$icon_name"
  actual=$(identify -format '%wx%h' "$icon")
  [ "$actual" = "$size" ] || fail "$icon is $actual, its folder says $size"
done
ok "the entry's Exec, Icon and the icons' sizes agree"

# ---- manual pages
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=200 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
# tolva-cli's page covers what its usage offers: a section for every subcommand, every option.
usage=$("$root/usr/bin/tolva-cli" --help)
man_source=$(zcat "$root/usr/share/man/man1/tolva-cli.1.gz")
man_text=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/tolva-cli.1.gz" 2>/dev/null)
subcommands=$(sed -E 's/^(usage:)? *tolva-cli( \[--config FILE\])? ([a-z]+).*/\3/;t;d' <<<"$usage")
[ -n "$subcommands" ] || fail "no subcommands read from tolva-cli --help: $usage"
for sub in $subcommands; do
  grep -qx "\.SS $sub" <<<"$man_source" || fail "tolva-cli.1 has no section for '$sub'"
done
# The options of the program and of each command, from their own help.
for sub in $subcommands; do usage+=$'\n'$("$root/usr/bin/tolva-cli" "$sub" --help); done
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$usage" | sort -u); do
  grep -qF -- "$option" <<<"$man_text" || fail "tolva-cli.1 does not describe $option"
done
ok "manual pages format cleanly and cover tolva-cli's usage"

# ---- release check: the shipped programs, and the checker itself on small programs
if "$source_dir/packaging/check-release-binaries.sh" "$root"/usr/bin/*; then
  ok "the installed programs allow no automation and carry no test code"
else
  fail "the installed programs are not fit for release (above)"
fi
webkit_flags=$(pkg-config --cflags --libs webkit2gtk-4.1)
cat >"$work/clean.c" <<'EOF'
#include <stdio.h>
int main(void) { puts("hello"); return 0; }
EOF
cat >"$work/automation.c" <<'EOF'
#include <webkit2/webkit2.h>
int main(int argc, char** argv) {
  (void)argv;
  if (argc > 5) webkit_web_context_set_automation_allowed(NULL, TRUE);
  return 0;
}
EOF
cat >"$work/seam.c" <<'EOF'
#include <stdio.h>
void tolva_set_timeouts_for_tests(int ms) { printf("%d\n", ms); }
int main(int argc, char** argv) { (void)argv; if (argc > 5) tolva_set_timeouts_for_tests(1); return 0; }
EOF
cat >"$work/test_op.c" <<'EOF'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) { return argc > 1 && strcmp(argv[1], "test:drop") == 0; }
EOF
# case | source | extra build flags | text the checker must report ("" = must pass)
while IFS='|' read -r name source flags expected; do
  # shellcheck disable=SC2086
  cc -O1 -o "$work/$name" "$work/$source" $flags
  set +e
  report=$("$source_dir/packaging/check-release-binaries.sh" "$work/$name" 2>&1)
  status=$?
  set -e
  if [ -z "$expected" ]; then
    [ $status -eq 0 ] || fail "release check refuses the clean program '$name': $report"
  elif [ $status -eq 0 ] || ! grep -qF -- "$expected" <<<"$report"; then
    fail "release check on '$name': expected '$expected', got status $status: $report"
  fi
done <<EOF
clean|clean.c||
automation|automation.c|$webkit_flags|references automation: webkit_web_context_set_automation_allowed
seam|seam.c||carries test-only code: tolva_set_timeouts_for_tests
test-op|test_op.c||contains the test-build text 'test:drop'
stripped|clean.c|-s|has no symbol table
EOF
set +e
cpack_report=$(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" \
  -D CPACK_TOLVA_AUTOMATION=ON 2>&1)
cpack_status=$?
set -e
if [ $cpack_status -eq 0 ] || ! grep -q "allows automation" <<<"$cpack_report"; then
  fail "cpack made a package from a build that allows automation: $cpack_report"
fi
ok "the release check catches automation, test code, test texts and stripped programs"

# ---- the installed tolva-cli: it runs, and finds the installed guest settings
home=$work/home
mkdir -p "$home"
cli_env=(env -i HOME="$home" XDG_CONFIG_HOME="$home/config" PATH=/usr/bin:/bin LC_ALL=C.UTF-8)
expanded=$("${cli_env[@]}" "$root/usr/bin/tolva-cli" call expand_image_paths \
  "{\"paths\":[\"$root/usr/share/icons/hicolor\"]}")
count=$(python3 -c 'import json,sys; print(len(json.loads(sys.argv[1])))' "$expanded")
[ "$count" = 4 ] || fail "installed tolva-cli found $count images among the 4 icons: $expanded"

# A proxy on loopback that records what it is asked for and refuses it: the guest upload must ask
# for the host and port of the installed settings' guestUploadUrl.
guest_target=$(python3 -c '
import json, sys, urllib.parse
u = urllib.parse.urlsplit(json.load(open(sys.argv[1]))["guestUploadUrl"])
print("%s:%d" % (u.hostname, u.port or (443 if u.scheme == "https" else 80)))' \
  "$root/usr/share/tolva-uploader/settings.json")
python3 - "$work/proxy.port" "$work/proxy.log" <<'EOF' &
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    conn, _ = server.accept()
    with conn:
        request = conn.makefile("rb").readline().decode("latin-1").strip()
        with open(sys.argv[2], "a") as log:
            log.write(request + "\n")
        conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
EOF
proxy_pid=$!
for _ in $(seq 100); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
proxy=http://127.0.0.1:$(cat "$work/proxy.port")
image=$root/usr/share/icons/hicolor/32x32/apps/$app.png
"${cli_env[@]}" https_proxy="$proxy" http_proxy="$proxy" no_proxy= \
  "$root/usr/bin/tolva-cli" call upload_image \
  "{\"filePath\":\"$image\",\"apiUrl\":\"\",\"apiKey\":\"\",\"isGuest\":true}" \
  >"$work/upload.json" 2>&1 || true
if grep -qE "^CONNECT $guest_target |^POST [a-z]+://$guest_target" "$work/proxy.log" 2>/dev/null; then
  ok "the installed tolva-cli sends guest uploads to $guest_target from the installed settings"
else
  fail "the guest upload did not go to $guest_target (proxy saw: $(cat "$work/proxy.log" 2>/dev/null)," \
    "answer: $(cat "$work/upload.json"))"
fi
kill "$proxy_pid" 2>/dev/null || true
proxy_pid=""

# ---- the installed desktop program under Xvfb
if xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- "$here/show_page.sh" "$root" "$work" 2>"$work/show.log"; then
  ok "the installed program starts from its desktop entry and shows its page"
else
  grep '^FAIL' "$work/show.log" >&2 || cat "$work/show.log" >&2
  fail "the installed program does not show its page"
  mkdir -p "$build/package-test" && cp "$work"/window-*.png "$build/package-test/" 2>/dev/null || true
fi
[ -f "$work/window-en.png" ] && cp "$work/window-en.png" "$build/screenshot.png"

# ---- remove: nothing of the package stays
if "${dpkg_root[@]}" -r tolva-uploader >"$work/dpkg-remove.log" 2>&1; then
  left=$(find "$root" -not -type d -not -path "$root/var/*")
  [ -z "$left" ] || fail "files left after removal: $left"
  [ -z "$(find "$root/usr" -type d 2>/dev/null)" ] || fail "folders left after removal under usr/"
  ok "the package removes cleanly"
else
  fail "dpkg could not remove the package: $(cat "$work/dpkg-remove.log")"
fi

if [ $failures -ne 0 ]; then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: all checks passed ($deb)"
