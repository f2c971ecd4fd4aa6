"""The scale-out recipe of examples/dask_batch.py on a LocalCluster of two worker processes
gives the forecasts of one batch fit and one batch forecast over the whole table."""

import importlib.util
import pathlib
import sys

import numpy as np
import pytest

import velkora
from sanitizer_state import sanitizer_loaded

distributed = pytest.importorskip("distributed")

RECIPE = pathlib.Path(__file__).parents[2] / "examples" / "dask_batch.py"


@pytest.fixture(scope="module")
def recipe():
    spec = importlib.util.spec_from_file_location("dask_batch", RECIPE)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


# Under the sanitizers each worker process spends half a minute importing Dask; the batch
# calls the recipe makes run under them in test_batch.
@pytest.mark.skipif(sanitizer_loaded(), reason="the recipe is Python; its batch calls are checked under the sanitizers elsewhere")
def test_recipe_on_a_local_cluster_equals_one_batch_call(recipe):
    table = recipe.demo_table(240, seed=5)
    # Shuffle the rows: partitions and forecasts follow the order of first appearance.
    table = table.sample(frac=1.0, random_state=1).reset_index(drop=True)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.upload_file(str(RECIPE))  # the workers import the example by its name
        forecasts = recipe.forecast_table(client, table, partitions=5, steps=6, show_progress=False,
                                           timeout=300)

    ids, series = recipe.series_in_order(table)
    fits = velkora.sarimax_batch_fit(series, (0, 1, 1), (0, 1, 1, 12))
    expected = velkora.sarimax_batch_forecast(series, (0, 1, 1), (0, 1, 1, 12),
                                              [np.array(fit["params"]) for fit in fits], steps=6)
    assert list(dict.fromkeys(forecasts["series_id"])) == ids
    assert forecasts["error"].isna().all()
    means = forecasts["mean"].to_numpy().reshape(len(ids), 6)
    assert means.tolist() == [forecast["mean"] for forecast in expected]
    uppers = forecasts["ci_upper"].to_numpy().reshape(len(ids), 6)
    assert uppers.tolist() == [forecast["ci_upper"] for forecast in expected]


def test_a_failed_series_is_reported_in_its_rows(recipe):
    table = recipe.demo_table(3, seed=2)
    short = table[(table["series_id"] != "s00001") | (table["period"] < 5)]
    forecasts = recipe.fit_and_forecast_partition(short, steps=4)
    failed = forecasts[forecasts["series_id"] == "s00001"]
    assert len(failed) == 4 and failed["mean"].isna().all()
    assert failed["error"].str.startswith("data error: Not enough observations").all()
    assert forecasts[forecasts["series_id"] != "s00001"]["error"].isna().all()
