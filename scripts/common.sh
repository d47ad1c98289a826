# What the scripts share: the checkout's place, its packages and its builds. Sourced, not run.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

install_missing_packages() {
    local package missing=()
    for package in $(grep -v '^#' "$top/scripts/packages.txt"); do
        [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    echo "Installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_folder PRESET: where that preset builds.
build_folder() {
    case $1 in
    release | dev) echo "$top/build" ;;
    *) echo "$top/build-$1" ;;
    esac
}

# build PRESET [TARGET...]. A build folder keeps the preset that it was first configured with.
build() {
    local folder
    folder=$(build_folder "$1")
    [[ -f $folder/build.ninja ]] || cmake -S "$top" --preset "$1" >/dev/null
    cmake --build "$folder" --target "${2:-all}" "${@:3}"
}

# Ends the script, with one line, where no test cluster can run.
require_namespaces() {
    if ((EUID)); then
        echo "${0##*/}: the cluster needs root; run it as root or with sudo." >&2
    elif ! unshare --pid --fork --net --mount --uts --ipc true 2>/dev/null; then
        echo "${0##*/}: the cluster needs process, network, mount and host-name namespaces." >&2
    else
        return 0
    fi
    exit 1
}

# run_in_cluster FILE [ARGUMENT...]: builds the programs, and becomes a Python program that uses the test cluster.
# Its standard output is its own: progress goes to standard error.
run_in_cluster() {
    require_namespaces
    if [[ -z ${CORVAL_BUILD:-} ]]; then
        install_missing_packages >&2
        build release programs >&2
    fi </dev/null
    PYTHONPATH=$top/tests/cluster exec /usr/bin/python3 -B "$top/$1" "${@:2}"
}
