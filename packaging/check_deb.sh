#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it:
#   check_deb.sh BUILD_DIR VERSION EXAMPLE.xsvf.txt
# - its name, selvor_<version>_<arch>.deb;
# - its file list, exactly, and the modes of the programs;
# - its control fields, the dependencies on libftdi1 and libusb among them;
# - its postinst: udev's rules reloaded when udevadm is there, nothing when not;
# - lintian: no errors (the warnings are printed);
# - the programs unpacked from it with dpkg-deb -x: xsvf-asm assembles the
#   example and selvor-sim plays it, and the example the package holds, to
#   its verdict and reads its chain with --detect, each reports the version,
#   and selvor and selvor-detect start.
set -euo pipefail

build=$1
version=$2
example=$3

work="$build/package-check"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  echo "FAILED: cpack could not build the package"
  exit 1
}
deb="$work/out/selvor_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  ls "$work/out"
  echo "FAILED: no package named $(basename "$deb")"
  exit 1
fi
echo "built $(basename "$deb")"

# The file list: every file and folder, and nothing else.
expected_files="./usr/
./usr/bin/
./usr/bin/selvor
./usr/bin/selvor-detect
./usr/bin/selvor-inspect
./usr/bin/selvor-sim
./usr/bin/selvor-svf
./usr/bin/xsvf-asm
./usr/lib/
./usr/lib/udev/
./usr/lib/udev/rules.d/
./usr/lib/udev/rules.d/60-selvor-ftdi.rules
./usr/share/
./usr/share/doc/
./usr/share/doc/selvor/
./usr/share/doc/selvor/README.md
./usr/share/doc/selvor/changelog.gz
./usr/share/doc/selvor/copyright
./usr/share/doc/selvor/examples/
./usr/share/doc/selvor/examples/idcode.xsvf
./usr/share/doc/selvor/examples/idcode.xsvf.txt
./usr/share/doc/selvor/examples/increment_fill.xsvf
./usr/share/doc/selvor/examples/increment_fill.xsvf.txt
./usr/share/doc/selvor/examples/joined_shift.xsvf
./usr/share/doc/selvor/examples/joined_shift.xsvf.txt
./usr/share/doc/selvor/examples/select_idcode.xsvf
./usr/share/doc/selvor/examples/select_idcode.xsvf.txt
./usr/share/doc/selvor/examples/user_register.xsvf
./usr/share/doc/selvor/examples/user_register.xsvf.txt
./usr/share/doc/selvor/examples/wrong_idcode.xsvf
./usr/share/doc/selvor/examples/wrong_idcode.xsvf.txt
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/selvor-detect.1.gz
./usr/share/man/man1/selvor-inspect.1.gz
./usr/share/man/man1/selvor-sim.1.gz
./usr/share/man/man1/selvor-svf.1.gz
./usr/share/man/man1/selvor.1.gz
./usr/share/man/man1/xsvf-asm.1.gz"
listing=$(dpkg-deb -c "$deb")
files=$(awk '{print $6}' <<<"$listing" | sort)
if [ "$files" != "$(sort <<<"$expected_files")" ]; then
  fail "the package's files differ from the expected list:"
  diff <(sort <<<"$expected_files") <(echo "$files") || true
fi
for program in selvor selvor-detect selvor-inspect selvor-sim selvor-svf xsvf-asm; do
  grep -Eq "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" <<<"$listing" ||
    fail "/usr/bin/$program is not an executable owned by root"
done
grep -Eq "^-rw-r--r-- root/root .* \./usr/lib/udev/rules.d/60-selvor-ftdi.rules\$" <<<"$listing" ||
  fail "the udev rule is not a plain file owned by root"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = selvor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), expected $arch"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Installed-Size)" ] || fail "no Installed-Size"
field Description | head -1 | grep -q "XSVF" || fail "Description: $(field Description | head -1)"
depends=$(field Depends)
depended=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for dependency in libftdi1-2 libusb-1.0-0 libc6 libstdc++6; do
  grep -Fxq "$dependency" <<<"$depended" || fail "Depends lacks $dependency: $depends"
done
echo "control: $(field Package) $(field Version) $(field Architecture); Depends: $depends"

