#!/bin/sh
# make deb: builds the Debian packages of debian/ from a copy of the tree in build-deb/src, with
# debian/changelog written from the version in CMakeLists.txt, and leaves them in build-deb/;
# then checks each with lintian. Run from the top of the tree.
set -eu
out=${DEB_BUILD_DIR:-build-deb}
version=$(sed -n 's/^project(Tolvane VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "deb.sh: no version in CMakeLists.txt's project()" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/src"
# The tree as it stands (what git ignores, the build folders, left out), or without git, all of
# it but the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$out/src"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$out/src"
fi

# Native packages take the project's version as it is; the date is the last commit's, so that
# the same tree makes the same packages.
date=$(git log -1 --format=%cD 2>/dev/null || date -R)
cat >"$out/src/debian/changelog" <<END
tolvane ($version) unstable; urgency=medium

  * Packages of tolvane $version, made by make deb.

 -- $(sed -n 's/^Maintainer: //p' debian/control)  $date
END

(cd "$out/src" && dpkg-buildpackage -b -uc -us -j"${JOBS:-2}")
# dpkg-buildpackage leaves its results beside the source folder.
lintian --fail-on error,warning "$out"/*.changes
echo "lintian: no error and no warning"
# The debug symbols go apart, so that apt install ./build-deb/*.deb installs what a user wants.
mkdir -p "$out/debug"
mv "$out"/*-dbgsym_*.deb "$out/debug/"
ls "$out"/*.deb
