/*
 * Builds the coefficient vectors of the model's AR and MA lag polynomials and multiplies them into
 * their reduced forms. Two helpers lay out the regular and seasonal factors, with the sign telling
 * AR from MA. The versions that write into a caller's vector do the work, and the returning ones
 * wrap them with a fresh vector.
 */
#include "model/polynomial.hpp"

namespace velkora {

namespace {
// The length follows `order`, not `coefs`: missing coefficients stay zero and surplus ones are
// dropped, so {0.5} with order 2 and sign -1 gives [1, -0.5, 0].
void lag_poly(std::span<const double> coefs, std::size_t order, double sign, std::vector<double>& poly) {
    poly.assign(order + 1, 0.0);
    poly[0] = 1.0;
    for (std::size_t i = 0; i < coefs.size() && i < order; ++i) poly[i + 1] = sign * coefs[i];
}

void seasonal_poly(std::span<const double> coefs, std::size_t s, double sign, std::vector<double>& poly) {
    poly.assign(coefs.size() * s + 1, 0.0);
    poly[0] = 1.0;
    // With s = 0 every term lands on index 0, where += adds it to the leading 1 instead of
    // overwriting it.
    for (std::size_t i = 1; i <= coefs.size(); ++i) poly[i * s] += sign * coefs[i - 1];
}

// What `fill` writes into a vector, as a new vector.
template <typename Fill>
std::vector<double> returned(Fill fill) {
    std::vector<double> out;
    fill(out);
    return out;
}
}  // namespace

void make_ar_poly(std::span<const double> ar, std::size_t p, std::vector<double>& out) { lag_poly(ar, p, -1.0, out); }

void make_ma_poly(std::span<const double> ma, std::size_t q, std::vector<double>& out) { lag_poly(ma, q, 1.0, out); }

void make_seasonal_ar_poly(std::span<const double> seasonal_ar, std::size_t s, std::vector<double>& out) {
    seasonal_poly(seasonal_ar, s, -1.0, out);
}

void make_seasonal_ma_poly(std::span<const double> seasonal_ma, std::size_t s, std::vector<double>& out) {
    seasonal_poly(seasonal_ma, s, 1.0, out);
}

void polymul(std::span<const double> a, std::span<const double> b, std::vector<double>& out) {
    // `out` must not share storage with `a` or `b`, since it is overwritten before they are read.
    out.clear();
    // Without this return, the size below would wrap around for two empty operands.
    if (a.empty() || b.empty()) return;
    out.assign(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
}

std::vector<double> make_ar_poly(std::span<const double> ar, std::size_t p) {
    return returned([&](std::vector<double>& out) { make_ar_poly(ar, p, out); });
}

std::vector<double> make_ma_poly(std::span<const double> ma, std::size_t q) {
    return returned([&](std::vector<double>& out) { make_ma_poly(ma, q, out); });
}

std::vector<double> make_seasonal_ar_poly(std::span<const double> seasonal_ar, std::size_t s) {
    return returned([&](std::vector<double>& out) { make_seasonal_ar_poly(seasonal_ar, s, out); });
}

std::vector<double> make_seasonal_ma_poly(std::span<const double> seasonal_ma, std::size_t s) {
    return returned([&](std::vector<double>& out) { make_seasonal_ma_poly(seasonal_ma, s, out); });
}

std::vector<double> polymul(std::span<const double> a, std::span<const double> b) {
    return returned([&](std::vector<double>& out) { polymul(a, b, out); });
}

// The product keeps the cross terms: ar {0.5}, seasonal_ar {0.3} and s = 4 give [1, -0.5, 0, 0,
// -0.3, 0.15].
std::vector<double> reduced_ar(const SarimaxParams& params, const SarimaxConfig& config) {
    return polymul(make_ar_poly(params.ar, config.order.p),
                   make_seasonal_ar_poly(params.seasonal_ar, config.order.s));
}

std::vector<double> reduced_ma(const SarimaxParams& params, const SarimaxConfig& config) {
    return polymul(make_ma_poly(params.ma, config.order.q),
                   make_seasonal_ma_poly(params.seasonal_ma, config.order.s));
}

}  // namespace velkora
