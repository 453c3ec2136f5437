#!/usr/bin/env bash
# Builds the Debian packages with dpkg-buildpackage (scripts/package.sh, from
# a copy of the tree, without the tests: the suite runs them), unpacks the
# program's into a scratch tree and checks what it holds: the program (a
# stripped Release build of the package's architecture), the desktop entry,
# AppStream metadata, every icon size at its size, the manual page, the
# copyright file and changelog, the versions, and dependencies worked out from
# the binary; then the bytes that make it reproducible (deb_bytes.py). The
# native build and the arm64 cross build are checked alike.
# Usage: build_package.sh SOURCE_DIR OUT_DIR [--arm64]
set -euo pipefail
src=$1 out=$2
shift 2
fail() { echo "build_package: FAIL: $*" >&2; exit 1; }

bash "$src/scripts/package.sh" --nocheck "$@" "$out"
debs=("$out"/zarvena_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "dpkg-buildpackage made no single zarvena_*.deb: ${debs[*]}"
deb=${debs[0]}
ln -sr "$deb" "$out/zarvena.deb"
changes=("$out"/zarvena_*.changes)
ln -sr "${changes[0]}" "$out/zarvena.changes"
dpkg-deb -x "$deb" "$out/root"
root=$out/root

for file in usr/bin/zarvena usr/share/applications/zarvena.desktop \
            usr/share/metainfo/io.github.zarvena.zarvena.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/zarvena.svg usr/share/man/man1/zarvena.1.gz \
            usr/share/doc/zarvena/copyright usr/share/doc/zarvena/changelog.gz; do
    [ -f "$root/$file" ] || fail "the package has no /$file"
done
[ -x "$root/usr/bin/zarvena" ] || fail "/usr/bin/zarvena is not executable"
# The package's architecture is the binary's (a cross build packs for its target).
machine=$(file -b "$root/usr/bin/zarvena")
case $machine in
    *x86-64*) binary_arch=amd64 ;;
    *aarch64*) binary_arch=arm64 ;;
    *) fail "/usr/bin/zarvena is of no known architecture: $machine" ;;
esac
[ "$(dpkg-deb -f "$deb" Architecture)" = "$binary_arch" ] ||
    fail "Architecture: $(dpkg-deb -f "$deb" Architecture), the binary is $binary_arch: $machine"
[ "$(basename "$deb")" = "zarvena_$(dpkg-deb -f "$deb" Version)_${binary_arch}.deb" ] || fail "file name $(basename "$deb")"
case $machine in *", stripped"*) ;; *) fail "/usr/bin/zarvena is not stripped: $machine" ;; esac
# The Release configuration, as the tested build: no assertion compiled in.
symbols=$(readelf -W --dyn-syms "$root/usr/bin/zarvena")
! grep -qw __assert_fail <<<"$symbols" || fail "/usr/bin/zarvena calls __assert_fail: not a Release build"
for size in 16 22 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/zarvena.png
    [ -f "$png" ] || fail "the package has no ${size}x${size} icon"
    actual=$(identify -format '%wx%h %[channels]' "$png")
    [ "$actual" = "${size}x${size} srgba" ] || fail "the ${size}x${size} icon is $actual"
    # A transparent background: the corner pixel has alpha 0.
    [ "$(convert "$png" -format '%[fx:p{0,0}.a]' info:)" = 0 ] || fail "the ${size}x${size} icon's corner is not transparent"
done

# The version is written by hand in four places: the project's, the
# changelog's (the package's), the metadata's and the manual page's.
version=$(dpkg-deb -f "$deb" Version)
project_version=$(sed -n 's/^project(zarvena VERSION \([^ ]*\) .*/\1/p' "$src/CMakeLists.txt")
[ "$project_version" = "$version" ] || fail "the project is version '$project_version', the package $version"
zcat "$root/usr/share/doc/zarvena/changelog.gz" | head -n1 | grep -qF "zarvena ($version)" ||
    fail "the changelog's latest entry is not version $version"
grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/io.github.zarvena.zarvena.metainfo.xml" ||
    fail "the metainfo has no release $version"
zcat "$root/usr/share/man/man1/zarvena.1.gz" | grep -q "^\.TH ZARVENA 1 .* \"Zarvena $version\"" ||
    fail "the manual page is not of version $version"

# Dependencies come from dpkg-shlibdeps: the libraries the binary links.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libhwy1; do
    tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$library" ||
        fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = qt6-wayland ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

# The archive's own bytes: member modes, file times, gzip headers.
epoch=$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp)
python3 "$(dirname "$0")/deb_bytes.py" "$deb" "$epoch" ||
    fail "$(basename "$deb") is not made as a reproducible package is"
echo "build_package: $(basename "$deb"), Depends: $depends"
