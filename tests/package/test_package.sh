#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh built in BUILD_DIR:
#   - lintian: no error and no warning on the packages (the .changes file and all it lists);
#   - the split: tolva-cli (the terminal program, its manual page, the settings, its shell
#     completions) depends on no web view, GTK or font; tolva-uploader (the window) depends on it
#     at the same version; each package's control data (name, version, Depends met here);
#   - the copyright file (machine-readable, every licence named has its text) and the changelog
#     (the project's version, on the release date the metadata gives) in each package;
#   - the programs: built with the distribution's hardening flags (every compile command, and in
#     the ELF headers: PIE, full RELRO with BIND_NOW, fortified functions, the stack protector),
#     stripped, their debug symbols in the -dbgsym packages under their build ids;
#   - each package's exact file list, and the packages installed into a private dpkg root and
#     removed again, leaving nothing behind;
#   - the desktop entry, icons and AppStream metadata: validators pass (appstreamcli pedantic with
#     no remark at all), the pieces name each other (desktop id, icon name, Exec with files, the
#     MimeType of every image type the program takes), the menu texts in all 95 languages from
#     the dictionaries, and every icon size rendered from the one SVG source at its pixel size;
#   - the manual pages: no formatting warnings, and tolva-cli's usage lines are all in its page;
#   - the programs fit for release (no automation, no test code), and the checker that says so
#     catching each kind of fault on small programs built here; the package build refusing a
#     program that allows automation;
#   - the installed tolva-cli running, and finding the installed settings: a guest upload goes to
#     the settings' upload host (seen by a proxy on loopback);
#   - the installed desktop program, started from its desktop entry under Xvfb, showing its page.
#
#   tests/package/test_package.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
# one_file PATTERN: the one file in BUILD_DIR matching the pattern.
one_file() {
  local found
  shopt -s nullglob
  # shellcheck disable=SC2206
  found=("$build"/$1)
  shopt -u nullglob
  [ ${#found[@]} -eq 1 ] || { echo "FAIL: expected one $1 in $build, found ${#found[@]}" >&2; exit 1; }
  echo "${found[0]}"
}
deb=$(one_file 'tolva-uploader_*.deb')
cli_deb=$(one_file 'tolva-cli_*.deb')
dbgsym_deb=$(one_file 'tolva-uploader-dbgsym_*.deb')
cli_dbgsym_deb=$(one_file 'tolva-cli-dbgsym_*.deb')
changes=$(one_file 'tolva-uploader_*.changes')
# The package build's tree: its install staging (unstripped programs) and CMake build.
tree=$build/source
staged=$tree/debian/tmp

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
version=$(sed -n 's/^project(tolva_uploader VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
release_date=$(sed -n 's/^set(TOLVA_RELEASE_DATE \([0-9-]*\))$/\1/p' "$source_dir/cmake/Install.cmake")
icon_sizes="16 24 32 48 64 128 256 512"
# Shell completions go with tolva-cli.
completions="usr/share/bash-completion/completions/tolva-cli
usr/share/zsh/vendor-completions/_tolva-cli
usr/share/fish/vendor_completions.d/tolva-cli.fish"

# Every file each package must hold, and nothing else.
expected_cli="./usr/bin/tolva-cli
./usr/share/doc/tolva-cli/changelog.gz
./usr/share/doc/tolva-cli/copyright
./usr/share/man/man1/tolva-cli.1.gz
./usr/share/tolva-uploader/settings.json"
for path in $completions; do expected_cli+=$'\n'"./$path"; done
expected_window="./usr/bin/tolva-uploader
./usr/share/applications/$app.desktop
./usr/share/doc/tolva-uploader/changelog.gz
./usr/share/doc/tolva-uploader/copyright
./usr/share/icons/hicolor/scalable/apps/$app.svg
./usr/share/man/man1/tolva-uploader.1.gz
./usr/share/metainfo/$app.metainfo.xml"
for size in $icon_sizes; do
  expected_window+=$'\n'"./usr/share/icons/hicolor/${size}x$size/apps/$app.png"
done

# ---- lintian: no error, no warning (information and pedantic notes are not counted)
set +e
lintian --tag-display-limit 0 "$changes" >"$work/lintian.log" 2>&1
lintian_status=$?
set -e
if [ $lintian_status -eq 0 ] && ! grep -qE '^[EW]: ' "$work/lintian.log"; then
  ok "lintian reports no error and no warning"
else
  fail "lintian (status $lintian_status): $(grep -E '^[EW]: |^[^IN]' "$work/lintian.log")"
fi
for listed in "$deb" "$cli_deb" "$dbgsym_deb" "$cli_dbgsym_deb"; do
  grep -qF " $(basename "$listed")" "$changes" || fail "$changes does not list $(basename "$listed")"
done

# ---- control data, and the split
field() { dpkg-deb -f "$1" "$2"; }
for pair in "tolva-uploader:$deb" "tolva-cli:$cli_deb" "tolva-uploader-dbgsym:$dbgsym_deb" \
  "tolva-cli-dbgsym:$cli_dbgsym_deb"; do
  name=${pair%%:*} file=${pair#*:}
  [ "$(field "$file" Package)" = "$name" ] || fail "$(basename "$file"): Package is '$(field "$file" Package)'"
  [ -n "$version" ] && [ "$(field "$file" Version)" = "$version" ] ||
    fail "$name: Version is '$(field "$file" Version)', the project's is '$version'"
done
depends=$(field "$deb" Depends)
cli_depends=$(field "$cli_deb" Depends)
for lib in libwebkit2gtk-4.1- libgtk-3- libcurl libsecret-1- libxlsxwriter libidn2-; do
  grep -qE "(^|, )${lib}[^,]* \(>= " <<<"$depends" || fail "Depends lacks a versioned $lib*: $depends"
done
for need in fonts-noto-core fonts-noto-cjk glib-networking gsettings-desktop-schemas \
  "tolva-cli \(= $version\)"; do
  grep -qE "(^|, )${need}(,|$| )" <<<"$depends" || fail "Depends lacks $need: $depends"
done
# tolva-cli: what it links (dpkg-shlibdeps) and the proxy modules, and nothing of the window.
for lib in libcurl libsecret-1- libxlsxwriter libidn2- libexiv2- libsqlite3-; do
  grep -qE "(^|, )${lib}[^,]* \(>= " <<<"$cli_depends" ||
    fail "tolva-cli's Depends lacks a versioned $lib*: $cli_depends"
done
for need in glib-networking gsettings-desktop-schemas; do
  grep -qE "(^|, )${need}(,|$| )" <<<"$cli_depends" || fail "tolva-cli's Depends lacks $need: $cli_depends"
done
for field_name in Depends Pre-Depends Recommends; do
  value=$(field "$cli_deb" "$field_name")
  if grep -qiE 'webkit|javascriptcore|gtk|gdk|soup|font' <<<"$value"; then
    fail "tolva-cli's $field_name names a web view, GTK or font: $value"
  fi
done
if ldd "$staged/usr/bin/tolva-cli" | grep -qiE 'webkit|javascriptcore|gtk|gdk|soup'; then
  fail "tolva-cli links a library of the window: $(ldd "$staged/usr/bin/tolva-cli")"
fi
printf 'Source: tolva-uploader\n\nPackage: tolva-uploader\nArchitecture: any\n' >"$work/control"
if dpkg-checkbuilddeps -d "${depends//tolva-cli (= $version), /}, $cli_depends" "$work/control" \
  2>"$work/deps.log"; then
  ok "each package's Depends names its linked libraries and is met here; tolva-cli needs no window"
else
  fail "Depends is not met here: $(cat "$work/deps.log")"
fi

# ---- file lists
for pair in "tolva-uploader:$deb:expected_window" "tolva-cli:$cli_deb:expected_cli"; do
  IFS=: read -r name file list <<<"$pair"
  dpkg-deb -c "$file" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files-$name"
  if diff -u <(sort <<<"${!list}") "$work/files-$name" >"$work/files.diff"; then
    ok "$name holds exactly the expected files"
  else
    fail "$name's file list differs (- expected, + in the package):"
    sed -n '3,$p' "$work/files.diff" | grep '^[-+]' >&2
  fi
  dpkg-deb -c "$file" >"$work/listing"
  grep -qE "^-rwxr-xr-x .* \./usr/bin/$name$" "$work/listing" ||
    fail "usr/bin/$name is not an executable file in $name"
done

# ---- copyright and changelog, in each package
for name in tolva-cli tolva-uploader; do
  file=$deb
  [ $name = tolva-cli ] && file=$cli_deb
  dpkg-deb --fsys-tarfile "$file" | tar -x -C "$work" "./usr/share/doc/$name/copyright" \
    "./usr/share/doc/$name/changelog.gz" 2>/dev/null || true
  copyright=$work/usr/share/doc/$name/copyright
  if [ ! -s "$copyright" ]; then
    fail "$name has no usr/share/doc/$name/copyright"
  else
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "$name's copyright file is not in the machine-readable format"
    # Every licence a Files paragraph names has a paragraph of its own with its text.
    python3 - "$copyright" >"$work/copyright.log" 2>&1 <<'EOF' || fail "$name's copyright file: $(cat "$work/copyright.log")"
import re, sys
paragraphs = [p for p in re.split(r"\n\s*\n", open(sys.argv[1]).read()) if p.strip()]
fields = lambda p: dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", p, re.M))
files = [fields(p) for p in paragraphs if p.startswith("Files:")]
texts = {fields(p)["License"]: p for p in paragraphs if p.startswith("License:")}
assert files and files[0]["Files"] == "*", "the first Files paragraph is not Files: *"
for f in files:
    assert f.get("Copyright") and f.get("License"), "a Files paragraph without Copyright and License: %s" % f
    assert f["License"] in texts and len(texts[f["License"]].splitlines()) > 1, "no text for licence %s" % f["License"]
EOF
  fi
  changelog=$work/usr/share/doc/$name/changelog.gz
  if [ ! -s "$changelog" ]; then
    fail "$name has no usr/share/doc/$name/changelog.gz"
  else
    zcat "$changelog" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
      fail "$name's changelog is at $(dpkg-parsechangelog -l "$work/changelog" -S Version), not $version"
    [ "$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F)" = "$release_date" ] ||
      fail "$name's changelog entry is not dated $release_date, the release date of the metadata"
  fi
done
ok "both packages carry the copyright file and the changelog of $version"

# ---- the programs: hardening flags, stripped, debug symbols apart
# The distribution's flags with every hardening feature, as the build must have used them; the
# file prefix map names the build's own folder.
mapfile -t hardening_flags < <(for kind in CFLAGS CXXFLAGS CPPFLAGS; do
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $kind | tr ' ' '\n'
done | grep -v '^-ffile-prefix-map=' | grep -v '^$' | sort -u)
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2; do
  printf '%s\n' "${hardening_flags[@]}" | grep -qx -- "$flag" || fail "dpkg-buildflags does not give $flag here"
done
python3 - "$tree/obj/compile_commands.json" "${hardening_flags[@]}" >"$work/flags.log" 2>&1 <<'EOF' ||
import json, shlex, sys
commands = json.load(open(sys.argv[1]))
wanted = sys.argv[2:]
assert commands, "no compile commands"
for c in commands:
    words = shlex.split(c["command"])
    missing = [f for f in wanted if f not in words]
    assert not missing, "%s compiled without %s" % (c["file"], " ".join(missing))
print(len(commands))
EOF
  fail "compile flags: $(cat "$work/flags.log")"
dpkg-deb -x "$deb" "$work/window-files"
dpkg-deb -x "$cli_deb" "$work/cli-files"
dpkg-deb -x "$dbgsym_deb" "$work/dbgsym-files"
dpkg-deb -x "$cli_dbgsym_deb" "$work/dbgsym-files"
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: *//p'; }
for program in "$work/cli-files/usr/bin/tolva-cli" "$work/window-files/usr/bin/tolva-uploader"; do
  name=$(basename "$program")
  dynamic=$(readelf -dW "$program")
  grep -qE '\(FLAGS\) +.*BIND_NOW' <<<"$dynamic" && grep -qE '\(FLAGS_1\) +Flags:.* NOW' <<<"$dynamic" ||
    fail "$name is not linked with BIND_NOW"
  grep -qE '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic" &&
    readelf -hW "$program" | grep -qE 'Type: +DYN' || fail "$name is not a position-independent executable"
  readelf -lW "$program" | grep -qE '^ +GNU_RELRO ' || fail "$name has no RELRO segment"
  imports=$(nm -D --undefined-only "$program" | awk '{print $NF}')
  grep -qE '^__[a-z_]+_chk(@|$)' <<<"$imports" || fail "$name calls no fortified function (_FORTIFY_SOURCE)"
  grep -qE '^__stack_chk_fail(@|$)' <<<"$imports" || fail "$name has no stack protector"
  readelf -SW "$program" | grep -qE ' \.(symtab|debug_[a-z]+) ' && fail "$name is not stripped"
  # The debug symbols in the -dbgsym package, under the program's build id; the same program as
  # the unstripped one the release check reads.
  id=$(build_id "$program")
  if [ -z "$id" ]; then
    fail "$name has no build id"
  else
    debug=$work/dbgsym-files/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [ -f "$debug" ] && readelf -SW "$debug" 2>/dev/null | grep -qE ' \.debug_info ' ||
      fail "no debug symbols for $name (build id $id) in the -dbgsym packages"
    [ "$(build_id "$staged/usr/bin/$name")" = "$id" ] ||
      fail "the staged $name is not the packaged program (build ids differ)"
  fi
done
ok "both programs: hardening flags in every compile command, PIE, RELRO, BIND_NOW, fortified," \
  "stack protector, stripped, debug symbols in -dbgsym"

# ---- install into a private dpkg root, remove again
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --log="$work/dpkg.log" --force-depends --force-not-root
  --force-script-chrootless)
if ! "${dpkg_root[@]}" -i "$cli_deb" "$deb" >"$work/dpkg-install.log" 2>&1; then
  fail "dpkg could not install the packages: $(cat "$work/dpkg-install.log")"
  exit 1
fi
for name in tolva-cli tolva-uploader; do
  [ "$(dpkg-query --root="$root" -W -f='${db:Status-Status}' $name)" = installed ] ||
    fail "$name is not installed after dpkg -i"
done

# ---- desktop entry, icons, metadata
desktop=$root/usr/share/applications/$app.desktop
metainfo=$root/usr/share/metainfo/$app.metainfo.xml
entry() { sed -n "s/^$1=//p" "$desktop"; }
if desktop-file-validate "$desktop" >"$work/dfv.log" 2>&1 && ! grep -qiE 'error|warning' "$work/dfv.log"; then
  ok "desktop-file-validate passes with no error or warning"
else
  fail "desktop-file-validate: $(cat "$work/dfv.log")"
fi
# Pedantic: not even a remark.
if appstreamcli validate --no-net --pedantic "$metainfo" >"$work/as.log" 2>&1 &&
  appstreamcli validate-tree --no-net --pedantic "$root" >>"$work/as.log" 2>&1 &&
  ! grep -qE '^[EWIP]: ' "$work/as.log"; then
  ok "appstreamcli validate and validate-tree pass, pedantic, with no remark"
else
  fail "appstreamcli: $(cat "$work/as.log")"
fi
[ "$(entry Name)" = "Tolva Uploader" ] || fail "desktop Name is '$(entry Name)'"
[ "$(entry Categories)" = "Graphics;Network;" ] || fail "desktop Categories is '$(entry Categories)'"
[ -n "$(entry Comment)" ] || fail "the desktop entry has no Comment"
[ "$(entry Exec)" = "tolva-uploader %F" ] || fail "desktop Exec is '$(entry Exec)', not 'tolva-uploader %F'"
exec_name=$(entry Exec | awk '{print $1}')
[ -x "$root/usr/bin/$exec_name" ] || fail "desktop Exec '$exec_name' is not an installed program"
# MimeType: the type of every extension the program takes as an image (the core's list), by the
# desktop's own MIME database, and nothing else; the metadata provides the same types.
python3 - "$source_dir/native/core/expand.cpp" /usr/share/mime/globs2 "$(entry MimeType)" "$metainfo" \
  >"$work/mime.log" 2>&1 <<'EOF' || fail "MimeType: $(cat "$work/mime.log")"
import re, sys
source, globs, mime_type, metainfo = sys.argv[1:]
listed = re.search(r"kImage = \{([^}]*)\}", open(source).read())
extensions = re.findall(r'"(\w+)"', listed.group(1))
assert len(extensions) >= 6, extensions
types = {}
for line in open(globs):
    if not line.startswith("#"):
        _, kind, glob = line.strip().split(":")[:3]
        if glob.startswith("*."):
            types.setdefault(glob[2:], kind)
wanted = sorted({types[e] for e in extensions})
given = mime_type.rstrip(";").split(";")
assert sorted(given) == wanted, "MimeType %s, the program's image types %s" % (given, wanted)
provided = sorted(re.findall(r"<mediatype>([^<]+)</mediatype>", open(metainfo).read()))
assert provided == wanted, "the metadata provides %s, not %s" % (provided, wanted)
EOF
icon_name=$(entry Icon)
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app.desktop"
grep -q "<screenshot type=\"default\">" "$metainfo" || fail "the metadata has no default screenshot"
grep -q "<release version=\"$version\" date=\"$release_date\"" "$metainfo" ||
  fail "the metadata has no release $version of $release_date"
for tag in project_license developer_name; do
  grep -qE "<$tag>[^<]+</$tag>" "$metainfo" || fail "the metadata has no $tag"
done
[ "$(grep -c '<content_attribute id="[a-z-]*">none</content_attribute>' "$metainfo")" -ge 27 ] ||
  fail "the metadata's content rating does not give every OARS 1.1 attribute"
for icon in "$root"/usr/share/icons/hicolor/*/apps/*.png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  [ "$(basename "$icon" .png)" = "$icon_name" ] || fail "$icon is not named after Icon=$icon_name"
  actual=$(identify -format '%wx%h' "$icon")
  [ "$actual" = "$size" ] || fail "$icon is $actual, its folder says $size"
done
ok "the entry's Exec, MimeType, Icon, the metadata and the icons' sizes agree"

# The menu texts in every language, as the page's dictionaries have them, under the locale names
# the desktop uses (a region only where a language comes in more than one form).
(cd "$source_dir" && node --experimental-vm-modules -e '
  (async () => {
    const page = await require("./tests/page/load_page.js").loadPage();
    process.stdout.write(JSON.stringify({ languages: page.json("I18N_LANGUAGES"), locales: page.json("I18N_LOCALES") }));
  })();
') >"$work/tables.json"
python3 - "$work/tables.json" "$desktop" "$metainfo" >"$work/menu.log" 2>&1 <<'EOF' ||
import json, sys
import xml.etree.ElementTree as ET
tables, desktop, metainfo = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
codes = [l["code"] for l in tables["languages"]]
assert len(codes) == 95, len(codes)
renamed = {"zh-CN": "zh_CN", "zh-TW": "zh_TW", "es-MX": "es_MX", "pt-BR": "pt_BR",
           "bg-BG": "bg", "et-EE": "et", "lt-LT": "lt", "sr-RS": "sr"}
locale = lambda code: renamed.get(code, code)
assert not [c for c in codes if "-" in c and c not in renamed], "a tag without its locale name"
entry = dict(line.split("=", 1) for line in open(desktop, encoding="utf-8").read().splitlines()
             if "=" in line)
root = ET.parse(metainfo).getroot()
LANG = "{http://www.w3.org/XML/1998/namespace}lang"
def texts(element):
    found = {}
    for e in element:
        found.setdefault(e.get(LANG, "en"), []).append(e.text)
    return found
summary = texts(root.findall("summary"))
paragraphs = texts(root.find("description"))
problems = []
for code in codes:
    d = tables["locales"][code]
    suffix = "" if code == "en" else "[%s]" % locale(code)
    for key, text in [("GenericName", d["menuGenericName"]), ("Comment", d["menuSummary"])]:
        if entry.get(key + suffix) != text:
            problems.append("%s %s%s is %r, not %r" % (code, key, suffix, entry.get(key + suffix), text))
    lang = "en" if code == "en" else locale(code)
    if summary.get(lang) != [d["menuSummary"]]:
        problems.append("%s summary is %r" % (code, summary.get(lang)))
    if paragraphs.get(lang) != [d["menuDescription1"], d["menuDescription2"]]:
        problems.append("%s description is %r" % (code, paragraphs.get(lang)))
assert not problems, "\n".join(problems)
assert len(summary) == 95 and len(paragraphs) == 95, (len(summary), len(paragraphs))
EOF
  fail "the menu texts: $(cat "$work/menu.log")"
# A dictionary without one of the texts stops the build instead of leaving a language out.
sed '/^  "fi": {$/,/^  },$/{/^    "menuSummary": /d}' "$source_dir/src/locales/i18n-data.js" >"$work/i18n-gap.js"
grep -q '"menuSummary": "Lähetä' "$work/i18n-gap.js" && fail "the test could not take fi's menuSummary out"
for kind in desktop metainfo; do
  template=$source_dir/packaging/$app.desktop.in
  [ $kind = metainfo ] && template=$source_dir/packaging/$app.metainfo.xml.in
  if python3 "$source_dir/packaging/translate_menu_entry.py" --i18n "$work/i18n-gap.js" --kind $kind \
    "$template" "$work/gap.$kind" 2>"$work/gap.log" || ! grep -q '^fi: no text for menuSummary' "$work/gap.log"; then
    fail "the $kind writer went on without fi's menuSummary: $(cat "$work/gap.log")"
  fi
done
ok "the desktop entry and the metadata carry their texts in all 95 languages; a missing text stops the build"

# Every icon size, the scalable icon and the page's logo (at a scale of 2) are the renderings of
# the one SVG source each: rendered again here, they are the same pixels as the shipped files.
sh "$source_dir/scripts/make_icons.sh" "$work/render"
scalable=$root/usr/share/icons/hicolor/scalable/apps/$app.svg
cmp -s "$scalable" "$source_dir/icons/icon.svg" || fail "the scalable icon is not icons/icon.svg"
declare -A rendered
for file in "$work"/render/icons/*.png; do rendered[$(identify -format '%w' "$file")]=$file; done
for size in $icon_sizes; do
  icon=$root/usr/share/icons/hicolor/${size}x$size/apps/$app.png
  if [ ! -f "$icon" ] || [ -z "${rendered[$size]:-}" ]; then
    fail "no ${size}x$size icon installed or rendered"
    continue
  fi
  differing=$(compare -metric AE "$icon" "${rendered[$size]}" null: 2>&1 || true)
  [ "$differing" = 0 ] || fail "the ${size}x$size icon differs from icons/icon.svg rendered at $size px ($differing pixels)"
  # Sharp: across the middle row the upright edges (the square's sides, the arrow's shaft) fall on
  # whole pixels, so no pixel there is a blend of the white arrow and the blue ground.
  blended=$(convert "$icon" -crop "${size}x1+0+$((size / 2))" +repage -alpha off \
    -fx 'r>0.35 && r<0.85' -format '%[fx:round(mean*w)]' info:)
  [ "$blended" = 0 ] || fail "the ${size}x$size icon's edges are blurred: $blended blended pixels across its middle"
done
# The top bar shows the logo at the 91 x 26 CSS pixels logo.svg is drawn on, from the vector
# document itself (sharp at any scale), which make_icons.sh writes with the icon inside it.
css_height=$(sed -n '/^\.brand-logo {/,/}/s/^ *height: \([0-9]*\)px;/\1/p' "$source_dir/src/style.css")
[ "$(identify -format '%wx%h' "$source_dir/src/assets/tolva_logo.svg")" = 91x26 ] && [ "$css_height" = 26 ] ||
  fail "the page's logo is not drawn 91x26, the CSS pixels the style sheet shows it at (height ${css_height:-?}px)"
cmp -s "$source_dir/src/assets/tolva_logo.svg" "$work/render/src/assets/tolva_logo.svg" ||
  fail "src/assets/tolva_logo.svg is not icons/logo.svg with the icon inside it"
[ ! -e "$source_dir/src/assets/tolva_logo.png" ] || fail "a raster logo is left beside the vector one"
cmp -s "$source_dir/icons/icon.ico" "$work/render/icons/icon.ico" ||
  fail "icons/icon.ico does not hold the icon's renderings"
ok "icons at $icon_sizes px (sharp) and scalable, the Windows icon and the page's logo, rendered from their SVG sources"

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
# The shipped programs are stripped; the check reads the staged ones they were stripped from (the
# same build ids, checked above).
if "$source_dir/packaging/check-release-binaries.sh" "$staged"/usr/bin/*; then
  ok "the packaged programs allow no automation and carry no test code"
else
  fail "the packaged programs are not fit for release (above)"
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
# The package build runs the check before it strips the programs, and stops at a program that
# fails it: its strip step, given a program that allows automation, refuses it and strips nothing.
mkdir -p "$work/refuse/debian/tolva-cli/usr/bin" "$work/refuse/debian/tolva-uploader/usr/bin" \
  "$work/refuse/packaging"
cp "$source_dir/packaging/debian/rules" "$work/refuse/debian/"
cp "$source_dir/packaging/check-release-binaries.sh" "$work/refuse/packaging/"
cp "$work/clean" "$work/refuse/debian/tolva-cli/usr/bin/tolva-cli"
cp "$work/automation" "$work/refuse/debian/tolva-uploader/usr/bin/tolva-uploader"
set +e
refusal=$(cd "$work/refuse" && make -f debian/rules override_dh_strip 2>&1)
refusal_status=$?
set -e
if [ $refusal_status -eq 0 ] || ! grep -qF "references automation" <<<"$refusal" ||
  ! cmp -s "$work/automation" "$work/refuse/debian/tolva-uploader/usr/bin/tolva-uploader"; then
  fail "the package build's strip step went on with a program that allows automation: $refusal"
fi
ok "the release check catches automation, test code, test texts and stripped programs; the package build stops at it"

# ---- the installed tolva-cli: it runs, and finds the installed guest settings
home=$work/home
mkdir -p "$home"
cli_env=(env -i HOME="$home" XDG_CONFIG_HOME="$home/config" PATH=/usr/bin:/bin LC_ALL=C.UTF-8)
expanded=$("${cli_env[@]}" "$root/usr/bin/tolva-cli" call expand_image_paths \
  "{\"paths\":[\"$root/usr/share/icons/hicolor\"]}")
count=$(python3 -c 'import json,sys; print(len(json.loads(sys.argv[1])))' "$expanded")
[ "$count" = 8 ] || fail "installed tolva-cli found $count images among the 8 PNG icons: $expanded"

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

# ---- remove: nothing of the packages stays
if "${dpkg_root[@]}" -r tolva-uploader tolva-cli >"$work/dpkg-remove.log" 2>&1; then
  left=$(find "$root" -not -type d -not -path "$root/var/*")
  [ -z "$left" ] || fail "files left after removal: $left"
  [ -z "$(find "$root/usr" -type d 2>/dev/null)" ] || fail "folders left after removal under usr/"
  ok "the packages remove cleanly"
else
  fail "dpkg could not remove the packages: $(cat "$work/dpkg-remove.log")"
fi

if [ $failures -ne 0 ]; then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: all checks passed ($cli_deb, $deb)"
