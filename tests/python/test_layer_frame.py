"""forecast_frame: a long table of many series in, one tidy table of forecasts out, with
the numbers of the engine's batch calls on the same series, a row set for every series
(an error or a fallback for those that cannot be fitted), and the same on Dask."""

import numpy as np
import pandas as pd
import pytest

import velkora
from sanitizer_state import sanitizer_loaded

AIRLINE = ((0, 1, 1), (0, 1, 1, 12))


def monthly_table(n_series, seed=0, short=(), lengths=(60, 100)):
    """Seeded monthly series ending at different months; those in `short` have 18 values
    (fewer than two seasons). Rows are shuffled: the function sorts each series itself."""
    rng = np.random.default_rng(seed)
    frames = []
    for i in range(n_series):
        n = 18 if i in short else int(rng.integers(*lengths))
        end = pd.Timestamp("2024-12-01") - pd.DateOffset(months=int(rng.integers(0, 4)))
        ds = pd.date_range(end=end, periods=n, freq="MS")
        values = 100 + np.cumsum(rng.normal(size=n)) + 5 * np.sin(np.arange(n) * np.pi / 6) + rng.normal(size=n)
        frames.append(pd.DataFrame({"unique_id": f"s{i:03d}", "ds": ds, "y": values}))
    table = pd.concat(frames, ignore_index=True)
    return table.sample(frac=1.0, random_state=seed).reset_index(drop=True)


def series_of(table, id_col="unique_id", time_col="ds", target_col="y"):
    ids = list(dict.fromkeys(table[id_col]))
    ordered = table.sort_values(time_col, kind="stable")
    return ids, [ordered.loc[ordered[id_col] == i, target_col].to_numpy(dtype=float) for i in ids]


def assert_same_rows(out, expected):
    """The same rows in any order; Dask may hold the text columns in its own string type."""
    key = ["unique_id", "ds"]
    out = out.astype({"unique_id": object}).sort_values(key).reset_index(drop=True)
    expected = expected.astype({"unique_id": object}).sort_values(key).reset_index(drop=True)
    assert list(out.columns) == list(expected.columns)
    numbers = [c for c in expected.columns if c not in ("unique_id", "ds", "model", "error")]
    assert out[numbers].equals(expected[numbers])
    assert out[key].equals(expected[key])
    for column in ("model", "error"):
        assert out[column].isna().tolist() == expected[column].isna().tolist()
        assert out[column].dropna().tolist() == expected[column].dropna().tolist()


def engine_forecasts(series, order, seasonal, h, level, **options):
    fits = velkora.sarimax_batch_fit(series, order, seasonal, **options)
    params = [np.array(f.get("params", [])) for f in fits]
    return fits, velkora.sarimax_batch_forecast(series, order, seasonal, params, steps=h, alpha=1 - level / 100,
                                                **options)


def test_long_table_is_the_batch_calls_with_a_row_set_for_every_series():
    table = monthly_table(24, seed=1, short={3, 17})
    out = velkora.forecast_frame(table, h=12, order=AIRLINE[0], seasonal_order=AIRLINE[1], level=[80, 95])
    assert list(out.columns) == ["unique_id", "ds", "mean", "lo-80", "hi-80", "lo-95", "hi-95", "model", "error"]
    ids, series = series_of(table)
    assert list(dict.fromkeys(out["unique_id"])) == ids and len(out) == 12 * len(ids)
    for level in (80, 95):
        fits, forecasts = engine_forecasts(series, *AIRLINE, 12, level)
        for i, (fit, forecast) in enumerate(zip(fits, forecasts)):
            rows = out.iloc[12 * i:12 * (i + 1)]
            if "error" in fit:
                assert rows["error"].eq(fit["error"]).all() and rows["mean"].isna().all()
                assert rows["model"].isna().all()
            else:
                assert rows["mean"].tolist() == forecast["mean"]
                assert rows[f"lo-{level}"].tolist() == forecast["ci_lower"]
                assert rows["error"].isna().all()
                assert (rows["model"] == "SARIMAX(0, 1, 1)x(0, 1, 1, 12)").all()
    failed = out.loc[out["error"].notna(), "unique_id"].unique().tolist()
    assert sorted(failed) == ["s003", "s017"]
    assert out.loc[out["error"].notna(), "error"].str.startswith("data error: Not enough observations").all()
    # Each series continues from its own last month.
    for series_id, rows in out.groupby("unique_id"):
        last = table.loc[table["unique_id"] == series_id, "ds"].max()
        assert list(rows["ds"]) == list(pd.date_range(last, periods=13, freq="MS")[1:])


