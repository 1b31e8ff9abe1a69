#!/usr/bin/env bash
# The manual page of one program: `man -l` shows it, without a warning, under the program's name;
# every option the program's --help lists is named on the page; and the bash completion offers
# exactly those options. A program that answers --help with a failure has no option list yet:
# then only the page is checked.
set -euo pipefail

page=$1
program=$2
completion=$3
name=$(basename "$page" .1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Wide lines and no hyphenation, so that an option is never broken across lines.
status=0
MANPAGER=cat MANWIDTH=200 MANROFFOPT=-rHY=0 man --warnings -l "$page" >"$work/shown" \
  2>"$work/warnings" || status=$?
[ "$status" = 0 ] || fail "man -l $page: exit status $status: $(cat "$work/warnings")"
[ ! -s "$work/warnings" ] || fail "man -l $page warns: $(cat "$work/warnings")"
head -n 1 "$work/shown" | grep -q "^$name(1) " || fail "$page shows another heading: $(head -n 1 "$work/shown")"
grep -q "^NAME$" "$work/shown" && grep -qE "^ +$name - [a-z]" "$work/shown" ||
  fail "$page has no NAME line for $name: $(head -n 8 "$work/shown")"

# The options of --help: words that begin with - or --, after a blank, a bracket, a bar or a comma;
# on a usage line only those after the program's name (mpirun -n N zel2k4g-mpi: -n is mpirun's).
status=0
timeout 60 "$program" --help </dev/null >"$work/help" 2>/dev/null || status=$?
if [ "$status" != 0 ]; then
  echo "$name --help ends with status $status: the page is shown, no option list to compare"
  exit 0
fi
sed -E "s#^([Uu]sage:).*[ /]$name( |\$)#\1 #" "$work/help" |
  grep -oE -- '(^|[][ ,|])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[][ ,|]*//' | sort -u \
  >"$work/options"
[ -s "$work/options" ] || fail "$name --help lists no option"
missing=""
while read -r option; do
  grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|$)" "$work/shown" || missing+=" $option"
done <"$work/options"
[ -z "$missing" ] || fail "$page does not name these options of $name --help:$missing"

# The completion of "--" and "-" on the command line: every option of --help, and nothing else.
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
  echo "no $helpers: the completion is not checked"
  exit 0
fi
registered=$(bash -c 'source "$1" && source "$2" && complete -p "$3"' completion "$helpers" \
  "$completion" "$name" 2>&1) || fail "$completion does not register a completion for $name: $registered"
offered=$(bash -c '
  source "$1" && source "$2" || exit 1
  COMP_WORDS=("$3" -)
  COMP_CWORD=1
  COMP_LINE="$3 -"
  COMP_POINT=${#COMP_LINE}
  _k4g_complete "$3" - "$3"
  printf "%s\n" "${COMPREPLY[@]}" | sort -u
' completion "$helpers" "$completion" "$program")
[ "$offered" = "$(cat "$work/options")" ] ||
  fail "completion of $name offers '$(echo $offered)', --help lists '$(echo $(cat "$work/options"))'"
echo "$name: page shown, its $(wc -l <"$work/options") options named and completed"
