"""Seeded series whose likelihood surfaces make the search hard."""

import numpy as np


def arma(rng, n, ar, ma, sigma, burn=200):
    e = rng.normal(scale=sigma, size=n + burn)
    u = np.zeros(n + burn)
    for t in range(n + burn):
        u[t] = e[t] + sum(a * u[t - i] for i, a in enumerate(ar, 1) if t >= i) \
            + sum(b * e[t - j] for j, b in enumerate(ma, 1) if t >= j)
    return u[burn:]


def hard_series(kind, seed):
    """(y, exog) of one of six kinds of series that make the search hard."""
    rng = np.random.default_rng(seed)
    if kind == "level":  # stationary ARMA(1,1) around a level of 100 to 600
        u = arma(rng, 120, [rng.uniform(0.5, 0.95)], [rng.uniform(-0.5, 0.5)], rng.uniform(0.5, 10))
        return rng.uniform(100, 600) + u, None
    if kind == "level-exog":  # AR(1) around a level, plus a regressor on scale 100
        x = rng.normal(scale=100, size=(120, 1))
        u = arma(rng, 120, [rng.uniform(0.5, 0.95)], [], rng.uniform(1, 10))
        return rng.uniform(100, 500) + u + x @ np.array([0.03]), x
    if kind == "drift":  # a random walk with drift, AR(1) increments
        u = arma(rng, 120, [rng.uniform(0.0, 0.6)], [], rng.uniform(0.2, 2))
        return 100 + np.cumsum(rng.uniform(0.1, 1.0) + u), None
    if kind == "seasonal":  # a fixed monthly pattern on a slow random walk, ARMA(1,1) noise
        pattern = rng.normal(size=12) * rng.uniform(1, 5)
        u = arma(rng, 144, [rng.uniform(-0.5, 0.8)], [rng.uniform(-0.5, 0.5)], 1.0)
        return np.cumsum(rng.normal(scale=0.2, size=144)) + pattern[np.arange(144) % 12] + u, None
    if kind == "pattern":  # a level, a slow random walk, a fixed monthly pattern and noise
        n = int(rng.integers(120, 241))
        pattern = rng.normal(scale=rng.uniform(1, 10), size=12)
        return (rng.uniform(50, 500) + np.cumsum(rng.normal(scale=0.5, size=n))
                + pattern[np.arange(n) % 12] + rng.normal(size=n)), None
    if kind == "misfit":  # monthly seasonal sums of ARMA(2,1) noise, a level and two regressors
        n = 240
        u = arma(rng, n, [rng.uniform(0.2, 0.8), rng.uniform(-0.5, 0.1)], [rng.uniform(-0.8, 0.8)], rng.uniform(1, 10))
        for t in range(12, n):
            u[t] += u[t - 12]
        x = np.column_stack([rng.normal(size=n), np.cumsum(rng.normal(size=n)) / 5])
        return rng.uniform(0, 500) + u + x @ rng.normal(scale=5, size=2), x
    raise ValueError(kind)
