#!/usr/bin/env bash
# Usage: wheel_smoke_chroot.sh WHEEL [ROOT]
# Shows that a wheel installs and runs on a Debian system that has never had the build
# packages: a minimal Debian bookworm made by debootstrap in ROOT (build/chroot), its own
# python3, a fresh virtual environment, the wheel installed by pip (with the NumPy wheel
# and pandas wheels that the host's pip downloads for it), then a fit and a forecast of the
# airline passengers series, by the engine and by the layer. Needs root and the network.
set -euo pipefail
cd "$(dirname "$0")/.."
wheel=$(realpath "$1")
root=$(realpath -m "${2:-build/chroot}")

command -v debootstrap >/dev/null || bash scripts/install_system_deps.sh debootstrap
if [ ! -x "$root/usr/bin/python3" ]; then
    debootstrap --variant=minbase --include=python3,python3-venv,ca-certificates \
        bookworm "$root" http://deb.debian.org/debian
fi
rm -rf "$root/tmp/wheels" && mkdir -p "$root/tmp/wheels"
cp "$wheel" "$root/tmp/wheels/"
cp examples/airline_passengers.csv "$root/tmp/"
python3 -m pip download -q --only-binary=:all: --platform manylinux_2_28_x86_64 --platform manylinux2014_x86_64 \
    --python-version "$(chroot "$root" python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')" \
    -d "$root/tmp/wheels" "numpy>=2" "pandas>=2"
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
trap 'umount "$root/proc"' EXIT

cat > "$root/tmp/smoke.py" <<'PY'
import csv
import numpy as np
import velkora

with open("/tmp/airline_passengers.csv") as f:
    y = np.log([float(row[-1]) for row in list(csv.reader(f))[1:]])
fit = velkora.sarimax_fit(y, (0, 1, 1), (0, 1, 1, 12))
fc = velkora.sarimax_forecast(y, (0, 1, 1), (0, 1, 1, 12), np.array(fit["params"]), steps=12)
print("velkora", velkora.version(), "from", velkora.__file__)
print("fit:", fit["method"], "converged", fit["converged"], "loglike %.4f" % fit["loglike"])
print("params:", np.round(fit["params"], 5).tolist())
print("12-step forecast of passengers:", np.round(np.exp(fc["mean"])).astype(int).tolist())
print(velkora.SARIMAX((0, 1, 1), (0, 1, 1, 12)).fit(np.log(velkora.load_airline())).forecast(3))
PY

echo "== build packages in the chroot (none expected):"
chroot "$root" dpkg-query -W -f='${Package}\n' | grep -E '^(libtbb|libfmt|libeigen|libblas|liblapack|g\+\+|gcc|cmake)(-[0-9.]+)?(-dev)?$' || echo "none"
# A clean environment: nothing of the host's (its pip settings among them) reaches the chroot.
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root /bin/sh -c "
    set -e
    python3 --version
    rm -rf /opt/smoke && python3 -m venv /opt/smoke
    /opt/smoke/bin/pip install -q --disable-pip-version-check --no-index --find-links /tmp/wheels velkora
    /opt/smoke/bin/python /tmp/smoke.py"