# The postinst, run as dpkg runs it, with a udevadm that records its calls,
# then without any.
dpkg-deb -e "$deb" "$work/control"
postinst="$work/control/postinst"
[ -x "$postinst" ] || fail "no executable postinst"
mkdir -p "$work/fake-bin"
cat >"$work/fake-bin/udevadm" <<EOF
#!/bin/sh
echo "\$*" >>"$work/udevadm-calls"
EOF
chmod +x "$work/fake-bin/udevadm"
PATH="$work/fake-bin:/usr/bin:/bin" sh "$postinst" configure || fail "postinst configure failed"
if [ "$(cat "$work/udevadm-calls" 2>/dev/null)" != "control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=0403" ]; then
  fail "postinst configure called udevadm as: $(cat "$work/udevadm-calls" 2>/dev/null)"
fi
rm -f "$work/udevadm-calls"
# No udevadm anywhere on the PATH (a container): the postinst still succeeds.
mkdir -p "$work/bare-bin"
ln -sf /bin/sh "$work/bare-bin/sh"
PATH="$work/bare-bin" /bin/sh "$postinst" configure || fail "postinst fails without udevadm"

# lintian: no errors; the warnings and notes are shown.
lintian_status=0
lintian --fail-on error --display-level ">=warning" "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
echo "lintian (status $lintian_status):"
sed 's/^/  /' "$work/lintian.log"
[ "$lintian_status" = 0 ] || fail "lintian reports errors"

# The programs as unpacked from the package.
root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
for program in selvor-sim selvor-detect selvor-inspect selvor-svf xsvf-asm; do
  out=$("$bin/$program" --version) || fail "$program --version failed"
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
done
"$bin/xsvf-asm" "$example" "$work/example.xsvf" || fail "xsvf-asm from the package cannot assemble $example"
status=0
out=$("$bin/selvor-sim" "$work/example.xsvf") || status=$?
[ "$status" = 0 ] || fail "selvor-sim from the package ended with status $status"
[ "$(tail -n 1 <<<"$out")" = Success ] || fail "selvor-sim from the package printed: $out"
echo "selvor-sim from the package: $(tail -n 1 <<<"$out")"
out=$("$bin/selvor-sim" "$root/usr/share/doc/selvor/examples/idcode.xsvf") ||
  fail "selvor-sim from the package cannot play the package's idcode.xsvf"
[ "$(tail -n 1 <<<"$out")" = Success ] || fail "the package's idcode.xsvf played: $out"
"$bin/selvor-inspect" --check "$work/example.xsvf" >/dev/null || fail "selvor-inspect from the package"
printf 'STATE RESET;\nSTATE IDLE;\nSDR 64 TDI (0) TDO (3a52c0d516e9b0a3);\n' >"$work/idcode.svf"
"$bin/selvor-svf" "$work/idcode.svf" >/dev/null || fail "selvor-svf from the package cannot convert an SVF file"
out=$("$bin/selvor-sim" "$work/idcode.xsvf") || fail "the SVF file converted by selvor-svf from the package does not play"
[ "$(tail -n 1 <<<"$out")" = Success ] || fail "the converted SVF file played: $out"
status=0
out=$("$bin/selvor-sim" --detect) || status=$?
[ "$status" = 0 ] && grep -q "^IR length: 14 bits in all\$" <<<"$out" ||
  fail "selvor-sim --detect from the package ended with status $status: $out"
status=0
err=$("$bin/selvor-detect" --bogus 2>&1) || status=$?
[ "$status" = 2 ] && [ "$(head -n 1 <<<"$err")" = "selvor-detect: unknown option --bogus" ] ||
  fail "selvor-detect from the package, with a wrong option: status $status, '$err'"
status=0
err=$("$bin/selvor" 2>&1) || status=$?
[ "$status" = 3 ] && [ "$err" = "Usage: selvor <file.xsfv>" ] ||
  fail "selvor from the package, without an argument: status $status, '$err'"
for page in selvor selvor-detect selvor-sim selvor-inspect selvor-svf xsvf-asm; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH \"$page\" \"1\" \"[^\"]*\" \"selvor $version\"" ||
    fail "the manual page $page(1) has no header for selvor $version"
done

if [ "$failures" != 0 ]; then
  echo "$failures check(s) of the Debian package failed"
  exit 1
fi
echo "the Debian package passed every check"
