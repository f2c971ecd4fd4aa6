"""Robustness of the default fit: velkora.sarimax_fit(...) with its defaults on a few hundred
seeded random models, on the series bundled with statsmodels, on a seeded sample of the
forecasting competitions' series and on R's datasets (real_series.py), each compared with

  - the reference: the best log-likelihood of all of velkora's methods and of a 64-start
    search on the same model and data (reference_fit.py), cached in bench/.robust_cache/;
  - statsmodels' SARIMAX(...).fit() in the same run: its log-likelihood, and its time over
    the default fit's (the speed-up).

The goal: at or above the reference minus 1e-3 on at least 99.5% of the cases, never more
than 0.5 below, and a median speed-up over statsmodels of at least 50. Nothing is asserted;
the tables show where the fit falls short.

Run from bench/: ../.venv/bin/python robust_bench.py [--quick] [--reuse-reference]. With
--reuse-reference a cached reference is read instead of recomputed (a change to the default
fit is then measured in minutes); without it every reference is computed again and cached.
--reference-cache DIR caches elsewhere (a directory shared by the trees whose builds are
compared); --skip-reference compares with statsmodels only; --only SUBSTRING runs the
matching cases. --shard I/N runs every N-th case from the I-th (0-based) and --report FILE...
reports the records that shards saved with --save, so that the references of the whole table
can be computed on several cores at once."""

import peer_threads  # noqa: F401  (before NumPy)

import argparse  # noqa: E402
import json  # noqa: E402
import pathlib  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

import real_series  # noqa: E402
import reference_fit  # noqa: E402
import velkora  # noqa: E402
from common import airline_log_series, best_time, fmt_seconds, print_table  # noqa: E402

TOL = 1e-3
FAR_BELOW = 0.5
SHARE_TARGET = 0.995
SHARE_TARGET_STATSMODELS = 0.99
SPEEDUP_TARGET = 50.0
AIRLINE = "airline (0,1,1)(0,1,1,12)"


class Case:
    def __init__(self, label, group, y, exog, order, seasonal, trend):
        self.label, self.group, self.trend = label, group, trend
        self.y = np.ascontiguousarray(y, dtype=np.float64)
        self.exog = None if exog is None else np.ascontiguousarray(exog, dtype=np.float64)
        self.order, self.seasonal = tuple(order), tuple(seasonal)

    def model(self):
        return model_text(self.order, self.seasonal, self.trend, 0 if self.exog is None else self.exog.shape[1])


def model_text(order, seasonal, trend, k_exog):
    text = "({},{},{})".format(*order) + ("({},{},{},{})".format(*seasonal) if seasonal[3] else "")
    return f"{text} {trend}" + (f" +{k_exog}x" if k_exog else "")


# ---- synthetic cases ----------------------------------------------------------------------

def lag_polynomial(rng, order, bound, low=0.0):
    """1 - a_1 L - ... from random roots inside bound: real ones, or a complex pair for order 2."""
    if order == 2 and rng.random() < 0.4:
        radius, angle = rng.uniform(low, bound), rng.uniform(0.2, np.pi - 0.2)
        roots = [radius * np.exp(1j * angle), radius * np.exp(-1j * angle)]
    else:
        # With a lower bound the first root is a positive one: persistence, not oscillation.
        signs = rng.choice([-1.0, 1.0], size=order)
        if low:
            signs[:1] = 1.0
        roots = rng.uniform(low, bound, size=order) * signs
    return np.poly(roots).real if order else np.ones(1)


def seasonal_polynomial(coef, s):
    poly = np.zeros(s + 1)
    poly[0], poly[s] = 1.0, coef
    return poly


