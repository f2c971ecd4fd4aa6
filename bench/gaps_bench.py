"""Series with missing observations: fits with 5% of the values missing against the same fits
of the complete series, both as ratios against statsmodels' SARIMAX(...).fit() on the same
data in the same run; and long-season log-likelihoods with gaps against those without.

The gaps are NaN, read as missing observations by velkora._velkora.missing and by
statsmodels (which predicts through them). The fit table's last column is the speed-up
with gaps as a share of the speed-up without them; the long-season table's is the time with
gaps over the time without, for the log-likelihood and for the score (statsmodels' filter on
these states takes minutes a call, so it is not run there)."""

import peer_threads  # noqa: F401  (before NumPy)

import warnings  # noqa: E402

import numpy as np  # noqa: E402

import velkora  # noqa: E402
from common import airline_log_series, arma_series, best_time, fmt_seconds, print_table, seasonal_series  # noqa: E402
from fit_bench import regression_case  # noqa: E402

MISSING_SHARE = 0.05
missing = velkora._velkora.missing


def with_gaps(y, seed):
    """y with MISSING_SHARE of its values, drawn at random, set to NaN."""
    rng = np.random.default_rng(seed)
    gapped = y.copy()
    gapped[rng.choice(y.size, int(round(MISSING_SHARE * y.size)), replace=False)] = np.nan
    return gapped


def fit_cases():
    y_reg, x_reg = regression_case()
    # label, y, exog, order, seasonal, trend
    return [
        ("airline (0,1,1)(0,1,1,12)", airline_log_series(), None, (0, 1, 1), (0, 1, 1, 12), "n"),
        ("(2,0,1)(1,1,1,24) n=800", seasonal_series(800, 24, 4), None, (2, 0, 1), (1, 1, 1, 24), "n"),
        ("ARMA(2,1) n=1000", arma_series(1000, [0.5, -0.2], [0.3], 1), None, (2, 0, 1), (0, 0, 0, 0), "n"),
        ("(1,1,1) + 2 regressors, trend c", y_reg, x_reg, (1, 1, 1), (0, 0, 0, 0), "c"),
    ]


def statsmodels_fit(y, exog, order, seasonal, trend):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return SARIMAX(y, exog=exog, order=order, seasonal_order=seasonal, trend=trend, trend_offset=0).fit(disp=False)


def fit_table():
    rows = []
    for label, y, exog, order, seasonal, trend in fit_cases():
        ratios = []
        for name, series, engine in (("complete", y, velkora), ("5% missing", with_gaps(y, 1), missing)):
            ours = engine.sarimax_fit(series, order, seasonal, exog=exog, trend=trend)
            ours_time = best_time(lambda: engine.sarimax_fit(series, order, seasonal, exog=exog, trend=trend))
            peer = statsmodels_fit(series, exog, order, seasonal, trend)
            peer_time = best_time(lambda: statsmodels_fit(series, exog, order, seasonal, trend), min_total=1.0,
                                  max_repeats=5)
            ratios.append(peer_time / ours_time)
            rows.append([label, name, fmt_seconds(ours_time), fmt_seconds(peer_time), f"{ratios[-1]:.0f}x",
                         f"{ours['loglike']:.4f}", f"{peer.llf:.4f}",
                         f"{ratios[1] / ratios[0]:.0%}" if len(ratios) == 2 else ""])
    print_table("sarimax_fit with 5% of the values missing vs complete, each against statsmodels SARIMAX.fit()",
                ["model", "series", "velkora", "statsmodels", "speed-up", "loglike", "statsmodels loglike",
                 "speed-up kept"], rows)


def long_season_table():
    rows = []
    for label, order, seasonal, params, n in [
        ("(1,0,1)(0,1,1,168) n=2000", (1, 0, 1), (0, 1, 1, 168), [0.5, 0.2, -0.5, 1.0], 2000),
        ("(1,0,1)(0,1,1,365) n=2000", (1, 0, 1), (0, 1, 1, 365), [0.5, 0.2, -0.5, 1.0], 2000),
    ]:
        y = seasonal_series(n, seasonal[3], 6)
        gapped = with_gaps(y, 2)
        params = np.array(params)
        complete_time = best_time(lambda: velkora.sarimax_loglike(y, order, seasonal, params))
        gaps_time = best_time(lambda: missing.sarimax_loglike(gapped, order, seasonal, params))
        # The "opg" standard errors are the score's rows: their time is the score pass's.
        score_complete = best_time(lambda: velkora.sarimax_inference(y, order, seasonal, params, method="opg"),
                                   min_total=0.5, max_repeats=3)
        score_gaps = best_time(lambda: missing.sarimax_inference(gapped, order, seasonal, params, method="opg"),
                               min_total=0.5, max_repeats=3)
        rows.append([label, fmt_seconds(complete_time), fmt_seconds(gaps_time), f"{gaps_time / complete_time:.1f}x",
                     fmt_seconds(score_complete), fmt_seconds(score_gaps), f"{score_gaps / score_complete:.1f}x"])
    print_table("sarimax_loglike and the score (opg inference) on long seasons with 5% of the values missing vs "
                "complete", ["model", "loglike complete", "loglike 5% missing", "time with gaps / without",
                             "score complete", "score 5% missing", "score time with gaps / without"], rows)


if __name__ == "__main__":
    fit_table()
    long_season_table()
