# Sourced by the e2e scripts whose checks read screens through pyte: sets
# $python to Debian's python3 and makes sure it can import pyte, installing
# python3-pyte when it is missing. Needs $source_dir.
python=/usr/bin/python3
if ! "$python" -c "import pyte" 2>/dev/null; then
    source "$source_dir/scripts/dependencies.sh"
    ensure_packages python3-pyte
fi