def simulate(rng, n, order, seasonal, sigma, hard):
    """ARIMA noise from the recursion a(L) w_t = m(L) e_t, integrated d and D times."""
    (p, d, q), (P, D, Q, s) = order, seasonal
    ar = lag_polynomial(rng, p, 0.95, low=0.6 if hard and p else 0.0)
    ma = lag_polynomial(rng, q, 0.9)
    if s:
        ar = np.convolve(ar, seasonal_polynomial(-rng.uniform(-0.9, 0.9) if P else 0.0, s))
        ma = np.convolve(ma, seasonal_polynomial(rng.uniform(-0.9, 0.9) if Q else 0.0, s))
    burn = 200
    e = rng.normal(scale=sigma, size=n + burn)
    w = np.zeros(n + burn)
    for t in range(n + burn):
        k_ar, k_ma = min(t, len(ar) - 1), min(t, len(ma) - 1)
        w[t] = ma[:k_ma + 1] @ e[t - k_ma:t + 1][::-1] - ar[1:k_ar + 1] @ w[t - k_ar:t][::-1]
    w = w[burn:]
    for _ in range(D):
        for t in range(s, n):
            w[t] += w[t - s]
    for _ in range(d):
        w = np.cumsum(w)
    return w


def draw_orders(rng, stationary):
    p, q = rng.integers(0, 3, size=2)
    d = 0 if stationary else int(rng.integers(0, 2))
    P, Q = rng.integers(0, 2, size=2) if not stationary or rng.random() < 0.3 else (0, 0)
    D = 0 if stationary else int(rng.integers(0, 2))
    s = (4 if rng.random() < 0.25 else 12) if P + D + Q else 0
    return (int(p), d, int(q)), (int(P), D, int(Q), s)


def synthetic_case(seed, i):
    rng = np.random.default_rng([seed, i])
    hard = i % 4 == 0  # AR terms and a constant on a large level, stationary
    order, seasonal = draw_orders(rng, stationary=hard)
    if hard:
        order = (max(order[0], 1),) + order[1:]
        trend, level, sigma = "c", rng.uniform(100, 500), rng.uniform(1, 10)
    else:
        trend, level = str(rng.choice(["n", "c", "ct"])), rng.uniform(0, 500)
        sigma = np.exp(rng.uniform(np.log(0.1), np.log(10)))
    n = int(rng.integers(80, 301))
    # The series is not always simulated from the model that is fitted to it.
    true_order, true_seasonal = (order, seasonal) if rng.random() < 0.6 else draw_orders(rng, stationary=hard)
    y = level + simulate(rng, n, true_order, true_seasonal, sigma, hard)
    if rng.random() < 0.3:
        period = true_seasonal[3] or int(rng.choice([4, 12]))
        y += rng.normal(scale=2 * sigma, size=period)[np.arange(n) % period]
    if trend == "ct":
        y += rng.normal(scale=0.05 * sigma) * np.arange(n)
    exog = None
    k = int(rng.integers(0, 3))
    if k:
        scales = rng.choice([1.0, 100.0], size=k)
        columns = [rng.normal(size=n) if rng.random() < 0.5 else np.cumsum(rng.normal(size=n)) / np.sqrt(n) * 3
                   for _ in range(k)]
        exog = np.column_stack(columns) * scales + rng.uniform(-2, 2, size=k) * scales
        y += exog @ (rng.normal(scale=2 * sigma, size=k) / scales)
    return Case(f"syn{i:03d}" + ("-hard" if hard else ""), "synthetic hard" if hard else "synthetic other",
                y, exog, order, seasonal, trend)


# ---- statsmodels' datasets ----------------------------------------------------------------

SHAPES = [("AR(1)+c", (1, 0, 0), "c"), ("AR(2)+c", (2, 0, 0), "c"), ("ARMA(1,1)+c", (1, 0, 1), "c"),
          ("ARMA(2,1)+c", (2, 0, 1), "c"), ("(0,1,1)", (0, 1, 1), "n"), ("(1,1,1)+c", (1, 1, 1), "c")]


