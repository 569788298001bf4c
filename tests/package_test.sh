#!/usr/bin/env bash
# Builds the Debian package (`make package`: CPack over the default build, which is a release
# build, with the executable stripped) and checks it with dpkg-deb: name, version and file name
# from the project version, the installed files and nothing else, a dependency for every shared
# library the executable links, no debug information, and the packaged program reporting the
# release version.
#
#   package_test.sh SOURCE_DIR
set -euo pipefail

src=${1:?usage: package_test.sh SOURCE_DIR}
app_id=dev.ambertrove.toolbox
icon_sizes=(16 22 24 32 48 64 128 256)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

make -C "$src" package >"$tmp/make.log" 2>&1 ||
    { tail -n 60 "$tmp/make.log" >&2; fail "make package"; }

build=$src/build/default
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)
deb=$build/ambertrove_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; made: $(ls "$build"/*.deb 2>/dev/null)"

dpkg-deb -I "$deb" >"$tmp/info" || fail "dpkg-deb -I"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ambertrove ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"

# The files, and only they, below /usr; directories may come and go.
expected=(
    ./usr/bin/ambertrove
    "./usr/share/applications/$app_id.desktop"
    "./usr/share/metainfo/$app_id.metainfo.xml"
    ./usr/share/man/man1/ambertrove.1
    ./usr/share/bash-completion/completions/ambertrove
    ./usr/share/zsh/site-functions/_ambertrove
    ./usr/lib/systemd/system/ambertrove-dns-server.service
)
for size in "${icon_sizes[@]}"; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
dpkg-deb -c "$deb" >"$tmp/contents" || fail "dpkg-deb -c"
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
    <(awk '$1 !~ /^d/ { print $6 }' "$tmp/contents" | sort) ||
    fail "packaged files differ from the expected list"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/ambertrove$' "$tmp/contents" ||
    fail "usr/bin/ambertrove is not an executable owned by root"

dpkg-deb -x "$deb" "$tmp/root"
exe=$tmp/root/usr/bin/ambertrove

# No debug information: stripped, and no .debug_* sections left.
file -b "$exe" | grep -q ', stripped' || fail "not stripped: $(file -b "$exe")"
if readelf -S -W "$exe" | grep -q '\.debug_'; then
    fail "the executable has debug sections"
fi

# Every shared library the executable links is a dependency: find the Debian package that ships
# it on this machine and look for that package, or a name it provides (libspdlog1.10 provides
# libspdlog1.10-fmt9), in Depends. The named ones must be among them.
depends=$(field Depends)
dep_names=$(tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | sort -u)
needed=$(readelf -d -W "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "the executable links no shared library?"
ldd "$exe" >"$tmp/ldd" || fail "ldd"
owner() { dpkg -S "$1" 2>/dev/null | head -n 1 | cut -d: -f1 || true; }
for soname in $needed; do
    # "name => path (address)", or "path (address)" for the dynamic loader
    path=$(awk -v s="$soname" '$1 == s && $3 ~ /^\// { print $3; exit }
        $1 ~ ("/" s "$") { print $1; exit }' "$tmp/ldd")
    [ -n "$path" ] || fail "$soname not found on this machine"
    pkg=$(owner "$path")
    [ -n "$pkg" ] || pkg=$(owner "$(readlink -f "$path")")
    [ -n "$pkg" ] || fail "no package ships $path"
    names=$(printf '%s\n' "$pkg" && dpkg-query -W -f='${Provides}' "$pkg" | tr ',' '\n' |
        sed 's/(.*)//; s/ //g')
    grep -qxF -f <(grep . <<<"$names") <<<"$dep_names" ||
        fail "$soname ($pkg) is not in Depends: $depends"
done
for pkg in libqt6core6 libqt6gui6 libqt6widgets6 libssl3 libc6 libstdc++6 qt6-qpa-plugins; do
    grep -qx "$pkg" <<<"$dep_names" || fail "$pkg is not in Depends: $depends"
done
for lib in boost_json boost_url; do
    if grep -q "^lib$lib\.so" <<<"$needed"; then
        grep -qx "lib${lib//_/-}1.81.0" <<<"$dep_names" ||
            fail "lib$lib is linked but lib${lib//_/-}1.81.0 is not in Depends: $depends"
    fi
done

# The packaged program shows the release version (no display needed for -v).
"$exe" -v >"$tmp/version" || fail "ambertrove -v failed"
head -n 1 "$tmp/version" | grep -q "^Ambertrove v$version-r " ||
    fail "first line of -v: $(head -n 1 "$tmp/version")"
sed -n 4p "$tmp/version" | grep -qx "version: v$version" ||
    fail "fourth line of -v: $(sed -n 4p "$tmp/version")"

echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
