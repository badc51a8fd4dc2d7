#!/bin/sh
# `make deb` from a clean build folder gives a package that holds exactly what
# `make install` installs, with the manual pages and the changelog compressed
# as Debian wants them, declares the libraries the programs need and
# recommends bash-completion, and unpacks (no system install) into programs
# that run and a `man propimage` that finds boardsim's page; `make uninstall`
# then takes away what `make install` wrote. The package is kept at KEEP for
# the lintian test.
# usage: package.sh CMAKE CPACK SOURCE_DIR KEEP
set -u
cmake=$1 cpack=$2 source=$3 keep=$4
rm -f "$keep"

for tool in make dpkg-deb; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
# Not the caller's make jobs nor its install destination.
unset MAKEFLAGS MFLAGS MAKELEVEL DESTDIR

failed=0
fail() { echo "FAIL: $*"; failed=1; }

build=$work/build
if ! make -C "$source" deb BUILD="$build" JOBS=4 CMAKE="$cmake" CPACK="$cpack" \
        >"$work/deb.log" 2>&1; then
    fail "make deb"
    tail -n 30 "$work/deb.log"
    exit 1
fi
set -- "$build"/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    fail "make deb left no single package in $build: $*"
    exit 1
fi
deb=$1
echo "package: $(basename "$deb")"

# The files of the package, as paths below /usr.
listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort)
echo "$listed" | sed 's/^/  /'

if ! make -C "$source" install BUILD="$build" PREFIX=/usr DESTDIR="$work/root" \
        CMAKE="$cmake" >"$work/install.log" 2>&1; then
    fail "make install PREFIX=/usr DESTDIR=$work/root"
    cat "$work/install.log"
fi
# What make install wrote, with the names that compression gives in the package.
installed=$(cd "$work/root/usr" && find . \( -type f -o -type l \) | sed 's|^\./||' |
    sed -e 's|^share/man/.*|&.gz|' -e 's|^share/doc/brimsel/changelog$|&.gz|' | LC_ALL=C sort)
[ "$listed" = "$installed" ] ||
    { fail "the package and make install differ"; echo "installed, as packaged:"; echo "$installed"; }

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgcc-s1 libstdc++6 libncurses6 libtinfo6; do
    printf '%s\n' "$depends" | tr ',' '\n' | awk '{ print $1 }' | grep -qxF "$library" ||
        fail "Depends does not name $library: $depends"
done

# TAB completion needs the bash-completion package to load the script: the
# package asks for it, as the control file that apt reads says.
dpkg-deb -I "$deb" | grep -Eq '^ Recommends:.*(^|[ ,])bash-completion([ ,(]|$)' ||
    { fail "the control file recommends no bash-completion"; dpkg-deb -I "$deb"; }

# make uninstall takes away exactly what make install wrote: the files and the
# folders it made, and leaves a folder that was there before.
if make -C "$source" uninstall BUILD="$build" >"$work/uninstall.log" 2>&1; then
    fail "make uninstall without the install's DESTDIR went on"
fi
if make -C "$source" uninstall BUILD="$build" DESTDIR="$work/root" >"$work/uninstall.log" 2>&1; then
    left=$(cd "$work/root" && find . -mindepth 1)
    [ -z "$left" ] || { fail "make uninstall left in DESTDIR:"; echo "$left"; }
else
    fail "make uninstall"
    cat "$work/uninstall.log"
fi
mkdir -p "$work/root2/usr/share/man/man1"
if make -C "$source" install BUILD="$build" PREFIX=/usr DESTDIR="$work/root2" \
        CMAKE="$cmake" >"$work/install2.log" 2>&1 &&
    make -C "$source" uninstall BUILD="$build" DESTDIR="$work/root2" >>"$work/install2.log" 2>&1
then
    left=$(cd "$work/root2" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
    [ "$left" = "./usr ./usr/share ./usr/share/man ./usr/share/man/man1 " ] ||
        fail "make uninstall over a folder that was there: left $left"
else
    fail "make install and uninstall over a folder that was there"
    cat "$work/install2.log"
fi

dpkg-deb -x "$deb" "$work/unpacked" || fail "dpkg-deb -x"
"$work/unpacked/usr/bin/brimsel" -h >"$work/help.out" 2>"$work/help.err"
status=$?
[ $status -eq 0 ] || fail "the unpacked brimsel -h ended with status $status"
grep -q '^usage: .*brimsel \[options\] propeller_file' "$work/help.err" ||
    { fail "the unpacked brimsel -h printed no usage text"; cat "$work/help.err"; }
"$work/unpacked/usr/bin/boardsim" --help >/dev/null 2>&1 ||
    fail "the unpacked boardsim --help failed"
man=$work/unpacked/usr/share/man
if command -v man >/dev/null 2>&1; then
    page=$(man -M "$man" -w propimage 2>&1)
    [ "$page" = "$man/man1/boardsim.1.gz" ] ||
        fail "man propimage finds $page, not $man/man1/boardsim.1.gz"
else
    echo "note: man is not installed: \`man propimage\` was not tried"
fi

cp "$deb" "$keep" || fail "cannot keep the package at $keep"

[ $failed -eq 0 ] && echo "ok: make deb, dpkg-deb -c, -I and -x, make install and uninstall agree"
exit $failed
