"""The typed stubs say what the module does: the same functions with the same parameters
and defaults, result dicts with the keys the functions return, and a type checker that
accepts correct use and refuses a wrong key."""

import ast
import inspect
import pathlib
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velkora
from conftest import ENTRY_ORDER

STUB = pathlib.Path(__file__).parents[2] / "src" / "velkora" / "_velkora.pyi"
TREE = ast.parse(STUB.read_text())


def stub_signature(function):
    """The signature text of a stub function, as inspect writes the module's."""
    arguments = function.args
    defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + list(arguments.defaults)
    parts = [a.arg if d is None else f"{a.arg}={ast.literal_eval(d)!r}" for a, d in zip(arguments.args, defaults)]
    return "(" + ", ".join(parts) + ")"


def typed_dict_keys():
    """(field name, required) of every TypedDict of the stub, inherited fields first."""
    classes = {node.name: node for node in TREE.body if isinstance(node, ast.ClassDef)}

    def required(annotation):
        return not (isinstance(annotation, ast.Subscript) and isinstance(annotation.value, ast.Name)
                    and annotation.value.id == "NotRequired")

    def keys(name):
        node = classes[name]
        inherited = [k for base in node.bases if isinstance(base, ast.Name) and base.id in classes
                     for k in keys(base.id)]
        return inherited + [(item.target.id, required(item.annotation)) for item in node.body
                            if isinstance(item, ast.AnnAssign)]

    return {name: keys(name) for name in classes}


FUNCTIONS = {node.name: node for node in TREE.body if isinstance(node, ast.FunctionDef)}
KEYS = typed_dict_keys()


def test_stub_functions_are_the_module_functions_with_their_signatures():
    assert list(FUNCTIONS) == ENTRY_ORDER
    for name, function in FUNCTIONS.items():
        assert stub_signature(function) == str(inspect.signature(getattr(velkora, name))), name


def test_result_types_name_the_returned_keys():
    rng = np.random.default_rng(0)
    y = np.cumsum(rng.standard_normal(60))
    model = ((1, 1, 0), (0, 0, 0, 0))
    p = np.array([0.3, 1.0])
    selected = velkora.sarimax_select(y)
    combined = velkora.sarimax_batch_select([y], steps=2, combine=True)[0]
    returned = {
        "FitResult": velkora.sarimax_fit(y, *model),
        "ForecastResult": velkora.sarimax_forecast(y, *model, p),
        "ResidualsResult": velkora.sarimax_residuals(y, *model, p),
        "RollingForecastResult": velkora.sarimax_rolling_forecast(y, *model, p, start=50),
        "InferenceResult": velkora.sarimax_inference(y, *model, p),
        "DiagnosticsResult": velkora.sarimax_diagnostics(y, *model, p),
        "LoglikeItem": velkora.sarimax_batch_loglike([y], *model, p)[0],
        "ItemError": velkora.sarimax_batch_forecast([y], *model, [p[:1]])[0],
        "FitItemError": velkora.sarimax_batch_fit([y[:2]], *model)[0],
        "GridCandidate": velkora.sarimax_grid_search(y, [model[0]], [model[1]])[0],
        "GridCandidateError": velkora.sarimax_grid_search(y[:2], [model[0]], [model[1]])[0],
        "SelectResult": selected,
        "SelectionTests": selected["tests"],
        "KpssStep": selected["tests"]["kpss"][0],
        "SelectCandidate": next(c for c in selected["candidates"] if "ic" in c),
        "BatchSelectItem": combined,
        "FixedModel": combined["combined_with"],
        "FixedModelError": velkora.sarimax_batch_select([y[:3]], steps=2, combine=True)[0]["combined_with"],
    }
    for name, result in returned.items():
        # Every required key, and the optional ones present, in the stub's order.
        assert [k for k, needed in KEYS[name] if needed or k in result] == list(result), name


@pytest.mark.release_only
@pytest.mark.skipif(shutil.which("mypy", path=str(pathlib.Path(sys.executable).parent)) is None,
                    reason="mypy is not installed")
def test_a_type_checker_accepts_correct_use_and_refuses_a_wrong_key(tmp_path):
    (tmp_path / "velkora.pyi").write_text(STUB.read_text())
    (tmp_path / "use.py").write_text(textwrap.dedent("""
        import numpy as np
        import velkora

        y = np.cumsum(np.ones(40))
        fit: velkora.FitResult = velkora.sarimax_fit(y, (1, 1, 0), (0, 0, 0, 0))
        forecast = velkora.sarimax_forecast(y, (1, 1, 0), (0, 0, 0, 0), np.array(fit["params"]), steps=5)
        mean: list[float] = forecast["mean"]
        for item in velkora.sarimax_batch_fit([y, y], (1, 1, 0), (0, 0, 0, 0), maxiter=50):
            if "error" in item:
                print(item["error"])
    """))
    (tmp_path / "misuse.py").write_text(textwrap.dedent("""
        import numpy as np
        import velkora

        fit = velkora.sarimax_fit(np.ones(40), (1, 1, 0), (0, 0, 0, 0))
        print(fit["loglik"])
    """))
    mypy = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache")]
    environment = {"MYPYPATH": str(tmp_path), "PATH": "/usr/bin:/bin"}
    ok = subprocess.run(mypy + [str(tmp_path / "use.py")], capture_output=True, text=True, env=environment)
    assert ok.returncode == 0, ok.stdout + ok.stderr
    refused = subprocess.run(mypy + [str(tmp_path / "misuse.py")], capture_output=True, text=True, env=environment)
    assert refused.returncode == 1 and '"loglik"' in refused.stdout, refused.stdout + refused.stderr