def dataset_series():
    """(name, values, seasonal period or 0), each without NaNs and at most 600 long."""
    import statsmodels.api as sm

    load = lambda name: getattr(sm.datasets, name).load_pandas().data  # noqa: E731
    macro, danish, rates = load("macrodata"), load("danish_data"), load("interest_inflation")
    co2 = load("co2")["co2"].resample("MS").mean().dropna()
    series = [
        ("nile", load("nile")["volume"], 0),
        ("sunspots", load("sunspots")["SUNACTIVITY"], 0),
        ("macro.infl", macro["infl"], 4),
        ("elnino", load("elnino").iloc[:, 1:].to_numpy().ravel(), 12),
        ("co2.monthly", co2, 12),
        ("macro.realgdp.dlog", np.diff(np.log(macro["realgdp"])), 4),
        ("macro.realcons.dlog", np.diff(np.log(macro["realcons"])), 4),
        ("macro.unemp", macro["unemp"], 4),
        ("macro.cpi", macro["cpi"], 4),
        ("macro.tbilrate", macro["tbilrate"], 4),
        ("macro.realint", macro["realint"], 4),
        ("danish.lrm", danish["lrm"], 4),
        ("danish.ibo", danish["ibo"], 4),
        ("rates.Dp", rates["Dp"], 4),
        ("rates.R", rates["R"], 4),
    ]
    return [(name, np.asarray(values, dtype=np.float64)[-600:], s) for name, values, s in series]


def dataset_cases(series):
    for name, y, s in series:
        for shape, order, trend in SHAPES:
            yield Case(f"{name} {shape}", "datasets", y, None, order, (0, 0, 0, 0), trend)
        if s:
            yield Case(f"{name} airline", "datasets", y, None, (0, 1, 1), (0, 1, 1, s), "n")


# ---- running and reporting ----------------------------------------------------------------

def velkora_fit(case):
    return velkora.sarimax_fit(case.y, case.order, case.seasonal, exog=case.exog, trend=case.trend)


def statsmodels_fit(case):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = SARIMAX(case.y, exog=case.exog, order=case.order, seasonal_order=case.seasonal, trend=case.trend,
                        trend_offset=0)
        return model.fit(disp=False)


def timed(fn, case):
    start = time.perf_counter()
    result = fn(case)
    return result, time.perf_counter() - start


def run_case(case, methods, args):
    record = {"label": case.label, "group": case.group, "order": case.order, "seasonal": case.seasonal,
              "trend": case.trend, "n": len(case.y), "k_exog": 0 if case.exog is None else case.exog.shape[1],
              "ll_velkora": None, "ll_statsmodels": None, "ll_reference": None, "reference_source": None,
              "reference_params": None, "reference_disputed": [], "reference_reached": None, "params": None,
              "statsmodels_at_velkora": None,
              "reference_also": [], "reference_cached": None, "t_velkora": None, "t_statsmodels": None,
              "method": None, "converged": None, "warnings": [], "error_velkora": None, "error_statsmodels": None}
    try:
        ours = velkora_fit(case)
        record.update(ll_velkora=ours["loglike"], method=ours["method"], converged=ours["converged"],
                      warnings=list(ours["warnings"]), params=list(ours["params"]))
        record["t_velkora"] = best_time(lambda: velkora_fit(case), min_total=0.05, max_repeats=10)
    except Exception as exc:  # recorded and reported, never fatal
        record["error_velkora"] = f"{type(exc).__name__}: {exc}"
    if methods:
        found = reference_fit.reference(case, methods, args.reuse_reference, args.reference_cache)
        record.update(ll_reference=found["loglike"], reference_source=found["source"],
                      reference_also=found.get("also", []), reference_cached=found["cached"],
                      reference_params=found["params"], reference_disputed=found["disputed"],
                      reference_reached=found["reached"])
    try:
        peer, record["t_statsmodels"] = timed(statsmodels_fit, case)
        if record["t_statsmodels"] < 0.2:  # a quick fit is timed twice
            record["t_statsmodels"] = min(record["t_statsmodels"], timed(statsmodels_fit, case)[1])
        # statsmodels' filter can break down near a unit root and report a log-likelihood
        # (0, say) that its own parameters do not reach: such a case is not compared.
        at_params = velkora.sarimax_loglike(case.y, case.order, case.seasonal, np.asarray(peer.params),
                                            exog=case.exog, trend=case.trend)
        if not abs(at_params - peer.llf) <= TOL:
            raise FloatingPointError(f"its log-likelihood {peer.llf:.6g} is not the one at its parameters "
                                     f"({at_params:.6g})")
        record["ll_statsmodels"] = float(peer.llf)
    except Exception as exc:
        record["error_statsmodels"] = f"{type(exc).__name__}: {exc}"
    if record["params"] is not None:
        record["statsmodels_at_velkora"] = reference_fit.statsmodels_loglike(case, record["params"])
    return record


