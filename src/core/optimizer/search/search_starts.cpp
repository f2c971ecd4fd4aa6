#include "optimizer/search/search_starts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "optimizer/search/multistart/random_starts.hpp"

namespace velkora::optimizer {

namespace {

constexpr std::uint64_t kPartialAutocorrelationSeed = 0x5DEECE66DULL;
// Random starts drawn, and those of them searched after the screen.
constexpr std::size_t kRandomDrawn = 12;
constexpr std::size_t kRandomSearched = 3;
// Random partial autocorrelations stay this far inside the unit interval.
constexpr double kLargestPartialAutocorrelation = 0.9;
// The first AR coordinate at a partial autocorrelation of 0.99: a series that trends or
// wanders has its maximum near the unit root, far from where the warm start looks.
const double kNearUnitRoot = 0.99 / std::sqrt(1.0 - 0.99 * 0.99);
// A start replaces the warm start as the first one searched only when its log-likelihood is
// higher by this much: a two-stage estimate from a short series can lie far from every
// maximum, below the start without ARMA terms.
constexpr double kClearlyHigherLikelihood = 2.0;

struct ArmaBlocks {
    std::size_t begin = 0;     // first AR coordinate
    std::size_t seasonal = 0;  // first seasonal coordinate
    std::size_t end = 0;       // one past the last seasonal MA coordinate
};

ArmaBlocks arma_blocks(const SarimaxConfig& config) {
    const SarimaxOrder& o = config.order;
    const std::size_t begin = trend_param_count(config.trend) + config.n_exog;
    return {begin, begin + o.p + o.q, begin + o.p + o.q + o.P + o.Q};
}

// `warm` with f applied to the ARMA coordinates in [from, to).
template <class F>
std::vector<double> with_arma(std::span<const double> warm, std::size_t from, std::size_t to, F f) {
    std::vector<double> start(warm.begin(), warm.end());
    for (std::size_t j = from; j < to; ++j) start[j] = f(start[j]);
    return start;
}

// Unconstrained coordinate of a partial autocorrelation r drawn uniformly inside the bound.
double random_coordinate(multistart::Lcg& stream) {
    const double r = kLargestPartialAutocorrelation * (2.0 * stream.next_half_open() - 1.0);
    return r / std::sqrt(1.0 - r * r);
}

std::vector<SearchStart> random_starts(const SolverObjective& in_space, std::span<const double> warm,
                                       const ArmaBlocks& blocks) {
    multistart::Lcg stream(kPartialAutocorrelationSeed);
    std::vector<SearchStart> drawn;
    std::vector<double> cost;
    for (std::size_t k = 0; k < kRandomDrawn; ++k) {
        auto point = with_arma(warm, blocks.begin, blocks.end, [&](double) { return random_coordinate(stream); });
        cost.push_back(in_space.cost(point));
        drawn.push_back({"random start " + std::to_string(k + 1), std::move(point)});
    }
    std::vector<std::size_t> order(drawn.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost[a] < cost[b]; });
    std::vector<SearchStart> kept;
    for (std::size_t i = 0; i < std::min(kRandomSearched, order.size()); ++i) kept.push_back(std::move(drawn[order[i]]));
    return kept;
}

// `searched` holds the points (search coordinates) a local search has already started from.
void add_unless_repeated(std::vector<SearchStart>& starts, std::span<const std::span<const double>> searched,
                         SearchStart start) {
    const auto same_point = [&](std::span<const double> other) { return std::ranges::equal(other, start.point); };
    if (start.walk == Walk::InSearchSpace && std::ranges::any_of(searched, same_point)) return;
    for (const SearchStart& earlier : starts)
        if (earlier.walk == start.walk && same_point(earlier.point)) return;
    starts.push_back(std::move(start));
}

SearchStart without_arma_terms(std::span<const double> warm, const ArmaBlocks& blocks) {
    return {"start without ARMA terms", with_arma(warm, blocks.begin, blocks.end, [](double) { return 0.0; })};
}

}  // namespace

SearchStart first_start(const SolverObjective& in_space, std::span<const double> warm, const SarimaxConfig& config) {
    SearchStart chosen{std::string(kWarmStartName), {warm.begin(), warm.end()}};
    // The two-stage estimate goes astray through its estimated innovations: a pure
    // autoregression's start is a least-squares fit of the series itself.
    const SarimaxOrder& o = config.order;
    if (o.q + o.Q == 0) return chosen;
    const ArmaBlocks blocks = arma_blocks(config);
    SearchStart simpler = without_arma_terms(warm, blocks);
    if (!std::ranges::equal(simpler.point, warm) &&
        in_space.cost(simpler.point) < in_space.cost(warm) - kClearlyHigherLikelihood)
        return simpler;
    return chosen;
}

std::vector<SearchStart> other_starts(const SolverObjective& in_space, std::span<const double> warm,
                                      std::span<const double> warm_model, std::span<const double> plain,
                                      const SearchStart& first, const SarimaxConfig& config) {
    const ArmaBlocks blocks = arma_blocks(config);
    std::vector<SearchStart> starts;
    if (blocks.end == blocks.begin) return starts;
    if (!std::ranges::equal(first.point, warm))
        starts.push_back({std::string(kWarmStartName), {warm.begin(), warm.end()}});
    const std::array<std::span<const double>, 2> searched{warm, first.point};
    const auto negate = [](double x) { return -x; };
    if (!warm_model.empty())
        add_unless_repeated(starts, searched,
                            {"warm start in model coordinates", {warm_model.begin(), warm_model.end()}, Walk::InModel, false});
    if (!config.concentrate_scale)
        add_unless_repeated(starts, searched, {"plain start in sigma", {plain.begin(), plain.end()}, Walk::InSigma, false});
    add_unless_repeated(starts, searched, without_arma_terms(warm, blocks));
    add_unless_repeated(starts, searched, {"sign-flipped start", with_arma(warm, blocks.begin, blocks.end, negate)});
    if (blocks.seasonal > blocks.begin && blocks.end > blocks.seasonal)
        add_unless_repeated(starts, searched,
                            {"seasonal sign-flipped start", with_arma(warm, blocks.seasonal, blocks.end, negate)});
    add_unless_repeated(starts, searched,
                        {"shrunk start", with_arma(warm, blocks.begin, blocks.end, [](double x) { return 0.5 * x; })});
    if (config.order.p > 0) {
        const auto near_unit_root = [](double) { return kNearUnitRoot; };
        add_unless_repeated(starts, searched,
                            {"start near a unit root", with_arma(warm, blocks.begin, blocks.begin + 1, near_unit_root)});
    }
    for (SearchStart& start : random_starts(in_space, warm, blocks)) add_unless_repeated(starts, searched, std::move(start));
    return starts;
}

}  // namespace velkora::optimizer
