#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a fresh root and checks what a
# desktop installation needs: the programs run, the menu entry and the metainfo validate, the
# entry claims the OvClient:// scheme, the icons and manual pages are there and render, the
# completion offers the stored task ids; then installs and purges it with dpkg in another root
# and checks that nothing stays behind.
#   package-test.sh BUILD_DIR VERSION PRODUCT_NAME
set -euo pipefail
build=$1 version=$2 product=$3

work=$(mktemp -d /tmp/ov-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Programs started here must not touch the user's configuration.
export HOME="$work/home" XDG_DATA_HOME="$work/home/share" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"

start=$(date +%s)
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
echo "cpack took $(($(date +%s) - start)) s"
deb=$(ls "$work"/pkg/*.deb)
[ "$(basename "$deb")" = "ovclient_${version}_$(dpkg --print-architecture).deb" ] || fail "package name $(basename "$deb")"

# Dependencies come from the binaries; the programs the client starts are recommended.
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libqt6widgets6 libqt6network6 libssl3 libsqlite3-0 libqt6keychain1; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib"
done
[ "$(dpkg-deb --field "$deb" Recommends)" = "libreoffice-writer | libreoffice-writer-nogui, libreoffice-calc | libreoffice-calc-nogui, libreoffice-impress | libreoffice-impress-nogui, python3-uno, xdg-utils, fonts-noto-cjk" ] || fail "Recommends"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq 'postinst|postrm|preinst|prerm' && fail "maintainer scripts"
# Installing it (with what it recommends) keeps the LibreOffice the machine has, with its windows
# or without.
sim=$(apt-get install -s -o Debug::NoLocking=1 "$deb" 2>&1) || fail "apt-get install -s: $sim"
if grep -q '^Remv ' <<<"$sim"; then fail "installing would remove: $(grep '^Remv ' <<<"$sim" | tr '\n' ' ')"; fi

root=$work/root
dpkg -x "$deb" "$root"
usr=$root/usr

# The programs run from the unpacked tree (they link only system libraries), without a display.
for p in ovclient ovc ovserver; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/$p" --version) || fail "$p --version"
  expected="$p $version"
  [ "$p" = ovclient ] && expected="ovclient ($product) $version"
  [ "$out" = "$expected" ] || fail "$p --version printed '$out'"
done
file -b "$usr/bin/ovc" | grep -q 'not stripped' && fail "ovc is not stripped"
# The office conversion helper, where the installed programs look for it.
[ -s "$usr/libexec/ovclient/OfficeHelper.py" ] || fail "no office conversion helper"

desktop=$usr/share/applications/ovclient.desktop
metainfo=$usr/share/metainfo/org.orvane.ovclient.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -qx 'MimeType=\(.*;\)\?x-scheme-handler/ovclient;.*' "$desktop" || fail "the entry does not claim x-scheme-handler/ovclient"
grep -qx 'Exec=ovclient %u' "$desktop" || fail "Exec"
grep -qx 'Icon=ovclient' "$desktop" || fail "Icon"
grep -q '<launchable type="desktop-id">ovclient.desktop</launchable>' "$metainfo" || fail "the metainfo names another entry"

# Icons: the SVG and each PNG at its own size.
[ -s "$usr/share/icons/hicolor/scalable/apps/ovclient.svg" ] || fail "no SVG icon"
for size in 16 22 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/ovclient.png
  [ -f "$png" ] || fail "no ${size} pixel icon"
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
  [ $(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))x$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4)) = "${size}x${size}" ] ||
    fail "$png is not ${size}x${size}"
done

# The manual pages render without a warning and carry the help texts.
for page in ovc ovserver ovclient; do
  file=$usr/share/man/man1/$page.1.gz
  [ -f "$file" ] || fail "no manual page for $page"
  MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -E UTF-8 -l "$file" >"$work/$page.txt" 2>"$work/$page.err" ||
    fail "man -l $page"
  [ -s "$work/$page.err" ] && { cat "$work/$page.err"; fail "warnings rendering $page"; }
  grep -q "^NAME" "$work/$page.txt" || fail "$page page has no NAME"
done
grep -q 'batch COMMAND' "$work/ovc.txt" || fail "ovc page lacks its commands"
grep -q '^BATCH TASKS' "$work/ovc.txt" || fail "ovc page lacks the batch commands"
grep -q -- '--add-user NAME:PASSWORD' "$work/ovserver.txt" || fail "ovserver page lacks its options"

# Completion: commands, and task ids once a task is stored (none, quietly, before).
completion=$usr/share/bash-completion/completions/ovc
complete_ovc() {
  PATH="$usr/bin:$PATH" bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ovc; echo "${COMPREPLY[*]}"' \
    sh "$completion" "$@"
}
[ "$(complete_ovc ovc ba)" = batch ] || fail "completion of commands"
[ -z "$(complete_ovc ovc batch show "" 2>&1)" ] || fail "completion without tasks is not empty and quiet"
id=$("$usr/bin/ovc" batch add upload --source "$work" --owner 5)
[ "$(complete_ovc ovc batch show "")" = "$id" ] || fail "completion of task ids"

# Install and purge in a root of its own: no maintainer script runs, nothing stays behind.
target=$work/target
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/triggers"
touch "$target/var/lib/dpkg/status" "$target/var/lib/dpkg/available"
dpkgr=(dpkg --root="$target" --log=/dev/null --force-depends --force-not-root)
"${dpkgr[@]}" --install "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --install"; }
[ -x "$target/usr/bin/ovclient" ] || fail "not installed"
"${dpkgr[@]}" --purge ovclient >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
left=$(cd "$target" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "left after purge: $left"

echo "package $(basename "$deb") checked"
