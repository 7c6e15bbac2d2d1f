# Sourced by the other scripts: makes sure the Debian packages the build and
# the tests need are there, installing the missing ones when running as root.
# Usage: ensure_packages PACKAGE...

ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "Installing from Debian's packages: ${missing[*]}"
        apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null || {
            echo "error: apt-get could not install: ${missing[*]}" >&2
            return 1
        }
        return 0
    fi
    echo "error: these Debian packages are missing: ${missing[*]}" >&2
    echo "       install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
}

# The npm packages the tests drive (zmodem.js as a Z-modem receiver), kept in
# the project's build/node folder. Node and npm come from Debian when they are
# not installed already.
NODE_MODULES_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/node"
NPM_PACKAGES=(zmodem.js@0.1.10)

ensure_node_modules() {
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
        ensure_packages nodejs npm || return 1
    fi
    local package missing=()
    for package in "${NPM_PACKAGES[@]}"; do
        [ -f "$NODE_MODULES_DIR/node_modules/${package%@*}/package.json" ] || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing from the npm registry into $NODE_MODULES_DIR: ${missing[*]}"
    mkdir -p "$NODE_MODULES_DIR"
    npm install --prefix "$NODE_MODULES_DIR" --no-audit --no-fund --silent "${missing[@]}" >/dev/null || {
        echo "error: npm could not install: ${missing[*]}" >&2
        return 1
    }
}

BUILD_PACKAGES=(cmake ninja-build g++)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev python3-pyte lrzsz telnet)
