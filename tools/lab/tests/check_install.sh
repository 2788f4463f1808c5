#!/bin/sh
# Installs the build into a fresh prefix and checks what a user reads
# there: man finds the manual pages under PREFIX/share/man and renders them
# without a warning, bash-completion's loader finds the completion of
# quavel-lab and sets it up, and the installed quavel-plot finds the Python
# module under the prefix (and says in one line what to install when the
# module is not there).
#
#   sh check_install.sh BUILD_DIR COMPLETION_DIR PLOT
#
# COMPLETION_DIR is where the build installs the completion, under the
# prefix unless absolute. PLOT is 1 when the build makes the Python module
# and so installs quavel-plot, 0 otherwise. Exits 0 when all is well, 77
# (skipped) when man or bash-completion is missing or the completion goes
# to a fixed folder outside the prefix (installing would write there), 1
# otherwise.
set -eu
build=$1
completion_dir=$2
plot=$3
fail() { echo "check_install: $*" >&2; exit 1; }
case $completion_dir in
  /*) echo "check_install: the completion goes to $completion_dir, outside any prefix: skipped"; exit 77 ;;
esac
command -v man >/dev/null || { echo "check_install: man is not installed (Debian package man-db): skipped"; exit 77; }
loader=/usr/share/bash-completion/bash_completion
[ -r "$loader" ] || { echo "check_install: $loader is missing (Debian package bash-completion): skipped"; exit 77; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

pages="quavel quavel-lab"
[ "$plot" = 0 ] || pages="$pages quavel-plot"
for page in $pages; do
  file=$prefix/share/man/man1/$page.1
  [ -f "$file" ] || fail "$file was not installed"
  found=$(MANPATH=$prefix/share/man man -w "$page") || fail "man does not find $page"
  [ "$found" = "$file" ] || fail "man finds $page at $found, not $file"
  text=$(MANPATH=$prefix/share/man MANWIDTH=80 man "$page" 2>"$prefix/err") || fail "man $page failed"
  [ ! -s "$prefix/err" ] || fail "man $page warned: $(cat "$prefix/err")"
  printf '%s\n' "$text" | grep -q "^NAME" || fail "man $page shows no NAME section"
  printf '%s\n' "$text" | grep -Eq "^ +$page +- " || fail "man $page does not name $page"
done

completion=$prefix/$completion_dir/quavel-lab
[ -f "$completion" ] || fail "$completion was not installed"
# The loader looks in each of XDG_DATA_DIRS for bash-completion/completions.
set_up=$(XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -c \
  ". $loader; _completion_loader quavel-lab; complete -p quavel-lab") ||
  fail "bash-completion's loader does not find the completion in $prefix"
[ "$set_up" = "complete -F _quavel_lab quavel-lab" ] || fail "the loader set up: $set_up"

if [ "$plot" = 0 ]; then
  [ ! -e "$prefix/bin/quavel-plot" ] || fail "quavel-plot was installed by a build without the Python module"
else
  # Run as a user runs it: no PYTHONPATH; Debian's python3 does not search
  # PREFIX/lib/python3.X/site-packages by itself.
  version=$(env -u PYTHONPATH "$prefix/bin/quavel-plot" --version 2>"$prefix/err") ||
    fail "the installed quavel-plot does not start: $(cat "$prefix/err")"
  expected=$("$prefix/bin/quavel-lab" --version | sed 's/^quavel-lab/quavel-plot/')
  [ "$version" = "$expected" ] || fail "the installed quavel-plot says '$version', not '$expected'"
  rm -r "$prefix"/lib/python*/site-packages/quavel
  status=0
  env -u PYTHONPATH "$prefix/bin/quavel-plot" --version >/dev/null 2>"$prefix/err" || status=$?
  [ "$status" = 1 ] || fail "quavel-plot without its module ended with status $status, not 1"
  [ "$(wc -l <"$prefix/err")" = 1 ] || fail "quavel-plot without its module said more than one line: $(cat "$prefix/err")"
  grep -q "^quavel-plot: the Python module quavel is not in $prefix/lib/python.*/site-packages: .*cmake --install" \
    "$prefix/err" || fail "quavel-plot without its module said: $(cat "$prefix/err")"
fi
echo "check_install: the pages, the completion and the plot's module are found in $prefix"
