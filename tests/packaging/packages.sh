#!/bin/sh
# packages.sh SOURCE_DIR OUT_DIR VERSION [sanitized]: make deb's packages build from SOURCE_DIR
# into OUT_DIR, lintian finds no error or warning (tools/deb.sh stops otherwise), each package
# holds what it must and no other package's files, their version is the project's and the
# program's dependencies come from the libraries it links. Exit 77 where the tools are missing.
set -eu
source=$1 out=$2 version=$3
if [ "${4:-}" = sanitized ]; then
  echo "SKIPPED: the packages are built once, by the plain build's run"
  exit 77
fi
for tool in dpkg-buildpackage dpkg-checkbuilddeps dh dh_python3 lintian; do
  command -v $tool >/dev/null || {
    echo "SKIPPED: $tool is missing (the deb group of tools/debian-packages.txt; make deb installs it)"
    exit 77
  }
done
if ! unmet=$(cd "$source" && dpkg-checkbuilddeps 2>&1); then
  echo "SKIPPED: $unmet (make deb installs them)"
  exit 77
fi

cd "$source"
DEB_BUILD_DIR=$out JOBS=${JOBS:-2} sh tools/deb.sh >"$out.log" 2>&1 || {
  tail -n 40 "$out.log"
  echo "make deb failed; its whole log: $out.log"
  exit 1
}
tail -n 6 "$out.log"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# holds PACKAGE PATTERN...: each extended regular expression matches a path of the package.
holds() {
  deb=$(ls "$out"/$1_"$version"_*.deb)
  list=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  shift
  for pattern in "$@"; do
    printf '%s\n' "$list" | grep -Eq "^\./$pattern\$" || fail "$(basename "$deb") lacks $pattern"
  done
}
# lacks PACKAGE PATTERN: no path of the package matches.
lacks() {
  deb=$(ls "$out"/$1_"$version"_*.deb)
  if dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -Eq "^\./$2"; then
    fail "$(basename "$deb") holds $2"
  fi
}

holds tolvane usr/bin/tolvane usr/share/man/man1/tolvane.1.gz \
  usr/share/man/man5/tolvane-poll.toml.5.gz lib/systemd/system/tolvane-poll@.service \
  usr/share/doc/tolvane/examples/poll.toml usr/share/doc/tolvane/copyright
holds libtolvane-dev usr/include/tolvane/Version.h usr/include/tolvane/control/Modbus.h \
  usr/include/tolvane/host/LineSite.h 'usr/lib/[^/]+/libtolvane_(control|codec|host|posix).a' \
  'usr/lib/[^/]+/cmake/Tolvane/TolvaneConfig(Version)?.cmake' \
  'usr/lib/[^/]+/cmake/Tolvane/TolvaneTargets.cmake' 'usr/lib/[^/]+/pkgconfig/tolvane.pc'
lacks libtolvane-dev 'usr/include/tolvane/(qt|platform/qt)/'
lacks libtolvane-dev 'usr/lib/[^/]+/libtolvane_qt'
holds python3-tolvane usr/lib/python3/dist-packages/tolvane/__init__.py \
  usr/lib/python3/dist-packages/tolvane/__init__.pyi usr/lib/python3/dist-packages/tolvane/aio.py \
  'usr/lib/python3/dist-packages/tolvane/_tolvane\.cpython-[0-9]+-[^/]*\.so' \
  usr/share/doc/python3-tolvane/examples/poll.py
holds libtolvane-qt-dev usr/include/tolvane/qt/ModbusObject.h \
  'usr/lib/[^/]+/libtolvane_qt(platform)?.a' 'usr/lib/[^/]+/cmake/Tolvane/TolvaneQtTargets.cmake' \
  'usr/lib/[^/]+/pkgconfig/tolvane-qt.pc'
# Nothing of the tests.
for package in tolvane libtolvane-dev python3-tolvane libtolvane-qt-dev; do
  lacks $package '.*([Tt]est|gtest|gmock)'
done

for deb in "$out"/*.deb; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is not version $version"
done
# shlibs: the libraries the program links, libedit for tolvane run's line editor among them.
depends=$(dpkg-deb -f "$out"/tolvane_"$version"_*.deb Depends)
for library in libc6 libstdc++6 libedit2; do
  case "$depends" in *"$library "*) ;; *) fail "tolvane does not depend on $library: $depends" ;; esac
done

[ $failures -eq 0 ] || exit 1
echo "packages: $(cd "$out" && ls *.deb | tr '\n' ' ')"
