#!/bin/sh
# Installs the build into a fresh prefix and checks what a user reads
# there: man finds the three manual pages under PREFIX/share/man and
# renders them without a warning, and bash-completion's loader finds the
# completion of quavel-lab and sets it up.
#
#   sh check_install.sh BUILD_DIR COMPLETION_DIR
#
# COMPLETION_DIR is where the build installs the completion, under the
# prefix unless absolute. Exits 0 when all is well, 77 (skipped) when man
# or bash-completion is missing or the completion goes to a fixed folder
# outside the prefix (installing would write there), 1 otherwise.
set -eu
build=$1
completion_dir=$2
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

for page in quavel quavel-lab quavel-plot; do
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
echo "check_install: the pages and the completion are found in $prefix"
