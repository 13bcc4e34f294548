#!/usr/bin/env bash
# Formats the tree's own sources in place: the C++ with clang-format (.clang-format), the
# interface's scripts, components and styles with Prettier (web/.prettierrc.json).
#
#   scripts/format.sh           rewrites every file that is not formatted
#   scripts/format.sh --check   changes nothing; names each file that is not formatted and
#                               fails when there is one
#
# The files are the ones git knows of, plus new ones it does not ignore, so a build folder or
# node_modules never counts. Both tools are pinned: a different clang-format release lays code
# out differently, so any other major version is refused rather than allowed to disagree with
# the tree (set CLANG_FORMAT to choose the program).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=write
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

clang_format_major=14
clang_format=${CLANG_FORMAT:-}
if [[ -z "$clang_format" ]]; then
  for c in clang-format-$clang_format_major clang-format; do
    if command -v "$c" >/dev/null 2>&1; then clang_format=$c; break; fi
  done
fi
if [[ -z "$clang_format" ]] || ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format: clang-format $clang_format_major is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
version=$("$clang_format" --version)
if [[ ! "$version" =~ version\ $clang_format_major\. ]]; then
  echo "format: $clang_format is '$version'; the tree is laid out by clang-format $clang_format_major" >&2
  exit 2
fi
prettier=web/node_modules/.bin/prettier
if [[ ! -x "$prettier" ]]; then
  echo "format: Prettier is not installed (cd web && npm ci)" >&2
  exit 2
fi

# Sources git tracks, or would track, under the given folders whose names match the pattern.
list() {
  local pattern=$1
  shift
  git ls-files -z --cached --others --exclude-standard -- "$@" |
    tr '\0' '\n' | grep -E "$pattern" | while IFS= read -r f; do [[ -f "$f" ]] && printf '%s\n' "$f"; done || true
}

mapfile -t cpp < <(list '\.(cpp|hpp|h|cc)$' libs desktop shell tools bench fuzz)
# Inside web/ (Prettier resolves its configuration and ignore file from there).
mapfile -t web < <(cd web && list '\.(ts|mjs|js|svelte|css)$' src e2e tests bench scripts \
  vite.config.ts vitest.config.ts svelte.config.js)

status=0
if [[ $mode == write ]]; then
  ((${#cpp[@]})) && "$clang_format" -i --style=file "${cpp[@]}"
  ((${#web[@]})) && (cd web && "../$prettier" --write --log-level warn "${web[@]}")
  exit 0
fi

# clang-format reports each place it would change as "file:line:col: error: ..."; one line a file.
if ((${#cpp[@]})); then
  out=$("$clang_format" --dry-run --Werror --style=file "${cpp[@]}" 2>&1) || status=1
  if ((status)); then
    names=$(printf '%s\n' "$out" | sed -nE 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' |
      sort -u)
    # Without a place to name (a file it could not read, a bad configuration) what it said is shown.
    if [[ -n "$names" ]]; then printf '%s\n' "$names" | sed 's/^/not formatted: /'; else printf '%s\n' "$out"; fi
  fi
fi
if ((${#web[@]})); then
  # --list-different prints each unformatted file, and fails when there is one or on a parse error.
  if ! out=$(cd web && "../$prettier" --list-different "${web[@]}" 2>&1); then
    status=1
    printf '%s\n' "$out" | sed -E 's|^(\[warn\] )?([^[ ].*)$|not formatted: web/\2|'
  fi
fi
if ((status)); then
  echo "format: run scripts/format.sh to format these files" >&2
fi
exit $status
