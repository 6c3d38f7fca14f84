# Sourced by the test scripts: a scratch folder that HOME and the XDG folders
# point at, removed when the script ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvella-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/.config" XDG_DATA_HOME="$scratch/.local/share" \
    XDG_CACHE_HOME="$scratch/.cache"
