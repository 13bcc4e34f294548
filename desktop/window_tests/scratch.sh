# Sourced by the window tests' scripts: a scratch folder in $dir, removed when the script ends.
# The web view's helper process may still be writing into its data folder for a moment after the
# window has gone; the folder is removed once more after a pause, and a folder that still cannot
# be removed never turns a passed test into a failed one.
dir=$(mktemp -d)
remove_scratch() {
  rm -rf "$dir" 2>/dev/null || { sleep 1; rm -rf "$dir" 2>/dev/null; } || true
}
trap remove_scratch EXIT
