"""The random starts of the robustness benchmark's reference search: inside the stationary and
invertible region, each block in its place, the rest of the start kept."""

import pathlib
import sys

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import reference_fit  # noqa: E402


def inside_unit_circle_free(phi):
    """True when 1 - phi_1 z - ... has every root outside the unit circle."""
    return len(phi) == 0 or np.min(np.abs(np.roots(np.r_[1.0, -np.asarray(phi)][::-1]))) > 1.0


def test_partial_autocorrelations_map_to_stationary_coefficients():
    np.testing.assert_allclose(reference_fit.pacf_to_coefficients([0.5, -0.3]), [0.65, -0.3])
    rng = np.random.default_rng(0)
    for length in range(1, 5):
        for _ in range(50):
            assert inside_unit_circle_free(reference_fit.pacf_to_coefficients(rng.uniform(-0.98, 0.98, length)))


@pytest.mark.parametrize("order, seasonal, k_trend, k_exog", [
    ((2, 0, 1), (1, 0, 1, 4), 1, 0),
    ((3, 1, 2), (0, 1, 1, 12), 0, 2),
    ((1, 0, 0), (2, 0, 0, 4), 2, 1),
])
def test_random_starts_redraw_only_the_arma_blocks(order, seasonal, k_trend, k_exog):
    (p, _, q), (P, _, Q, _) = order, seasonal
    head = k_trend + k_exog
    base = np.r_[np.linspace(3.0, 5.0, k_trend), np.linspace(-1.0, 1.0, k_exog), np.full(p + q + P + Q, 0.1), 2.5]
    blocks = reference_fit.arma_blocks(order, seasonal)
    starts = reference_fit.random_starts(base, order, seasonal, k_trend, np.random.default_rng(1), count=20)
    assert len({tuple(s) for s in starts}) == 20
    for start in starts:
        ar, ma = start[head:head + p], start[head + p:head + p + q]
        sar, sma = start[head + p + q:head + p + q + P], start[head + p + q + P:head + p + q + P + Q]
        assert inside_unit_circle_free(ar) and inside_unit_circle_free(sar)
        assert inside_unit_circle_free(-ma) and inside_unit_circle_free(-sma)
        np.testing.assert_array_equal(start[k_trend:head], base[k_trend:head])
        assert start[-1] == base[-1]
        # The trend keeps the mean the base implies, whatever the AR blocks became.
        np.testing.assert_allclose(start[:k_trend] / reference_fit.ar_gain(start, blocks, head),
                                   base[:k_trend] / reference_fit.ar_gain(base, blocks, head))


def test_closest_root_reads_each_block_with_its_sign():
    # (1 - 0.7L)(1 - 0.8L) as a moving average is 1 - 1.5L + 0.56L^2: roots 1/0.7 and 1/0.8.
    params = [2.0, 0.5, -1.5, 0.56, 0.9, 1.0]  # constant, AR(1), MA(2), seasonal AR(1), variance
    assert reference_fit.closest_root(params, (1, 0, 2), (1, 0, 0, 4)) == pytest.approx(("seasonal AR", 1 / 0.9))
    name, modulus = reference_fit.closest_root(params[:4] + [1.0], (1, 0, 2), (0, 0, 0, 0))
    assert name == "MA" and modulus == pytest.approx(1.25)
    assert reference_fit.closest_root([1.0], (0, 0, 0), (0, 0, 0, 0)) is None
