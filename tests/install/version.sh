#!/bin/sh
# The version is written once, in CMakeLists.txt's project() line; the
# programs and the tests take it from there when they are built. The words
# that cannot (the man pages' .TH lines, the banner that brimsel(1) quotes,
# the changelog's latest entry, the package name in the README) must say the
# same.
# usage: version.sh SOURCE_DIR VERSION
set -u
source=$1
version=$2
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

for page in "$source/docs/brimsel.1" "$source/docs/boardsim.1"; do
    th=$(grep '^\.TH ' "$page") || { fail "$page has no .TH line"; continue; }
    # .TH NAME SECTION DATE "brimsel VERSION" "User Commands"
    said=$(printf '%s\n' "$th" | sed -n 's/^\.TH [^ ]* [^ ]* [^ ]* "brimsel \([^"]*\)".*/\1/p')
    [ "$said" = "$version" ] || fail "$page: $th (the project is $version)"
done

banners=$(grep -o 'Orvanta Brimsel [0-9][0-9.]*' "$source/docs/brimsel.1" | sort -u)
[ -n "$banners" ] || fail "docs/brimsel.1 quotes no banner"
printf '%s\n' "$banners" | while read -r _ _ number; do
    [ -z "$number" ] || [ "$number" = "$version" ] ||
        { echo "FAIL: docs/brimsel.1 quotes the banner of $number (the project is $version)"; exit 1; }
done || failed=1

# The changelog's latest entry, at the top, is this version's.
entry=$(head -n 1 "$source/docs/changelog")
case "$entry" in
    "brimsel ($version) "*) ;;
    *) fail "docs/changelog begins with: $entry (the project is $version)" ;;
esac

packages=$(grep -o 'brimsel_[0-9][0-9.]*_' "$source/README.md" | sort -u)
for p in $packages; do
    [ "$p" = "brimsel_${version}_" ] || fail "README.md names the package ${p}... (the project is $version)"
done

[ $failed -eq 0 ] && echo "ok: the man pages, the changelog and the README say version $version"
exit $failed