def difference(record, against="statsmodels"):
    """velkora - the other side, -inf when velkora failed, None when the other side has no value."""
    if record[f"ll_{against}"] is None:
        return None
    if record["ll_velkora"] is None or not np.isfinite(record["ll_velkora"]):
        return -np.inf
    return record["ll_velkora"] - record[f"ll_{against}"]


def speedup(record):
    if record["t_velkora"] and record["t_statsmodels"]:
        return record["t_statsmodels"] / record["t_velkora"]
    return None


def record_model(record):
    return model_text(record["order"], record["seasonal"], record["trend"], record["k_exog"])


def fmt(value, spec):
    return "-" if value is None else format(value, spec)


def summary_row(name, records, against):
    compared = [r for r in records if difference(r, against) is not None]
    diffs = np.array([difference(r, against) for r in compared])
    speedups = [s for s in map(speedup, compared) if s is not None]
    if not compared:
        return (name, 0, len(records), "-", "-", "-", "-", "-")
    return (name, len(compared), len(records) - len(compared), f"{np.mean(diffs >= -TOL):.1%}",
            int(np.sum(diffs < -FAR_BELOW)), f"{diffs.min():+.4g}", int(np.sum(diffs > TOL)),
            fmt(np.median(speedups) if speedups else None, ".0f"))


def summary(title, records, against, speedup_header):
    groups = ["all"] + sorted({r["group"] for r in records})
    print_table(title, ("group", "compared", "excluded", f"share >= {against} - {TOL:g}",
                        f"more than {FAR_BELOW} below", "worst difference", f"better by > {TOL:g}", speedup_header),
                [summary_row(g, [r for r in records if g in ("all", r["group"])], against) for g in groups])


def goal(records, against, share_target):
    compared = [r for r in records if difference(r, against) is not None]
    diffs = np.array([difference(r, against) for r in compared])
    speedups = [s for s in map(speedup, compared) if s is not None]
    if not len(diffs) or not speedups:
        return
    share, far, median = np.mean(diffs >= -TOL), int(np.sum(diffs < -FAR_BELOW)), np.median(speedups)
    met = share >= share_target and far == 0 and median >= SPEEDUP_TARGET
    print(f"\ngoal against {against} {'met' if met else 'MISSED'}: {share:.1%} at or above {against} - {TOL:g} "
          f"(target {share_target:.1%}), {far} more than {FAR_BELOW} below (target 0), "
          f"median speed-up over statsmodels {median:.0f}x (target {SPEEDUP_TARGET:.0f}x)")


