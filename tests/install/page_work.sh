# Sourced by the man page checks, after they set $page: skips the check
# (status 77) where groff is missing, and gives it a work folder, $work,
# that goes when the script ends, however it ends.
if ! command -v groff >/dev/null 2>&1; then
    echo "SKIP: groff is not installed - cannot read $page"
    exit 77
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