def test_fallback_model_for_series_that_cannot_be_fitted():
    table = monthly_table(6, seed=2, short={1, 4})
    table.loc[table.loc[table["unique_id"] == "s002", "ds"].idxmax(), "y"] = np.inf
    walk = velkora.SARIMAX((0, 1, 0))
    out = velkora.forecast_frame(table, 6, AIRLINE[0], AIRLINE[1], level=95, fallback=walk)
    by_id = dict(tuple(out.groupby("unique_id")))
    ids, series = series_of(table)
    for name in ("s001", "s004"):
        expected = engine_forecasts([series[ids.index(name)]], (0, 1, 0), (0, 0, 0, 0), 6, 95)[1][0]
        rows = by_id[name]
        assert rows["mean"].tolist() == expected["mean"] and rows["hi-95"].tolist() == expected["ci_upper"]
        assert (rows["model"] == "SARIMAX(0, 1, 0)").all() and rows["error"].isna().all()
    # An infinite value is no fault of the model: no fallback, the reason instead.
    assert (by_id["s002"]["error"] == "y has infinite values: a missing value is NaN").all()
    assert by_id["s002"]["mean"].isna().all()


def test_regressors_and_their_future_values():
    rng = np.random.default_rng(4)
    table = monthly_table(5, seed=4, lengths=(40, 60))
    table["price"] = rng.normal(size=len(table))
    table["y"] += 3 * table["price"]
    lasts = table.groupby("unique_id")["ds"].max()
    future = pd.concat([pd.DataFrame({"unique_id": i, "ds": pd.date_range(last, periods=5, freq="MS")[1:],
                                      "price": rng.normal(size=4)}) for i, last in lasts.items()])
    future = future[~((future["unique_id"] == "s003") & (future["ds"] == future["ds"].max()))]
    out = velkora.forecast_frame(table, 4, (1, 1, 0), level=90, X_df=future.sample(frac=1.0, random_state=0))

    ordered = table.sort_values("ds")
    for series_id, rows in out.groupby("unique_id", sort=False):
        if series_id == "s003" and len(future[future["unique_id"] == "s003"]) < 4:
            assert rows["error"].eq("X_df has 3 row(s) of future regressors for this series, 4 needed").all()
            continue
        mine = ordered[ordered["unique_id"] == series_id]
        x_future = future[future["unique_id"] == series_id].sort_values("ds")[["price"]].to_numpy()
        fit = velkora.sarimax_fit(mine["y"].to_numpy(), (1, 1, 0), (0, 0, 0, 0), exog=mine[["price"]].to_numpy())
        expected = velkora.sarimax_forecast(mine["y"].to_numpy(), (1, 1, 0), (0, 0, 0, 0), np.array(fit["params"]),
                                            steps=4, alpha=0.1, exog=mine[["price"]].to_numpy(), future_exog=x_future)
        assert rows["mean"].tolist() == expected["mean"] and rows["lo-90"].tolist() == expected["ci_lower"]


@pytest.mark.parametrize("kind", ["period", "integer"])
def test_periods_integers_and_column_names(kind):
    table = monthly_table(3, seed=5).rename(columns={"unique_id": "store", "ds": "month", "y": "sales"})
    if kind == "period":
        table["month"] = table["month"].dt.to_period("M")
    else:
        table["month"] = (table["month"].dt.year * 12 + table["month"].dt.month).astype(np.int64)
    out = velkora.forecast_frame(table, 3, (1, 0, 0), level=None, id_col="store", time_col="month",
                                 target_col="sales")
    assert list(out.columns) == ["store", "month", "mean", "model", "error"]
    assert out["month"].dtype == table["month"].dtype
    ids, series = series_of(table, "store", "month", "sales")
    for i, series_id in enumerate(ids):
        last = table.loc[table["store"] == series_id, "month"].max()
        assert list(out.loc[out["store"] == series_id, "month"]) == [last + k for k in (1, 2, 3)]
    assert out["mean"].tolist()[:3] == engine_forecasts(series[:1], (1, 0, 0), (0, 0, 0, 0), 3, 95)[1][0]["mean"]


