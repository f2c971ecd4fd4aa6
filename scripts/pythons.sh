# Sourced by the wheel scripts: find_pythons prints "<version> <interpreter>" (version as
# 311, 312, ...) for every CPython 3.11 or newer on this machine that can make virtual
# environments, one interpreter per version, the one named first taking precedence.
find_pythons() {
    local seen=" " candidate version
    for candidate in "$@" \
        $(compgen -c python3. | grep -E '^python3\.[0-9]+$' | sort -u) \
        "$HOME"/.pyenv/versions/*/bin/python3.* /usr/local/bin/python3.* /usr/bin/python3.*; do
        case "$candidate" in *-config|*m) continue ;; esac
        version=$("$candidate" -c 'import sys, venv, ensurepip
if sys.implementation.name == "cpython" and sys.version_info >= (3, 11):
    print(f"{sys.version_info[0]}{sys.version_info[1]}")' 2>/dev/null) || continue
        [ -n "$version" ] || continue
        case "$seen" in *" $version "*) continue ;; esac
        seen="$seen$version "
        echo "$version $(command -v "$candidate")"
    done
}
