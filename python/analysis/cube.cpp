/*
 * Binds the cube records and the closed-form cube functions: CubeOwner, CubeInfo, CubeDecision,
 * the match equity lookup, cubeless and cubeful conversions, live cash points, the cube efficiency
 * estimate and the 1-ply cube decision. Each owner argument that goes into a record or formula
 * passes through checked_owner first. Functions that take the match state as separate arguments
 * assemble it with formula_cube_info, so cl2cf and cube_decision_1ply build the same record from
 * the same inputs. Of these, only cube_decision_1ply also checks the cube value and score before
 * building the record.
 */
#include "python/analysis/cube.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/board.h"
#include "cube/cube_theory.h"
#include "cube/match_equity.h"

#include "python/conventions.h"

namespace ravek::bindings {
namespace {

// The state the formula functions build from separate arguments: the match
// state and Jacoby flag as given, no beaver, no cube cap, no life override
// (the life comes as its own argument).
CubeInfo formula_cube_info(int32_t cube_value, CubeOwner owner, int32_t away1, int32_t away2,
                           bool is_crawford, bool jacoby) {
    // Each field is assigned explicitly rather than left to CubeInfo's defaults, so the formulas
    // see exactly the state given by the arguments.
    CubeInfo info;
    info.cube_value = cube_value;
    info.owner = checked_owner(owner);
    info.away1 = away1;
    info.away2 = away2;
    info.is_crawford = is_crawford;
    info.cube_x_override = -1.0f;
    info.jacoby = jacoby;
    info.beaver = false;
    info.max_cube_value = 0;
    return info;
}

}  // namespace

void register_cube_owner(py::module_& m) {
    // The three owners are exposed by name; values coming back from Python are still passed
    // through checked_owner wherever they are used.
    py::enum_<CubeOwner>(m, "CubeOwner")
        .value("CENTERED", CubeOwner::CENTERED)
        .value("PLAYER", CubeOwner::PLAYER)
        .value("OPPONENT", CubeOwner::OPPONENT);
}

void register_cube_formulas(py::module_& m) {
    // The two-argument constructor sets only cube value and owner, so the score fields keep
    // CubeInfo's defaults. The owner property checks on every assignment, while cube_value is
    // plain read-write and is not checked here.
    py::class_<CubeInfo>(m, "CubeInfo")
        .def(py::init<>())
        .def(py::init([](int32_t cube_value, CubeOwner owner) {
                 CubeInfo info;
                 info.cube_value = cube_value;
                 info.owner = checked_owner(owner);
                 return info;
             }),
             py::arg("cube_value") = 1, py::arg("owner") = CubeOwner::CENTERED)
        .def_readwrite("cube_value", &CubeInfo::cube_value)
        .def_property(
            "owner", [](const CubeInfo& info) { return info.owner; },
            [](CubeInfo& info, CubeOwner owner) { info.owner = checked_owner(owner); });

    // CubeDecision is read-only from Python: its objects come back from the decision functions and
    // are only inspected.
    py::class_<CubeDecision>(m, "CubeDecision")
        .def_readonly("equity_nd", &CubeDecision::equity_nd)
        .def_readonly("equity_dt", &CubeDecision::equity_dt)
        .def_readonly("equity_dp", &CubeDecision::equity_dp)
        .def_readonly("should_double", &CubeDecision::should_double)
        .def_readonly("should_take", &CubeDecision::should_take)
        .def_readonly("optimal_equity", &CubeDecision::optimal_equity);

    m.def(
        "cubeless_equity", [](const Probs& probs) { return cubeless_equity(probs); },
        py::arg("probs"), "Compute cubeless equity from 5 probabilities");
    // get_met is bound directly because it takes no owner and needs no conversion.
    m.def("get_met", &get_met, py::arg("away1"), py::arg("away2"), py::arg("is_crawford") = false,
          "MET lookup: MWC for player needing away1 points vs opponent needing away2.");
    m.def(
        "can_double_match",
        [](int32_t away1, int32_t away2, int32_t cube_value, CubeOwner owner, bool is_crawford) {
            // An invalid owner raises here, before the legality test runs.
            return can_double_match(away1, away2, cube_value, checked_owner(owner), is_crawford);
        },
        py::arg("away1"), py::arg("away2"),
          py::arg("cube_value"), py::arg("owner"), py::arg("is_crawford"),
          "Can the player on roll legally double in match play?");
    // cubeless_mwc, eq2mwc and mwc2eq share one argument tail: a score, a cube value defaulting to
    // 1 and a Crawford flag defaulting to false.
    m.def("cubeless_mwc", &cubeless_mwc, py::arg("probs"), py::arg("away1"), py::arg("away2"),
          py::arg("cube_value") = 1, py::arg("is_crawford") = false,
          "Cubeless MWC from NN probs and match state.");
    m.def("eq2mwc", &eq2mwc, py::arg("equity"), py::arg("away1"), py::arg("away2"),
          py::arg("cube_value") = 1, py::arg("is_crawford") = false,
          "Convert cubeless equity to MWC.");
    m.def("mwc2eq", &mwc2eq, py::arg("mwc"), py::arg("away1"), py::arg("away2"),
          py::arg("cube_value") = 1, py::arg("is_crawford") = false,
          "Convert MWC to cubeless equity.");
    m.def(
        "cl2cf_money",
        [](const Probs& probs, CubeOwner owner, float cube_x, bool jacoby_active) {
            // This money-game form takes no score. jacoby_active defaults to false here, while
            // cl2cf below defaults jacoby to true.
            return cl2cf_money(probs, checked_owner(owner), cube_x, jacoby_active);
        },
        py::arg("probs"), py::arg("owner"), py::arg("cube_x"),
          py::arg("jacoby_active") = false,
          "Cubeless-to-cubeful conversion (Janowski, money game). Returns cubeful equity "
          "normalized to cube=1.");
    m.def(
        "cl2cf",
        [](const Probs& probs, int32_t cube_value, CubeOwner owner, float cube_x, int32_t away1,
           int32_t away2, bool is_crawford, bool jacoby) {
            // With away1 and away2 left at their default of 0, the record carries a 0-away score,
            // which the docstring calls the money case.
            const CubeInfo info =
                formula_cube_info(cube_value, owner, away1, away2, is_crawford, jacoby);
            return cl2cf(probs, info, cube_x);
        },
        py::arg("probs"), py::arg("cube_value"), py::arg("owner"), py::arg("cube_x"),
        py::arg("away1") = 0, py::arg("away2") = 0, py::arg("is_crawford") = false,
        py::arg("jacoby") = true,
        "Cubeless-to-cubeful conversion (money or match). Returns cubeful equity.");
    m.def(
        "match_live_cash_points",
        [](int32_t away1, int32_t away2, int32_t cube_value, bool is_crawford, float rG0,
           float rBG0, float rG1, float rBG1) {
            const CashPoints cp =
                match_live_cash_points(away1, away2, cube_value, is_crawford, rG0, rBG0, rG1, rBG1);
            // The pair converts to a Python tuple, in the order (player_cp, opp_cp).
            return std::make_pair(cp.player_cp, cp.opp_cp);
        },
        py::arg("away1"), py::arg("away2"), py::arg("cube_value"), py::arg("is_crawford") = false,
        py::arg("rG0") = 0.0f, py::arg("rBG0") = 0.0f, py::arg("rG1") = 0.0f,
        py::arg("rBG1") = 0.0f,
        "Live-cube cash points for match play (recursive GetPoints). Returns (player_cp, opp_cp) "
        "in each player's P(win) space.");
}

void register_cube_efficiency(py::module_& m) {
    m.def(
        "cube_efficiency",
        [](const std::vector<float>& probs, bool is_race, int32_t player_pips,
           int32_t opponent_pips) {
            // Any length is accepted: the estimate does not read the probabilities.
            Probs p{};
            // For example, a list of 3 floats fills the first three slots and leaves the rest at
            // 0, and a longer list is cut to p.size().
            std::copy_n(probs.begin(), std::min(probs.size(), p.size()), p.begin());
            return cube_efficiency(p, is_race, player_pips, opponent_pips);
        },
        py::arg("probs"), py::arg("is_race"), py::arg("player_pips"), py::arg("opponent_pips"),
        "Cube life index (Janowski x). Current impl: 0.68 for contact, clamp(0.55 + "
        "0.00125*avg_pips, 0.6, 0.7) for race; probs reserved for a future ML-based formula.");
}

void register_cube_decision_1ply(py::module_& m) {
    m.def(
        "cube_decision_1ply",
        [](const Probs& probs, int32_t cube_value, CubeOwner owner, float cube_x, int32_t away1,
           int32_t away2, bool is_crawford, bool jacoby) {
            // The cube value and score are checked first; the owner is checked inside
            // formula_cube_info, so a bad argument raises before the formula runs.
            checked_cube_value(cube_value);
            check_match_score(away1, away2);
            const CubeInfo info =
                formula_cube_info(cube_value, owner, away1, away2, is_crawford, jacoby);
            return cube_decision_1ply(probs, info, cube_x);
        },
        py::arg("probs"), py::arg("cube_value") = 1, py::arg("owner") = CubeOwner::CENTERED,
        py::arg("cube_x") = 0.68f, py::arg("away1") = 0, py::arg("away2") = 0,
        py::arg("is_crawford") = false, py::arg("jacoby") = true,
        "Compute 1-ply cube decision from cubeless pre-roll probs (Janowski).\n"
        "Returns CubeDecision with equity_nd, equity_dt, equity_dp, should_double, should_take, "
        "optimal_equity.");
}

}  // namespace ravek::bindings