def report_statsmodels(records):
    by_diff = sorted((r for r in records if difference(r) is not None), key=difference)
    rows = [(r["label"], record_model(r), fmt(r["ll_velkora"], ".3f"), f"{r['ll_statsmodels']:.3f}",
             f"{difference(r):+.4g}", r["method"] or r["error_velkora"], r["converged"], fmt_seconds(r["t_velkora"]),
             fmt_seconds(r["t_statsmodels"]), fmt(speedup(r), ".0f")) for r in by_diff[:15]]
    print_table("15 worst cases by loglike(velkora) - loglike(statsmodels)",
                ("case", "model", "velkora", "statsmodels", "difference", "velkora method", "converged",
                 "velkora time", "statsmodels time", "speed-up"), rows)
    summary("Summary", records, "statsmodels", "median speed-up")
    airline = next((r for r in records if r["label"] == AIRLINE), None)
    if airline is not None:
        print(f"\nairline speed-up: {fmt(speedup(airline), '.0f')}x "
              f"({fmt_seconds(airline['t_velkora'])} vs {fmt_seconds(airline['t_statsmodels'])})")
    failing = [r for r in by_diff if difference(r) < -TOL]
    print(f"\nbelow statsmodels - {TOL:g} ({len(failing)}): " +
          (", ".join(f"{r['label']} [{record_model(r)}; {r['method'] or 'error'}]" for r in failing) or "none"))
    for r in records:
        for side in ("velkora", "statsmodels"):
            if r[f"error_{side}"]:
                print(f"{side} failed on {r['label']}: {r[f'error_{side}']}"
                      + (" (excluded)" if side == "statsmodels" else ""))
    goal(records, "statsmodels", SHARE_TARGET_STATSMODELS)


def root_text(record):
    nearest = reference_fit.closest_root(record["reference_params"], record["order"], record["seasonal"])
    return "-" if nearest is None else f"{nearest[0]} {nearest[1]:.6f}"


def report_reference(records):
    summary("Default fit against the reference (best of every method and a 64-start search)", records,
            "reference", "median speed-up over statsmodels")
    below = sorted((r for r in records if difference(r, "reference") is not None
                    and difference(r, "reference") < -TOL), key=lambda r: difference(r, "reference"))
    rows = [(r["label"], r["group"], record_model(r), fmt(r["ll_velkora"], ".3f"), f"{r['ll_reference']:.3f}",
             f"{difference(r, 'reference'):+.4g}", r["reference_source"], len(r["reference_also"]),
             r["reference_reached"], root_text(r),
             fmt(difference(r), "+.4g")) for r in below]
    print_table(f"Every case below the reference - {TOL:g}",
                ("case", "group", "model", "velkora", "reference", "difference", "reference from",
                 "other sources within 1e-3", f"starts reaching it (of {reference_fit.STARTS})",
                "its root nearest the unit circle", "velkora - statsmodels"), rows or [("none",) + ("",) * 10])
    sources = {}
    for r in records:
        if r["reference_source"]:
            sources[r["reference_source"]] = sources.get(r["reference_source"], 0) + 1
    print("\nreference taken from: " + ", ".join(f"{name} {count}" for name, count in
                                                sorted(sources.items(), key=lambda item: -item[1])))
    cached = sum(1 for r in records if r["reference_cached"])
    print(f"references read from the cache: {cached} of {len(records)}")
    disputed = [r for r in records if r["reference_disputed"]]
    print(f"\ncases with candidates above the reference that statsmodels does not reproduce within "
          f"{reference_fit.AGREE_TOL:g} at their parameters ({len(disputed)}):")
    for r in disputed:
        source, ours, theirs = max(r["reference_disputed"], key=lambda item: item[1])
        print(f"  {r['label']} [{record_model(r)}]: {len(r['reference_disputed'])} candidates, the highest "
              f"{ours:.3f} from {source} (statsmodels {theirs:.3f}), reference {fmt(r['ll_reference'], '.3f')}")
    unconfirmed = [r for r in records if r["statsmodels_at_velkora"] is not None
                   and not abs(r["statsmodels_at_velkora"] - r["ll_velkora"]) <= reference_fit.AGREE_TOL]
    print(f"\ndefault fits whose log-likelihood statsmodels does not reproduce within {reference_fit.AGREE_TOL:g} "
          f"at their parameters ({len(unconfirmed)}): " + (", ".join(
              f"{r['label']} [{record_model(r)}] {r['ll_velkora']:.3f} vs {r['statsmodels_at_velkora']:.3f}"
              for r in unconfirmed) or "none"))
    no_reference = [r["label"] for r in records if r["reference_cached"] is not None and r["ll_reference"] is None]
    if no_reference:
        print("no reference (every source failed): " + ", ".join(no_reference))
    goal(records, "reference", SHARE_TARGET)


