#!/usr/bin/env bash
# Makes the Debian package of a build with cpack, unpacks it into a scratch
# tree and checks what it holds: the program (stripped, of the package's
# architecture), the desktop entry, AppStream metadata, every icon size at its
# size, the manual page, the copyright file, and dependencies worked out from
# the binary. The native build and the arm64 cross build are checked alike.
# Usage: build_package.sh CPACK BUILD_DIR OUT_DIR
set -euo pipefail
cpack=$1 build=$2 out=$3
fail() { echo "build_package: FAIL: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; fail "cpack failed"; }
debs=("$out"/cpack/zarvena_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single zarvena_*.deb: ${debs[*]}"
deb=${debs[0]}
ln -sr "$deb" "$out/zarvena.deb"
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
gzip -t "$root/usr/share/man/man1/zarvena.1.gz" || fail "the manual page is not gzipped"
for size in 16 22 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/zarvena.png
    [ -f "$png" ] || fail "the package has no ${size}x${size} icon"
    actual=$(identify -format '%wx%h %[channels]' "$png")
    [ "$actual" = "${size}x${size} srgba" ] || fail "the ${size}x${size} icon is $actual"
    # A transparent background: the corner pixel has alpha 0.
    [ "$(convert "$png" -format '%[fx:p{0,0}.a]' info:)" = 0 ] || fail "the ${size}x${size} icon's corner is not transparent"
done

# The version is written by hand in three places besides the project's.
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/zarvena/changelog.gz" | head -n1 | grep -qF "zarvena ($version)" ||
    fail "the changelog's latest entry is not version $version"
grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/io.github.zarvena.zarvena.metainfo.xml" ||
    fail "the metainfo has no release $version"
zcat "$root/usr/share/man/man1/zarvena.1.gz" | grep -q "^\.TH ZARVENA 1 .* \"Zarvena $version\"" ||
    fail "the manual page is not of version $version"

# Dependencies come from dpkg-shlibdeps: the libraries the binary links.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6; do
    tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$library" ||
        fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = qt6-wayland ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
echo "build_package: $(basename "$deb"), Depends: $depends"
