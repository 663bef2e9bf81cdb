#!/usr/bin/env bash
# Counts the Markdown files.
set -euo pipefail

dir=${1:-.}
count=0
for f in "$dir"/*.md; do
  if [[ -f "$f" && ! -L "$f" ]]; then
    count=$((count + 1))
  fi
done
case "$count" in
  0) echo "none" >&2; exit 1 ;;
  *) printf '%d files\n' "$count" ;;
esac
total() { local n=$1; echo "$(wc -l < "$n")"; }
export PATH="$HOME/bin:$PATH"
cat <<END
here $count
END
