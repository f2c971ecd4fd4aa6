/*
 * Minimises a cost without derivatives by moving a simplex of n + 1 points. nelder_mead and
 * nelder_mead_traced share one loop, minimise, and differ in where the iteration cap comes from
 * and in what they do with each ordered simplex. The loop reads the vertices by position, best
 * first and worst last, so it sorts them before every pass. The traced form keeps the changes of
 * the best vertex, from which SimplexTrace::at_cap rebuilds the result of a smaller cap without
 * calling the cost again.
 */
#include "optimizer/local/nelder_mead.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

namespace velkora::solvers {

namespace {

struct Vertex {
    std::vector<double> x;
    double f;
};

// NaN ranks after every number.
double rank(double f) { return std::isnan(f) ? std::numeric_limits<double>::infinity() : f; }

// Strict, so two NaNs, or NaN and infinity, tie. Comparing raw NaNs instead would break the
// ordering that std::stable_sort requires.
bool better(double a, double b) { return rank(a) < rank(b); }

// Values 1, 2, 3 have mean 2 and squares summing to 2, so the result is sqrt(2 / 2) = 1. A NaN or
// infinite vertex makes the result NaN, which fails the caller's "below tolerance" test and keeps
// the search going.
double value_spread(const std::vector<Vertex>& simplex) {
    const std::size_t n = simplex.size() - 1;
    if (n == 0) return 0.0;
    double mean = 0.0;
    for (const Vertex& v : simplex) mean += v.f;
    mean /= static_cast<double>(simplex.size());
    double squares = 0.0;
    for (const Vertex& v : simplex) squares += (v.f - mean) * (v.f - mean);
    return std::sqrt(squares / static_cast<double>(n));
}

// base + t * (target - base)
std::vector<double> along(const std::vector<double>& base, const std::vector<double>& target, double t) {
    std::vector<double> out(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) out[i] = base[i] + t * (target[i] - base[i]);
    return out;
}

}  // namespace

std::vector<std::vector<double>> initial_simplex(std::span<const double> x0) {
    std::vector<std::vector<double>> simplex(x0.size() + 1, std::vector<double>(x0.begin(), x0.end()));
    for (std::size_t i = 0; i < x0.size(); ++i) {
        double& xi = simplex[i + 1][i];
        // The move is relative, so 2.0 becomes 2.1 and -2.0 becomes -2.1. At zero it would vanish
        // and leave two equal vertices, hence the fixed offset there.
        xi = std::abs(xi) <= 1e-8 ? xi + 0.00025 : xi + 0.05 * xi;
    }
    return simplex;
}

namespace {

// The simplex loop; cap() is the iteration cap, observe(iterations, simplex) sees every
// ordered simplex.
template <class Cap, class Observe>
SimplexMinimum minimise(const CostFunction& cost, std::vector<std::vector<double>> points,
                        const NelderMeadSettings& s, const Cap& cap, const Observe& observe) {
    std::vector<Vertex> simplex;
    simplex.reserve(points.size());
    for (auto& x : points) {
        // The cost must be taken before the next line moves x away.
        const double f = cost(x);
        simplex.push_back({std::move(x), f});
    }
    auto order = [&] {
        // Stability keeps the older vertex ahead on a tie, so a new point displaces the best only
        // by being strictly better.
        std::stable_sort(simplex.begin(), simplex.end(), [](const Vertex& a, const Vertex& b) { return better(a.f, b.f); });
    };

    SimplexMinimum result;
    const std::size_t n = simplex.size() - 1;
    // Each `continue` below also runs order(), so replacing the last vertex in place is enough.
    for (order();; order()) {
        observe(result.iterations, simplex);
        if (value_spread(simplex) < s.sd_tolerance) {
            result.converged = true;
            break;
        }
        // Read afresh on each pass: a cap lowered by another thread takes effect here, after the
        // iteration in progress has finished.
        if (result.iterations >= cap()) break;
        ++result.iterations;

        std::vector<double> centroid(simplex[0].x.size(), 0.0);
        // The worst vertex, at index n, is left out of the centroid.
        for (std::size_t v = 0; v < n; ++v)
            for (std::size_t i = 0; i < centroid.size(); ++i) centroid[i] += simplex[v].x[i] / static_cast<double>(n);
        Vertex& worst = simplex[n];

        // The negative factor crosses to the far side of the centroid: with centroid 1, worst 3
        // and reflection 1, the point is 1 - (3 - 1) = -1. Expansion by 2 then gives 1 + 2 * (-1 -
        // 1) = -3.
        Vertex reflected{along(centroid, worst.x, -s.reflection), 0.0};
        reflected.f = cost(reflected.x);
        if (better(reflected.f, simplex[0].f)) {
            Vertex expanded{along(centroid, reflected.x, s.expansion), 0.0};
            expanded.f = cost(expanded.x);
            worst = better(expanded.f, reflected.f) ? std::move(expanded) : std::move(reflected);
            continue;
        }
        // Beating the second worst vertex means the new point will not be the worst again on the
        // next pass.
        if (better(reflected.f, simplex[n - 1].f)) {
            worst = std::move(reflected);
            continue;
        }
        // Contract towards the better of the reflected and the worst point.
        const bool outside = better(reflected.f, worst.f);
        Vertex contracted{along(centroid, outside ? reflected.x : worst.x, s.contraction), 0.0};
        contracted.f = cost(contracted.x);
        // An outside contraction is also taken when it ties with the reflected point; an inside
        // one must strictly beat the worst.
        if (outside ? !better(reflected.f, contracted.f) : better(contracted.f, worst.f)) {
            worst = std::move(contracted);
            continue;
        }
        for (std::size_t v = 1; v <= n; ++v) {
            simplex[v].x = along(simplex[0].x, simplex[v].x, s.shrink);
            simplex[v].f = cost(simplex[v].x);
        }
    }

    // NaN ranks last, so a NaN in front means no vertex has a value below infinity.
    if (!std::isnan(simplex[0].f)) {
        result.value = simplex[0].f;
        result.best = std::move(simplex[0].x);
    }
    return result;
}

}  // namespace

SimplexMinimum nelder_mead(const CostFunction& cost, std::vector<std::vector<double>> points,
                           const NelderMeadSettings& settings) {
    return minimise(
        cost, std::move(points), settings, [&] { return settings.max_iterations; },
        [](std::size_t, const std::vector<Vertex>&) {});
}

SimplexTrace nelder_mead_traced(const CostFunction& cost, std::vector<std::vector<double>> points,
                                const NelderMeadSettings& settings, const std::atomic<std::size_t>& cap) {
    SimplexTrace trace;
    auto record = [&](std::size_t iteration, const std::vector<Vertex>& simplex) {
        const Vertex& best = simplex[0];
        const bool found = !std::isnan(best.f);
        if (!trace.bests.empty()) {
            const SimplexTrace::Best& last = trace.bests.back();
            // The presence of a point is compared first because a NaN value would never equal
            // itself.
            if (last.x.has_value() == found && (!found || (last.value == best.f && *last.x == best.x))) return;
        }
        trace.bests.push_back({iteration, found ? std::optional(best.x) : std::nullopt, found ? best.f : 0.0});
    };
    const SimplexMinimum run = minimise(
        cost, std::move(points), settings, [&] { return cap.load(std::memory_order_relaxed); }, record);
    trace.iterations = run.iterations;
    if (run.converged) trace.converged_at = run.iterations;
    return trace;
}

SimplexMinimum SimplexTrace::at_cap(std::size_t cap) const {
    SimplexMinimum out;
    out.converged = converged_at.has_value() && *converged_at <= cap;
    // With changes recorded at iterations 0, 3 and 7, a cap of 5 makes the search below land on 7,
    // and the entry before it, 3, is the answer.
    out.iterations = out.converged ? *converged_at : std::min(cap, iterations);
    // The last change of the best vertex at or before that iteration.
    auto it = std::upper_bound(bests.begin(), bests.end(), out.iterations,
                               [](std::size_t k, const Best& b) { return k < b.iteration; });
    if (it == bests.begin()) return out;
    const Best& best = *std::prev(it);
    out.best = best.x;
    out.value = best.value;
    return out;
}

}  // namespace velkora::solvers
