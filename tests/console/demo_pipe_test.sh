#!/bin/sh
# Runs console_demo with its keys on a pipe and checks the whole output.
set -e
demo="$1"
expect='Console demo Привет
Counting:    20 ok.
First question: create directory C:\SNIPS?
First answer: yes
Second?
Second answer: no
Sorry, No work directories :-(
Done.'
got=$(printf '\rP\r' | "$demo")
if [ "$got" != "$expect" ]; then
  printf 'unexpected output:\n%s\n' "$got" >&2
  exit 1
fi
# End of input answers Esc everywhere: no hang, both answers "no".
got=$("$demo" </dev/null | grep answer)
[ "$got" = "First answer: no
Second answer: no" ] || { printf 'unexpected at end of input:\n%s\n' "$got" >&2; exit 1; }
# No escape sequence reaches a pipe.
if printf '\r\r' | "$demo" | grep -q "$(printf '\033')"; then
  echo 'escape sequence on a pipe' >&2
  exit 1
fi
