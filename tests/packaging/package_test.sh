#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, checks what it holds with
# dpkg-deb, unpacks it and runs every installed program's --version and the
# unit through systemd-analyze verify (when that is installed).
#   package_test.sh BUILD_DIR
set -euo pipefail
BUILD="${1:?usage: package_test.sh BUILD_DIR}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1 ||
  { cat "$WORK/cpack.log"; fail "cpack could not build the package"; }
DEB="$(ls "$WORK"/out/qx5000_*.deb 2>/dev/null | head -1)"
[ -n "$DEB" ] || { cat "$WORK/cpack.log"; fail "no qx5000_*.deb"; }
echo "package: $(basename "$DEB")"

# Control fields: name, version of the programs, the libraries it needs.
INFO="$(dpkg-deb -I "$DEB")"
check_field() { grep -Eq "$1" <<<"$INFO" || { echo "$INFO"; fail "control: no match for $1"; }; }
check_field '^ Package: qx5000$'
check_field '^ Version: 9\.14$'
check_field '^ Depends: .*libqt6widgets6'
check_field '^ Depends: .*libsystemd0'
check_field '^ Depends: .*libfmt'
check_field '^ Depends: .*libc6'
# Listed first: grep -q stopping at its match would break the pipe under tar.
CONTROL="$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t)"
for script in postinst prerm postrm; do
  grep -qx "./$script" <<<"$CONTROL" || fail "no $script"
done

# Contents.
LIST="$(dpkg-deb -c "$DEB" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}')"
expect() { grep -qx -- "$1" <<<"$LIST" || { echo "$LIST"; fail "package lacks $1"; }; }
for p in QXconfig qxcfg qxctl racksim; do expect "./usr/bin/$p"; done
expect "./usr/bin/QXproces -> ../libexec/qx5000/QXproces"
for p in QXproces booter.exe QX_Booter; do expect "./usr/libexec/qx5000/$p"; done
expect "./usr/lib/systemd/system/qx5000.service"
expect "./usr/lib/sysusers.d/qx5000.conf"
for m in man1/QXproces.1.gz man1/QXconfig.1.gz man1/qxcfg.1.gz man1/qxctl.1.gz man1/racksim.1.gz \
         man8/QX_Booter.8.gz man8/booter.exe.8.gz; do
  expect "./usr/share/man/$m"
done
expect "./usr/share/applications/qx5000-config.desktop"
expect "./usr/share/applications/qx5000-processor.desktop"
expect "./usr/share/icons/hicolor/scalable/apps/qx5000-config.svg"
expect "./usr/share/icons/hicolor/scalable/apps/qx5000-processor.svg"
if grep -q "$BUILD" <<<"$LIST"; then fail "package holds build paths"; fi

# The unpacked programs run; no display is needed for --version.
ROOT="$WORK/root"
dpkg-deb -x "$DEB" "$ROOT"
for p in usr/bin/QXproces usr/bin/QXconfig usr/bin/qxcfg usr/bin/qxctl usr/bin/racksim \
         usr/libexec/qx5000/booter.exe usr/libexec/qx5000/QX_Booter; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$ROOT/$p" --version)" ||
    fail "$p --version failed"
  grep -Eq "^$(basename "$p") 09\.14 \(configuration file 09\.01\)$" <<<"$out" || fail "$p --version: $out"
  "$ROOT/$p" --help >/dev/null || fail "$p --help failed"
done
echo "programs: --version and --help answer"

# The unit names the installed processor and passes systemd's own check.
UNIT="$ROOT/usr/lib/systemd/system/qx5000.service"
grep -qx 'ExecStart=/usr/libexec/qx5000/QXproces --headless' "$UNIT" || fail "unit: ExecStart"
grep -q '^Environment=PATH=/usr/libexec/qx5000:' "$UNIT" || fail "unit: PATH"
if command -v systemd-analyze >/dev/null 2>&1; then
  # The unit as installed, with its programs where this unpacked tree has them.
  mkdir -p "$WORK/unit"
  sed "s|/usr/libexec/qx5000|$ROOT/usr/libexec/qx5000|g" "$UNIT" >"$WORK/unit/qx5000.service"
  (cd "$WORK" && systemd-analyze verify --man=no "$WORK/unit/qx5000.service") >"$WORK/verify.log" 2>&1 ||
    { cat "$WORK/verify.log"; fail "systemd-analyze verify"; }
  if grep -v '^$' "$WORK/verify.log"; then fail "systemd-analyze verify printed warnings"; fi
  echo "unit: systemd-analyze verify passes"
else
  echo "unit: systemd-analyze not installed, not verified"
fi

# Manual pages format without warnings.
if command -v man >/dev/null 2>&1; then
  for m in "$ROOT"/usr/share/man/man1/*.gz "$ROOT"/usr/share/man/man8/QX_Booter.8.gz; do
    w="$(MANWIDTH=80 man --warnings -l "$m" 2>&1 >/dev/null)" || fail "man $m"
    [ -z "$w" ] || fail "man $m: $w"
  done
fi
echo "package checks passed"
