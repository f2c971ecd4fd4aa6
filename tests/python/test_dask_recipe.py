"""The Dask example of examples/dask_batch.py: its table through forecast_frame as a Dask
DataFrame gives, row for row, the pandas call's forecasts (the scheduler here is Dask's
synchronous one; test_layer_frame runs the same call on a LocalCluster)."""

import importlib.util
import pathlib
import sys

import pytest

import velkora
from test_layer_frame import assert_same_rows

dd = pytest.importorskip("dask.dataframe")

EXAMPLE = pathlib.Path(__file__).parents[2] / "examples" / "dask_batch.py"


@pytest.fixture(scope="module")
def example():
    spec = importlib.util.spec_from_file_location("dask_batch", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


@pytest.mark.release_only
def test_the_examples_table_on_dask_equals_the_pandas_call(example):
    import dask

    table = example.demo_table(120, seed=5)
    expected = velkora.forecast_frame(table, 6, (0, 1, 1), (0, 1, 1, 12), level=95)
    with dask.config.set(scheduler="synchronous"):
        out = velkora.forecast_frame(dd.from_pandas(table, npartitions=4), 6, (0, 1, 1), (0, 1, 1, 12), level=95,
                                     npartitions=3).compute()
    assert_same_rows(out, expected)
    failed = out.loc[out["error"].notna(), "unique_id"].unique().tolist()
    assert failed == ["s00099"]
