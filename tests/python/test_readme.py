"""The README's quick start is examples/quick_start.py, and it runs as printed."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
IGNORE_MISSING = re.compile(r"  # type: ignore\[[^\]]*\]")


def quick_start_block():
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n## Quick start\n", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_quick_start_is_the_example_and_fits_forecasts_and_plots(tmp_path):
    code = quick_start_block()
    example = (ROOT / "examples" / "quick_start.py").read_text()
    assert code in IGNORE_MISSING.sub("", example)

    pytest.importorskip("matplotlib")
    (tmp_path / "examples").mkdir()
    shutil.copy(ROOT / "examples" / "airline_passengers.csv", tmp_path / "examples")
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ, MPLBACKEND="Agg"))
    assert run.returncode == 0, run.stderr
    params, loglike, converged = re.fullmatch(r"\[(.*)\] (\S+) (\S+)\n", run.stdout).groups()
    # statsmodels' optimum on this series, as the README states it
    assert float(loglike) == pytest.approx(244.6965, abs=1e-4) and converged == "True"
    assert [round(float(v), 4) for v in params.split(",")] == [-0.4018, -0.5569, 0.0013]
    assert (tmp_path / "examples" / "airline_forecast.png").stat().st_size > 10_000
