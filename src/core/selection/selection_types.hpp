#pragma once
// What a selection is asked for and what it answers.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/types.hpp"
#include "optimizer/fit/fit_result.hpp"

namespace velkora::selection {

enum class Criterion { Aicc, Aic, Bic };

struct SelectionOptions {
    std::size_t season_length = 1;
    std::optional<std::size_t> d;  // fixed by the caller, else chosen by the tests
    std::optional<std::size_t> D;
    std::size_t max_d = 2;
    std::size_t max_D = 1;
    std::size_t max_p = 5;
    std::size_t max_q = 5;
    std::size_t max_P = 2;
    std::size_t max_Q = 2;
    std::size_t max_order = 5;  // p + q + P + Q, exhaustive search only
    std::size_t max_models = 100;
    Criterion criterion = Criterion::Aicc;
    // The best screened candidates refitted by maximum likelihood: at most `finalists`,
    // and only those within `finalist_window` of the best screened criterion value.
    std::size_t finalists = 3;
    double finalist_window = 2.0;
    bool stepwise = true;
    bool allow_constant = true;
    double seasonal_threshold = 0.64;
};

// One step of the repeated KPSS test: the series differenced `d` times.
struct KpssStep {
    std::size_t d = 0;
    double statistic = 0.0;
    std::size_t lags = 0;
    bool stationary = false;
};

struct SelectionTests {
    std::vector<KpssStep> kpss;
    std::size_t d = 0;
    std::string d_reason;  // "kpss", "fixed", "constant"
    std::optional<double> seasonal_strength;
    std::size_t D = 0;
    std::string D_reason;  // "seasonal strength", "fixed", "non-seasonal", "too short"
};

// The orders and constant of one candidate; d, D and s are the selection's.
struct Spec {
    std::size_t p = 0;
    std::size_t q = 0;
    std::size_t P = 0;
    std::size_t Q = 0;
    bool constant = false;
    friend bool operator==(const Spec&, const Spec&) = default;
};

struct CandidateRecord {
    SarimaxOrder order;
    Trend trend = Trend::TrendNone;
    double ic = 0.0;                   // NaN when not usable
    std::vector<double> params;        // estimate of the screening fit (empty on failure)
    std::optional<std::string> error;  // why the candidate cannot be chosen
};

struct SelectionResult {
    optimizer::FitResult fit;  // the chosen model, fitted with the default flags
    SarimaxOrder order;
    Trend trend = Trend::TrendNone;
    Criterion criterion = Criterion::Aicc;
    double ic = 0.0;
    SelectionTests tests;
    std::vector<CandidateRecord> candidates;
    std::optional<std::string> reason;  // set when a fallback model was given
};

[[nodiscard]] const char* criterion_name(Criterion criterion);

}  // namespace velkora::selection