@pytest.mark.parametrize("change, arguments, error, message", [
    (lambda t: t.drop(columns="ds"), {}, ValueError, r"df has no column 'ds' \(its columns: \['unique_id', 'y'\]\)"),
    (lambda t: pd.concat([t, t.iloc[:1]]), {}, ValueError, r"series 's000' has two rows at ds"),
    (lambda t: t.assign(promo=1.0), {}, ValueError, r"df has regressor columns \['promo'\]: pass their future"),
    (lambda t: t.assign(ds=t["ds"].astype(str)), {}, TypeError, "must hold dates, periods or integers"),
    (lambda t: t.assign(y=t["y"].astype(str)), {}, TypeError, "the value column 'y' must be numbers, got dtype"),
    (lambda t: t.assign(unique_id=t["unique_id"].where(t.index > 0)), {}, ValueError,
     "the id column 'unique_id' has missing values"),
    (lambda t: t, {"h": 0}, ValueError, "h must be a positive integer, got 0"),
    (lambda t: t, {"seasonal_order": (1, 0)}, TypeError, r"seasonal_order must be \(P, D, Q\) or \(P, D, Q, s\)"),
    (lambda t: t, {"fallback": (0, 1, 0)}, TypeError, "fallback must be a velkora.SARIMAX or None"),
])
def test_invalid_tables_are_refused_with_what_to_do(change, arguments, error, message):
    call = dict(h=3, order=(1, 0, 0))
    call.update(arguments)
    with pytest.raises(error, match=message):
        velkora.forecast_frame(change(monthly_table(2, seed=6)), **call)


def test_empty_table_gives_the_columns():
    out = velkora.forecast_frame(monthly_table(1).iloc[:0], 3, (1, 0, 0))
    assert out.empty and list(out.columns) == ["unique_id", "ds", "mean", "lo-80", "hi-80", "lo-95", "hi-95",
                                               "model", "error"]


def test_automatic_selection_is_the_engines():
    table = monthly_table(6, seed=7, short={2})
    out = velkora.forecast_frame(table, 6, season_length=12, level=95)
    ids, series = series_of(table)
    selected = velkora._velkora.sarimax_batch_select(series, season_length=12, steps=6, alpha=0.05)
    for i, item in enumerate(selected):
        rows = out[out["unique_id"] == ids[i]]
        if "error" in item:
            assert rows["error"].eq(item["error"]).all()
        else:
            assert rows["mean"].tolist() == item["forecast"]["mean"]
            assert rows["hi-95"].tolist() == item["forecast"]["ci_upper"]


def test_series_with_different_models_are_forecast_each_with_its_own(monkeypatch):
    # In place of the automatic selection, one that gives the series two orders in turn
    # (fitted by the engine's grid search): the table's series end up with different models.
    orders = [(1, 1, 0), (0, 1, 1)]

    def select(series_list, season_length=1, exog_list=None):
        items = []
        for i, y in enumerate(series_list):
            candidate = velkora.sarimax_grid_search(y, [orders[i % 2]], [(0, 0, 0, 0)])[0]
            items.append({"error": candidate["error"]} if "error" in candidate else dict(candidate, trend=None))
        return items

    monkeypatch.setattr(velkora._velkora.missing, "sarimax_batch_select", select)
    table = monthly_table(8, seed=9, lengths=(30, 60), short=())
    table = table[(table["unique_id"] != "s005") | (table.groupby("unique_id").cumcount() < 1)]
    out = velkora.forecast_frame(table, 4, level=80)
    ids, series = series_of(table)
    chosen = select(series)
    assert {item.get("order") for item in chosen} == {None, *orders}  # both orders, and a failure
    for series_id, y, item in zip(ids, series, chosen):
        rows = out[out["unique_id"] == series_id]
        if "error" in item:
            assert rows["error"].eq(item["error"]).all() and rows["mean"].isna().all()
            continue
        expected = velkora.sarimax_forecast(y, item["order"], (0, 0, 0, 0), np.array(item["params"]), steps=4,
                                            alpha=0.2)
        assert rows["mean"].tolist() == expected["mean"] and rows["hi-80"].tolist() == expected["ci_upper"]
        assert (rows["model"] == f"SARIMAX{item['order']}").all()


@pytest.mark.skipif(sanitizer_loaded(), reason="the layer is Python; its batch calls run under the sanitizers "
                                               "in the tests above")
def test_a_dask_frame_gives_a_dask_frame_partitioned_by_series():
    distributed = pytest.importorskip("distributed")
    import dask.dataframe as dd

    table = monthly_table(40, seed=8, short={5})
    expected = velkora.forecast_frame(table, 6, *AIRLINE)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        lazy = velkora.forecast_frame(dd.from_pandas(table, npartitions=4), 6, *AIRLINE, npartitions=3)
        assert isinstance(lazy, dd.DataFrame) and lazy.npartitions == 3
        out = lazy.compute()
    assert_same_rows(out, expected)
    assert out.groupby("unique_id").size().eq(6).all() and out["unique_id"].nunique() == 40
