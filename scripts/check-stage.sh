#!/usr/bin/env bash
# check-stage.sh STAGE: the board's staged root filesystem (what `cmake --install` put under
# DESTDIR) is complete: exactly the expected files, each with its mode, and the daemon a 32-bit
# ARM executable. Prints what is wrong and exits 1, else one line and 0.
set -euo pipefail
stage=${1:?usage: check-stage.sh STAGE}
fail=0
bad() { echo "check-stage: $*" >&2; fail=1; }

# path in the image, octal mode
expected=(
  "usr/sbin/wscd 755"
  "etc/defaults/wsc_config.txt 600"
)
for e in "${expected[@]}"; do
  path=${e% *}
  mode=${e#* }
  if [ ! -f "$stage/$path" ]; then bad "missing /$path"; continue; fi
  got=$(stat -c %a "$stage/$path")
  [ "$got" = "$mode" ] || bad "/$path has mode $got, not $mode"
done

# Nothing else: a stray file (a test tool, a header) would go into every image.
while IFS= read -r f; do
  rel=${f#"$stage"/}
  known=0
  for e in "${expected[@]}"; do [ "$rel" = "${e% *}" ] && known=1; done
  [ $known = 1 ] || bad "unexpected /$rel"
done < <(find "$stage" -type f -o -type l)

# ELF header: magic, class 1 (32-bit), data 1 (little-endian), e_type 2 (executable) or 3
# (position-independent), e_machine 40 (ARM).
daemon=$stage/usr/sbin/wscd
if [ -f "$daemon" ]; then
  # shellcheck disable=SC2207  # the bytes are numbers: word splitting is what is meant
  h=($(od -A n -v -t u1 -N 20 "$daemon"))
  if [ "${#h[@]}" -lt 20 ] || [ "${h[0]} ${h[1]} ${h[2]} ${h[3]}" != "127 69 76 70" ]; then
    bad "/usr/sbin/wscd is not an ELF file"
  else
    [ "${h[4]}" = 1 ] || bad "/usr/sbin/wscd is not 32-bit"
    [ "${h[5]}" = 1 ] || bad "/usr/sbin/wscd is not little-endian"
    [ "${h[16]}" = 2 ] || [ "${h[16]}" = 3 ] || bad "/usr/sbin/wscd is not an executable"
    [ $((h[18] + 256 * h[19])) = 40 ] || bad "/usr/sbin/wscd is not for ARM"
  fi
fi

[ $fail = 0 ] || exit 1
echo "check-stage: $stage complete (wscd 32-bit ARM, wsc_config.txt 0600)"
