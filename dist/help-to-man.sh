#!/bin/sh
# Writes a manual page from a program's own help texts, so the page never drifts from the program.
#   help-to-man.sh OUT NAME VERSION SUMMARY PROGRAM "TITLE=ARG ARG..."...
# Each section runs "PROGRAM ARG..." (plain words) and turns its output into the section TITLE;
# the first section's usage line becomes the SYNOPSIS. OUT ending in .gz is compressed reproducibly.
# The help layout it reads: unindented paragraphs and "Heading:" lines, items indented by two
# with their description starting at the column most continuation lines start at.
set -eu

if [ $# -lt 6 ]; then
  echo "usage: help-to-man.sh OUT NAME VERSION SUMMARY PROGRAM 'TITLE=ARG...'..." >&2
  exit 2
fi
out=$1 name=$2 version=$3 summary=$4 program=$5
shift 5

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The programs must not read or write a user's configuration while they print their help.
export HOME="$tmp" XDG_DATA_HOME="$tmp" XDG_CONFIG_HOME="$tmp" XDG_RUNTIME_DIR="$tmp" QT_QPA_PLATFORM=offscreen
# A sanitizer build runs them too; a leak report at exit must not fail the build.
export ASAN_OPTIONS=detect_leaks=0

# Text lines are escaped for roff; lines marked \001 are requests, lines marked \002 bold text.
escape() {
  sed -e '/^\x01/{s/^\x01//;b' -e '}' -e 's/\\/\\e/g' -e 's/-/\\-/g' \
      -e '/^\x02/{s/^\x02\(.*\)$/\\fB\1\\fR/;b' -e '}' -e "s/^[.']/\\\\\\&&/"
}

upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
{
  printf '.TH %s 1 "" "%s %s" "User Commands"\n' "$upper" "$name" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$(printf '%s\n' "$summary" | escape)"
} >"$tmp/page"

first=1
for group in "$@"; do
  title=${group%%=*}
  args=${group#*=}
  # shellcheck disable=SC2086 # the help arguments are plain words
  "$program" $args >"$tmp/help" </dev/null || {
    echo "help-to-man.sh: '$program $args' failed" >&2
    exit 1
  }
  awk -v title="$title" -v first="$first" -v name="$name" '
    function indent(s) { match(s, /^ */); return RLENGTH }
    function req(x) { print "\001" x }
    function bold(x) { print "\002" x }
    function flush_term() { if (term != "") { req(".TP"); bold(term); term = "" } }
    { line[NR] = $0 }
    END {
      # The description column: where most continuation lines start.
      for (i = 1; i <= NR; i++) { d = indent(line[i]); if (d >= 16 && length(line[i]) > d) count[d]++ }
      col = 0; best = 0
      for (d in count) if (count[d] > best) { best = count[d]; col = d + 0 }
      section = 0; item = 0; hasdesc = 0; wrapped = 0
      for (i = 1; i <= NR; i++) {
        s = line[i]
        if (s ~ /^[Uu]sage: /) {
          sub(/^[Uu]sage: /, "", s)
          if (first == 1) { req(".SH SYNOPSIS"); bold(s) }
          else { if (!section) { req(".SH " title); section = 1 } req(".PP"); bold(s) }
          continue
        }
        if (!section) { req(".SH " title); section = 1; pending = 1 }
        if (s ~ /^ *$/) { flush_term(); item = 0; pending = 1; continue }
        d = indent(s)
        if (d == 0) {                        # a paragraph or a heading
          flush_term()
          if (s ~ /:$/) { sub(/:$/, "", s); req(".SS " s); pending = 0; item = 0; continue }
          if (pending || item) req(".PP")
          pending = 0; item = 0
          print s
          continue
        }
        pending = 0
        if (col > 0 && d >= col) {          # the description, or more of it
          flush_term(); sub(/^ +/, "", s)
          if (wrapped) req(".br")
          print s; hasdesc = 1; wrapped = 0; continue
        }
        if (item && d > item && !hasdesc) {  # the item name goes on over another line
          sub(/^ +/, "", s)
          if (term != "") flush_term(); else req(".br")
          bold(s); wrapped = 1
          continue
        }
        flush_term()
        item = d; hasdesc = 0; wrapped = 0
        t = s; desc = ""
        # The description starts at its column, after a space and with a word (not "[" or "-").
        if (col > 0 && length(s) > col && substr(s, col, 1) == " " && substr(s, col + 1, 1) ~ /[A-Za-z0-9"]/) {
          t = substr(s, 1, col); desc = substr(s, col + 1)
        }
        sub(/^ +/, "", t); sub(/ +$/, "", t)
        term = t
        if (desc != "") { flush_term(); print desc; hasdesc = 1 }
      }
      flush_term()
    }' "$tmp/help" | escape >>"$tmp/section"
  cat "$tmp/section" >>"$tmp/page"
  rm -f "$tmp/section"
  first=0
done

case "$out" in
  *.gz) gzip -9n <"$tmp/page" >"$out.tmp" ;;
  *) cp "$tmp/page" "$out.tmp" ;;
esac
mv "$out.tmp" "$out"
