#!/bin/sh
# vakrun under a file size limit (ulimit -f) with SIGXFSZ as the shell left
# it: the process is not killed; the failed writes are reported ("File too
# large"), and the exit status is 1 exactly when the log has an ERROR line.
#   file_limit.sh VAKRUN WORKDIR
set -u
vakrun=$1
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
cat > big.vak <<'VAK'
f = fopen('out', 'a');
do i = 1 to 3000; rc = fput(f, '0123456789012345678901234567890123456789'); rc = fwrite(f); end;
rc = fclose(f);
put 'end';
VAK
(ulimit -f 8; exec "$vakrun" --fileref out=big.out big.vak) >out.txt 2>err.txt
rc=$?
if [ "$rc" -gt 128 ]; then echo "vakrun was killed (status $rc)"; exit 1; fi
grep -q 'File too large' err.txt || { echo "no 'File too large' in the log:"; cat err.txt; exit 1; }
grep -qx end out.txt || { echo "the program did not run to its end"; exit 1; }
if grep -q '^ERROR' err.txt; then want=1; else want=0; fi
[ "$rc" -eq "$want" ] || { echo "exit status $rc, expected $want for this log:"; cat err.txt; exit 1; }
