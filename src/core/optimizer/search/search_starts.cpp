#include "optimizer/search/search_starts.hpp"

#include <algorithm>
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

void add_unless_repeated(std::vector<SearchStart>& starts, std::span<const double> warm, SearchStart start) {
    const auto same_point = [&](std::span<const double> other) { return std::ranges::equal(other, start.point); };
    if (start.walk == Walk::InSearchSpace && same_point(warm)) return;
    for (const SearchStart& earlier : starts)
        if (earlier.walk == start.walk && same_point(earlier.point)) return;
    starts.push_back(std::move(start));
}

}  // namespace

std::vector<SearchStart> other_starts(const SolverObjective& in_space, std::span<const double> warm,
                                      std::span<const double> warm_model, std::span<const double> plain,
                                      const SarimaxConfig& config) {
    const ArmaBlocks blocks = arma_blocks(config);
    std::vector<SearchStart> starts;
    if (blocks.end == blocks.begin) return starts;
    const auto negate = [](double x) { return -x; };
    if (!warm_model.empty())
        add_unless_repeated(starts, warm,
                            {"warm start in model coordinates", {warm_model.begin(), warm_model.end()}, Walk::InModel, false});
    if (!config.concentrate_scale)
        add_unless_repeated(starts, warm, {"plain start in sigma", {plain.begin(), plain.end()}, Walk::InSigma, false});
    add_unless_repeated(starts, warm,
                        {"start without ARMA terms", with_arma(warm, blocks.begin, blocks.end, [](double) { return 0.0; })});
    add_unless_repeated(starts, warm, {"sign-flipped start", with_arma(warm, blocks.begin, blocks.end, negate)});
    if (blocks.seasonal > blocks.begin && blocks.end > blocks.seasonal)
        add_unless_repeated(starts, warm,
                            {"seasonal sign-flipped start", with_arma(warm, blocks.seasonal, blocks.end, negate)});
    add_unless_repeated(starts, warm,
                        {"shrunk start", with_arma(warm, blocks.begin, blocks.end, [](double x) { return 0.5 * x; })});
    if (config.order.p > 0) {
        const auto near_unit_root = [](double) { return kNearUnitRoot; };
        add_unless_repeated(starts, warm,
                            {"start near a unit root", with_arma(warm, blocks.begin, blocks.begin + 1, near_unit_root)});
    }
    for (SearchStart& start : random_starts(in_space, warm, blocks)) add_unless_repeated(starts, warm, std::move(start));
    return starts;
}

}  // namespace velkora::optimizer
