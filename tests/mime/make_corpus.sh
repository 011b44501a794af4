#!/usr/bin/env bash
# Makes messages with the mail programs of the system, in batch mode, into
# OUTDIR: s-nail (text with UTF-8 and a bare inline part, attachments with
# non-ASCII names) and mpack (a file as a MIME message of its own). Fails
# when a program is missing or makes nothing.
#   make_corpus.sh OUTDIR
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Files to attach: text, binary, and names in several scripts.
printf 'Zeile eins\nZeile zwei mit Tab\tund Ümlaut\n' >"$work/notes.txt"
head -c 3000 /usr/bin/env >"$work/program.bin"
printf '%%PDF-1.4\n%%\xe2\xe3\xcf\xd3\n1 0 obj\n' >"$work/Bericht über Sätze.pdf"
printf 'данные\n' >"$work/отчёт.txt"
printf '\x89PNG\r\n\x1a\n' >"$work/写真.png"
long=$(printf 'é%.0s' $(seq 1 60))
printf 'long\n' >"$work/$long.txt"

# s-nail hands the message to an "MTA" that keeps it in a file.
cat >"$work/keep.sh" <<'KEEP'
#!/bin/sh
cat >"$KEEP_TO"
KEEP
chmod +x "$work/keep.sh"
snail() {
  local name=$1
  shift
  KEEP_TO="$out/$name" LC_ALL=C.UTF-8 s-nail -:/ -# -S mta="$work/keep.sh" -S ttycharset=utf-8 \
    -S sendcharsets=utf-8 -S from=sender@example.org "$@" receiver@example.org
  test -s "$out/$name"
}
printf 'Grüße aus Köln\nA line with a tab:\tend\n' |
  snail snail-text.eml -s 'Grüße aus Köln'
printf 'Anbei der Bericht.\n' |
  snail snail-attach.eml -s 'Bericht' -a "$work/Bericht über Sätze.pdf" -a "$work/program.bin"
printf 'Файлы\n' |
  snail snail-names.eml -s 'Отчёт' -a "$work/отчёт.txt" -a "$work/写真.png" -a "$work/notes.txt"
printf 'Lang\n' |
  snail snail-long.eml -s 'Langer Name' -a "$work/$long.txt"

# mpack writes a file as a message of its own; -o keeps it in a file.
(cd "$work" && mpack -s 'Program' -o "$out/mpack-binary.eml" program.bin)
(cd "$work" && mpack -s 'Notes' -o "$out/mpack-text.eml" notes.txt)
(cd "$work" && mpack -s 'Photo' -o "$out/mpack-photo.eml" 写真.png)
for f in "$out"/mpack-*.eml; do test -s "$f"; done
