/*
 * Differentiates the mean and covariance the filter starts from by solving, for the parameters
 * concerned, the linear equations that their stationary values satisfy. Both routines first ask
 * stationary_block for the range of states involved and leave their output alone when there is
 * none. The mean needs one LU factorisation shared by the parameters; the covariance goes through
 * the companion form when T_b and dT_b allow it, else through a general Lyapunov solve.
 * initial_cov_tangents allocates the zero matrices that the covariance routine writes its blocks
 * into.
 */
#include "score/initial_tangents.hpp"

#include <optional>

#include "statespace/system/arma_covariance.hpp"

namespace velkora::score {

namespace {

// Rows and columns [begin, begin + size) of the state: the stationary block.
struct Block {
    Eigen::Index begin = 0;
    Eigen::Index size = 0;

    // The range is half open: begin = 2 and size = 3 hold 2, 3 and 4. State indices are those of
    // the whole system, so callers subtract begin before they address a block matrix.
    [[nodiscard]] bool contains(std::size_t index) const {
        const auto i = static_cast<Eigen::Index>(index);
        return i >= begin && i < begin + size;
    }
};

// The block is set only when the result is true. It starts right after the diffuse states.
bool stationary_block(const KalmanInit& init, Block& block) {
    if (init.kind != 1 || init.k_stationary == 0) return false;
    block = {static_cast<Eigen::Index>(init.k_diffuse), static_cast<Eigen::Index>(init.k_stationary)};
    return true;
}

// The derivative of P_b through the covariances of the companion block: dT_b = d e_0' moves
// only the first column, so dT_b P_b T_b' = d s' with s = T_b P_b e_0, and
// d(R Q R')_b = a b' + b a'. Solutions of X = T X T' + u v' + v u' are C(u, v) + C(u, v)'.
// False when some dT_b entry lies outside the first column.
bool companion_cov_derivative(const CompanionCovariance& companion, const Block& b, const Eigen::MatrixXd& T_b,
                              const Eigen::MatrixXd& P_b, const SystemDerivatives& derivatives, std::size_t i,
                              Eigen::MatrixXd& out) {
    Eigen::VectorXd d = Eigen::VectorXd::Zero(b.size);
    for (const SparseEntry& e : derivatives.d_transition[i]) {
        // An entry with its row or column outside the block does not enter the equation for P_b.
        if (!b.contains(e.row) || !b.contains(e.col)) continue;
        // Leaves before out is written; the caller then turns to the general solver.
        if (static_cast<Eigen::Index>(e.col) != b.begin) return false;
        d(static_cast<Eigen::Index>(e.row) - b.begin) += e.value;
    }
    out.setZero(b.size, b.size);
    // T_b * P_b.col(0) is s. P_b is symmetric, so its first column also serves as the first row
    // that d e_0' picks out.
    if (!d.isZero(0.0)) out += companion.cross(d, T_b * P_b.col(0));
    if (const auto& drqr = derivatives.drqr[i])
        out += companion.cross(drqr->a.segment(b.begin, b.size), drqr->b.segment(b.begin, b.size));
    // One transpose completes both cross terms at once. The eval() is needed because out is read
    // and written in the same statement.
    out += out.transpose().eval();
    return true;
}

}  // namespace

void add_initial_state_derivatives(const StateSpace& ss, const KalmanInit& init,
                                   const SystemDerivatives& derivatives, std::vector<Eigen::VectorXd>& da) {
    Block b;
    if (!stationary_block(init, b)) return;
    const Eigen::MatrixXd I_minus_T =
        Eigen::MatrixXd::Identity(b.size, b.size) - ss.transition.block(b.begin, b.begin, b.size, b.size);
    const Eigen::VectorXd a0 = init.initial_state.segment(b.begin, b.size);
    // Factored at the first non-zero right-hand side and reused, since I - T_b is the same for the
    // remaining parameters; with none, no factorisation is done.
    std::optional<Eigen::PartialPivLU<Eigen::MatrixXd>> lu;
    Eigen::VectorXd rhs(b.size);
    for (std::size_t i = 0; i < derivatives.n_params; ++i) {
        rhs.setZero();
        const std::vector<double>& dc = derivatives.d_state_intercept[i];
        // The first k values of the time-major derivative are those of t = 0, and begin skips to
        // the block.
        if (!dc.empty()) rhs += Eigen::Map<const Eigen::VectorXd>(dc.data() + b.begin, b.size);
        for (const SparseEntry& e : derivatives.d_transition[i])
            if (b.contains(e.row) && b.contains(e.col))
                rhs(static_cast<Eigen::Index>(e.row) - b.begin) += e.value * a0(static_cast<Eigen::Index>(e.col) - b.begin);
        // For a single state with T = 0.5 and c = 1, a0 is 2. A parameter with dT = 1 and dc = 0
        // has right-hand side 2 and derivative 2 / 0.5 = 4, which equals c / (1 - T)^2.
        if (rhs.isZero(0.0)) continue;
        if (!lu) lu.emplace(I_minus_T);
        da[i].segment(b.begin, b.size) += lu->solve(rhs);
    }
}

void add_initial_cov_derivatives(const StateSpace& ss, const KalmanInit& init,
                                 const SystemDerivatives& derivatives, std::vector<Eigen::MatrixXd>& dP) {
    Block b;
    if (!stationary_block(init, b)) return;
    const Eigen::MatrixXd T_b = ss.transition.block(b.begin, b.begin, b.size, b.size);
    const Eigen::MatrixXd P_b = init.initial_cov.block(b.begin, b.begin, b.size, b.size);
    const auto companion = CompanionCovariance::of(T_b);
    Eigen::MatrixXd B(b.size, b.size);
    Eigen::MatrixXd X(b.size, b.size);
    for (std::size_t i = 0; i < derivatives.n_params; ++i) {
        // Must come first: dP[i] may be empty for such a parameter, and taking a block of it would
        // be invalid.
        if (!derivatives.moves_covariance(i)) continue;
        if (companion && companion_cov_derivative(*companion, b, T_b, P_b, derivatives, i, X)) {
            dP[i].block(b.begin, b.begin, b.size, b.size) = X;
            continue;
        }
        // Row r - b of dT_b P_b T_b' is value * (T_b P_b[c - b, :]')'.
        bool enters = false;
        // X is shared between parameters, so terms of the previous one have to be cleared before
        // the sums below.
        X.setZero();
        for (const SparseEntry& e : derivatives.d_transition[i]) {
            if (!b.contains(e.row) || !b.contains(e.col)) continue;
            const auto r = static_cast<Eigen::Index>(e.row) - b.begin;
            const auto c = static_cast<Eigen::Index>(e.col) - b.begin;
            X.row(r) += e.value * (T_b * P_b.row(c).transpose()).transpose();
            enters = true;
        }
        if (enters) {
            // The transpose supplies T_b P_b dT_b'. For a single state with T = 0.5, Q = 3 and P =
            // 4, dT = 1 gives X = 2 and B = 4, hence dP = 4 / (1 - 0.25) = 5.33.
            B = X + X.transpose();
        } else {
            B.setZero();
        }
        if (derivatives.drqr[i]) {
            B += derivatives.drqr[i]->dense().block(b.begin, b.begin, b.size, b.size);
            enters = true;
        }
        // With no term inside the block the right-hand side is zero and so is the solution, which
        // saves the solve.
        if (!enters) continue;
        if (auto solved = solve_lyapunov_general(T_b, B)) dP[i].block(b.begin, b.begin, b.size, b.size) = *solved;
    }
}

std::vector<Eigen::MatrixXd> initial_cov_tangents(const StateSpace& ss, const KalmanInit& init,
                                                  const SystemDerivatives& derivatives) {
    const auto k = static_cast<Eigen::Index>(ss.k_states);
    std::vector<Eigen::MatrixXd> dP(derivatives.n_params);
    // Done before the call below, which assigns into blocks and does not resize.
    for (std::size_t i = 0; i < derivatives.n_params; ++i)
        if (derivatives.moves_covariance(i)) dP[i] = Eigen::MatrixXd::Zero(k, k);
    add_initial_cov_derivatives(ss, init, derivatives, dP);
    return dP;
}

}  // namespace velkora::score
