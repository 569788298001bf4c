#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks that the files sit where a Linux
# desktop looks for them, that nothing else is installed, and that the desktop's own validators
# accept the desktop entry and the AppStream metainfo.
#
#   install_test.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: install_test.sh BUILD_DIR}
app_id=dev.ambertrove.toolbox
icon_sizes=(16 22 24 32 48 64 128 256)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/usr

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
    { cat "$tmp/install.log" >&2; fail "cmake --install"; }

# Exactly these files, and nothing of the tests, the benchmarks or the build helpers.
expected=(
    bin/ambertrove
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    share/man/man1/ambertrove.1
    share/bash-completion/completions/ambertrove
    share/zsh/site-functions/_ambertrove
    lib/systemd/system/ambertrove-dns-server.service
)
for size in "${icon_sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
    <(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) ||
    fail "installed files differ from the expected list"

[ -x "$prefix/bin/ambertrove" ] || fail "bin/ambertrove is not executable"

for size in "${icon_sizes[@]}"; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
        fail "$icon is not a $size x $size PNG: $(file -b "$icon")"
done

desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml

# The entry starts the installed program by its name on the PATH and names the installed icon.
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = ambertrove ] || fail "Exec is '$(entry Exec)'"
[ "$(entry Icon)" = "$app_id" ] || fail "Icon is '$(entry Icon)'"
[ "$(entry Terminal)" = false ] || fail "Terminal is '$(entry Terminal)'"
[ "$(entry Categories)" = "Development;Utility;Network;" ] ||
    fail "Categories is '$(entry Categories)'"

# Warnings count as failures too; hints do not.
desktop-file-validate "$desktop" >"$tmp/desktop.log" 2>&1 ||
    { cat "$tmp/desktop.log" >&2; fail "desktop-file-validate"; }
if grep -E 'error:|warning:' "$tmp/desktop.log" >&2; then
    fail "desktop-file-validate complains"
fi
appstreamcli validate --no-net "$metainfo" >"$tmp/metainfo.log" 2>&1 ||
    { cat "$tmp/metainfo.log" >&2; fail "appstreamcli validate"; }
# The tree as a whole: the metainfo's launchable names the installed desktop entry.
appstreamcli validate-tree --no-net "$tmp" >"$tmp/tree.log" 2>&1 ||
    { cat "$tmp/tree.log" >&2; fail "appstreamcli validate-tree"; }

# The metainfo's release is the version that the installed program reports, and the entry's
# window class (X11) is the application name it registers.
"$prefix/bin/ambertrove" -v >"$tmp/version" || fail "ambertrove -v"
app_version=$(sed -n 's/^app version: //p' "$tmp/version")
app_name=$(sed -n 's/^app name: //p' "$tmp/version")
if [ -z "$app_version" ] || [ -z "$app_name" ]; then
    fail "ambertrove -v shows no app version or name"
fi
[ "$(entry StartupWMClass)" = "$app_name" ] ||
    fail "StartupWMClass is '$(entry StartupWMClass)', the window class is '$app_name'"
grep -q "<release version=\"$app_version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$metainfo" ||
    fail "the metainfo has no release entry for $app_version"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"

# The manual page and the completions come from the tool commands' usage texts: every tool
# is in each, and the manual is well-formed roff.
tools=$("$prefix/bin/ambertrove" --list | cut -f1)
[ -n "$tools" ] || fail "ambertrove --list lists no tool"
for tool in $tools; do
    grep -qxF ".SS ${tool//-/\\-}" "$prefix/share/man/man1/ambertrove.1" ||
        fail "the manual page has no section for $tool"
    grep -q "^    $tool) opts=" "$prefix/share/bash-completion/completions/ambertrove" ||
        fail "the bash completion has no options for $tool"
    grep -q "^    '$tool:" "$prefix/share/zsh/site-functions/_ambertrove" ||
        fail "the zsh completion does not offer $tool"
done
if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$prefix/share/man/man1/ambertrove.1" 2>"$tmp/man.log" ||
        fail "groff rejects the manual page"
    [ ! -s "$tmp/man.log" ] || { cat "$tmp/man.log" >&2; fail "groff warns about the manual page"; }
fi
# The bash completion offers a tool's options.
words=$(bash -c "source '$prefix/share/bash-completion/completions/ambertrove'
    COMP_WORDS=(ambertrove json --ind); COMP_CWORD=2; _ambertrove; echo \"\${COMPREPLY[*]}\"")
[ "$words" = "--indent" ] || fail "bash completes 'ambertrove json --ind' as '$words'"

# The service unit passes systemd's own check, pointed at the installed program.
if command -v systemd-analyze >/dev/null; then
    sed "s|/usr/bin/ambertrove|$prefix/bin/ambertrove|" \
        "$prefix/lib/systemd/system/ambertrove-dns-server.service" \
        >"$tmp/ambertrove-dns-server.service"
    systemd-analyze verify --man=no "$tmp/ambertrove-dns-server.service" >"$tmp/unit.log" 2>&1 ||
        { cat "$tmp/unit.log" >&2; fail "systemd-analyze verify"; }
fi

echo "installed tree OK"
