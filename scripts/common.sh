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
