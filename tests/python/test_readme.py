"""The README's quick start is examples/quick_start.py, and it runs as printed."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
IGNORE_MISSING = re.compile(r"  # type: ignore\[[^\]]*\]")


def quick_start_block():
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n## Quick start\n", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


@pytest.mark.release_only
def test_the_quick_start_is_the_example_and_runs_outside_a_clone(tmp_path):
    code = quick_start_block()
    example = (ROOT / "examples" / "quick_start.py").read_text()
    assert code in IGNORE_MISSING.sub("", example)

    pytest.importorskip("matplotlib")
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ, MPLBACKEND="Agg"))
    assert run.returncode == 0, run.stderr
    # statsmodels' optimum on this series, as the README states it
    loglike = re.search(r"Log Likelihood +(\S+)", run.stdout).group(1)
    assert float(loglike) == pytest.approx(244.6965, abs=1e-3)
    estimates = {name: float(value) for name, value in re.findall(r"^(ma\.L1|ma\.S\.L12) +(\S+)", run.stdout, re.M)}
    assert estimates == {"ma.L1": pytest.approx(-0.4018, abs=1e-4), "ma.S.L12": pytest.approx(-0.5569, abs=1e-4)}
    assert re.search(r"^1961-01-01 ", run.stdout, re.M)
    assert (tmp_path / "airline_forecast.png").stat().st_size > 10_000