def build_cases(args):
    n_synthetic = min(args.cases, 40) if args.quick else args.cases
    series = dataset_series()[:3] if args.quick else dataset_series()
    cases = [Case(AIRLINE, "datasets", airline_log_series(), None, (0, 1, 1), (0, 1, 1, 12), "n")]
    cases += [synthetic_case(args.seed, i) for i in range(n_synthetic)]
    cases += list(dataset_cases(series))
    real = real_series.competition_cases() + real_series.r_dataset_cases()
    if args.quick:  # every fourth, and the cases users reported
        real = [c for i, c in enumerate(real) if i % 4 == 0 or "reported" in c[0]]
    cases += [Case(label, group, y, None, order, seasonal, trend) for label, group, y, order, seasonal, trend in real]
    return cases


def shard(text):
    index, _, count = text.partition("/")
    try:
        index, count = int(index), int(count)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not I/N") from None
    if not 0 <= index < count:
        raise argparse.ArgumentTypeError(f"{text!r}: I must be in [0, N)")
    return index, count


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="40 synthetic cases, three datasets and a quarter of the real-series cases")
    parser.add_argument("--seed", type=int, default=2026, help="base seed of the synthetic cases")
    parser.add_argument("--cases", type=int, default=200, help="number of synthetic cases")
    parser.add_argument("--save", metavar="FILE.json", help="write every case record to this file")
    parser.add_argument("--only", metavar="SUBSTRING", help="run only the cases whose label contains this")
    parser.add_argument("--reuse-reference", action="store_true",
                        help="read each case's reference from bench/.robust_cache/ when it is there")
    parser.add_argument("--reference-cache", metavar="DIR", type=pathlib.Path, default=reference_fit.CACHE,
                        help="where the references are cached (a directory shared between trees keeps one "
                             "reference for builds being compared)")
    parser.add_argument("--skip-reference", action="store_true", help="compare with statsmodels only")
    parser.add_argument("--shard", metavar="I/N", type=shard, help="run cases I, I+N, I+2N, ... (0 <= I < N)")
    parser.add_argument("--report", metavar="FILE.json", nargs="+", type=pathlib.Path,
                        help="run nothing: report the records these --save files hold")
    args = parser.parse_args()
    if args.report:
        records = [r for path in args.report for r in json.loads(path.read_text())]
        if any(r["reference_cached"] is not None for r in records):
            report_reference(records)
        report_statsmodels(records)
        return

    cases = build_cases(args)
    if args.only:
        cases = [c for c in cases if args.only in c.label]
        if not cases:
            parser.error(f"no case label contains {args.only!r}")
    if args.shard:
        index, count = args.shard
        cases = cases[index::count]
    methods = [] if args.skip_reference else reference_fit.method_names()

    start = time.perf_counter()
    records = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the fits' warnings are in their records
        for number, case in enumerate(cases, 1):
            records.append(run_case(case, methods, args))
            print(f"[{number}/{len(cases)}] {case.label:34} {case.model():28} "
                  f"vs reference {fmt(difference(records[-1], 'reference'), '+.3g'):>10}  "
                  f"vs statsmodels {fmt(difference(records[-1]), '+.3g'):>10}  "
                  f"speed-up {fmt(speedup(records[-1]), '.0f'):>5}", flush=True)
    print(f"\n{len(cases)} cases in {time.perf_counter() - start:.0f} s")
    if methods:
        report_reference(records)
    report_statsmodels(records)
    if args.save:
        with open(args.save, "w") as fh:
            json.dump(records, fh, indent=1)


if __name__ == "__main__":
    main()
