"""Performance-rating scoring: ratings against the strategy's own choices made
here from its evaluations, the counting rules (skipped, outside, duplicates,
per plan), results independent of threads, the N-ply filter stage, and every
argument error raised before any weights are read."""
import re

import numpy as np
import pytest

import ravek_core as rc
from conftest import START, board_from, played_positions, write_net

PLANS = ["purerace", "racing", "attacking", "priming", "anchoring"]
KEYS = ["overall_pr", "total_decisions", "total_error", "n_outside", "n_skipped", "per_plan_pr", "per_plan_n",
        "per_plan_n_with_error"]
HIDDEN = (6, 6, 6, 6, 6)


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    d = tmp_path_factory.mktemp("pr")
    return [write_net(d / f"plan{p}.w", 6, 196 if p == 0 else 244, 900 + p) for p in range(5)]


def decisions(n, seed):
    """Decisions from seeded play: every legal move a candidate, unflipped, with
    a random rollout equity each."""
    rng = np.random.default_rng(seed)
    out = []
    for b in played_positions(n, seed):
        d1, d2 = int(rng.integers(1, 7)), int(rng.integers(1, 7))
        cands = rc.possible_moves(b, d1, d2)
        out.append({"board": b, "dice": [d1, d2], "candidates": cands,
                    "rollout_equities": [float(x) for x in rng.uniform(-1, 1, len(cands))]})
    return out


def expected(decs, choose):
    """The result dict by the rating's definition, from each decision's chosen
    post-move board."""
    err, n, with_err = [0.0] * 5, [0] * 5, [0] * 5
    outside = skipped = 0
    for d in decs:
        cands, eqs = d["candidates"], d["rollout_equities"]
        if len(cands) < 2:
            skipped += 1
            continue
        chosen = choose(d)
        if chosen in cands:
            value = eqs[cands.index(chosen)]
        else:
            value, outside = min(eqs[:len(cands)]), outside + 1
        e = max(eqs[:len(cands)]) - value
        plan = PLANS.index(rc.classify_game_plan(d["board"]))
        err[plan] += e
        n[plan] += 1
        with_err[plan] += e > 0
    total = sum(n)
    return {
        "overall_pr": sum(err) / total * 500 if total else 0.0, "total_decisions": total, "total_error": sum(err),
        "n_outside": outside, "n_skipped": skipped,
        "per_plan_pr": {k: err[i] / n[i] * 500 if n[i] else 0.0 for i, k in enumerate(PLANS)},
        "per_plan_n": dict(zip(PLANS, n)), "per_plan_n_with_error": dict(zip(PLANS, with_err)),
    }


def assert_result(got, want):
    assert list(got) == KEYS
    for k in ("per_plan_pr", "per_plan_n", "per_plan_n_with_error"):
        assert list(got[k]) == PLANS
    for k in KEYS:
        assert got[k] == pytest.approx(want[k], abs=1e-9), k
    assert [type(got[k]) for k in KEYS[:5]] == [float, int, float, int, int]


def first_best(strategy):
    """The 1-ply choice: the first move of highest equity by the strategy's
    evaluation from the pre-move board."""
    def choose(d):
        moves = rc.possible_moves(d["board"], *d["dice"][:2])
        eqs = [rc.NeuralNetwork.compute_equity(strategy.evaluate_board(m, d["board"])["probs"]) for m in moves]
        return moves[eqs.index(max(eqs))]
    return choose


def test_one_ply_ratings_follow_the_strategys_choices(paths):
    decs = decisions(150, 1)
    gp = rc.GamePlanStrategy(*paths, *HIDDEN)
    got = rc.score_benchmark_pr_1ply(decs, *paths, *HIDDEN)
    want = expected(decs, first_best(gp))
    assert want["total_decisions"] > 100 and want["total_error"] > 0
    assert_result(got, want)
    assert got["overall_pr"] == got["total_error"] / got["total_decisions"] * 500


def test_counting_rules(paths):
    gp = rc.GamePlanStrategy(*paths, *HIDDEN)
    choose = first_best(gp)
    base = decisions(40, 2)
    d = next(x for x in base if len(x["candidates"]) >= 4)
    chosen = choose(d)
    others = [c for c in d["candidates"] if c != chosen]
    closed = board_from({24: 1}, {p: 2 for p in range(19, 25)}, player_bar=1)
    cases = [
        # (decision, total_decisions, n_outside, n_skipped, total_error)
        (dict(d, candidates=[], rollout_equities=[]), 0, 0, 1, 0.0),
        (dict(d, candidates=[chosen], rollout_equities=[0.3]), 0, 0, 1, 0.0),
        (dict(d, candidates=[chosen, others[0]], rollout_equities=[0.3, 0.1]), 1, 0, 0, 0.0),
        (dict(d, candidates=[others[0], chosen], rollout_equities=[0.3, 0.1]), 1, 0, 0, 0.2),
        (dict(d, candidates=others[:3], rollout_equities=[0.5, 0.2, -0.25]), 1, 1, 0, 0.75),
        (dict(d, candidates=[rc.flip_board(c) for c in d["candidates"]]), 1, 1, 0, None),
        (dict(d, candidates=[others[0], chosen, chosen], rollout_equities=[0.4, 0.1, 0.4]), 1, 0, 0, 0.3),
        (dict(d, candidates=[others[0], chosen], rollout_equities=[0.3, 0.1, 9.0]), 1, 0, 0, 0.2),
        # No legal move: the unchanged board is the only move, and is looked up.
        ({"board": closed, "dice": [6, 6, 1], "candidates": [START, closed], "rollout_equities": [0.0, -0.1]},
         1, 0, 0, 0.1),
    ]
    for dec, total, outside, skipped, error in cases:
        got = rc.score_benchmark_pr_1ply([dec], *paths, *HIDDEN)
        assert_result(got, expected([dec], choose))
        assert (got["total_decisions"], got["n_outside"], got["n_skipped"]) == (total, outside, skipped)
        if error is not None:
            assert got["total_error"] == pytest.approx(error)
        assert sum(got["per_plan_n_with_error"].values()) == (error is None or error > 0) * total


def test_an_empty_list(paths):
    got = rc.score_benchmark_pr_1ply([], *paths, *HIDDEN)
    assert got == {"overall_pr": 0.0, "total_decisions": 0, "total_error": 0.0, "n_outside": 0, "n_skipped": 0,
                   "per_plan_pr": dict.fromkeys(PLANS, 0.0), "per_plan_n": dict.fromkeys(PLANS, 0),
                   "per_plan_n_with_error": dict.fromkeys(PLANS, 0)}
    assert list(got) == KEYS


def test_results_do_not_depend_on_threads(paths):
    decs = decisions(300, 3)
    for n in (127, 128, 300):
        results = [rc.score_benchmark_pr_1ply(decs[:n], *paths, *HIDDEN, n_threads=t) for t in (1, 2, 3, 0)]
        for r in results[1:]:
            assert_result(r, results[0])
    nply = [rc.score_benchmark_pr_nply(decs[:130], *paths, *HIDDEN, n_plies=2, n_threads=t) for t in (1, 2)]
    assert_result(nply[1], nply[0])


def test_nply_choices(paths):
    decs = decisions(60, 4)
    gp = rc.GamePlanStrategy(*paths, *HIDDEN)
    # At one ply with a filter that keeps every move, the N-ply choice is the
    # best by the base's evaluation.
    wide = rc.score_benchmark_pr_nply(decs, *paths, *HIDDEN, n_plies=1, filter_max_moves=1000,
                                      filter_threshold=1000.0)
    assert_result(wide, expected(decs, first_best(gp)))
    # Keeping only the filter's best move makes the depth irrelevant; a filter
    # that would keep nothing keeps that move too.
    best_only = rc.score_benchmark_pr_nply(decs, *paths, *HIDDEN, n_plies=1, filter_max_moves=1)
    for kw in [dict(n_plies=2, filter_max_moves=1), dict(n_plies=2, filter_max_moves=0),
               dict(n_plies=2, filter_max_moves=-4), dict(n_plies=2, filter_threshold=-1.0)]:
        assert_result(rc.score_benchmark_pr_nply(decs, *paths, *HIDDEN, **kw), best_only)


GOOD = {"board": START, "dice": [3, 1], "candidates": rc.possible_moves(START, 3, 1)[:2],
        "rollout_equities": [0.1, 0.0]}


@pytest.mark.parametrize("decs,error,match", [
    (tuple([GOOD]), TypeError, None),
    ([GOOD, 5], TypeError, re.escape("'int' object is not iterable (decisions[1]: expected a dict {board, dice,"
                                     " candidates, rollout_equities})")),
    ([{"board": START, "dice": [3, 1], "candidates": []}], KeyError, "^'rollout_equities'$"),
    ([dict(GOOD, board=START[:25])], RuntimeError,
     "^" + re.escape("Board must have exactly 26 elements (decisions[0]['board'])") + "$"),
    ([GOOD, dict(GOOD, candidates=[START, START + [0]])], RuntimeError,
     "^" + re.escape("Board must have exactly 26 elements (decisions[1]['candidates'][1])") + "$"),
    ([dict(GOOD, candidates=[START, [0] * 20 + [-16] + [0] * 5])], ValueError,
     "^" + re.escape("Board holds 16 checkers of the opponent; a side has at most 15 "
                     "(decisions[0]['candidates'][1])") + "$"),
    ([dict(GOOD, dice=["a", 1])], RuntimeError, "^" + re.escape(
        "Unable to cast Python instance of type <class 'list'> (decisions[0]['dice']: expected a sequence of two"
        " ints)") + "$"),
    ([dict(GOOD, rollout_equities=["x", 0.0])], RuntimeError, "^Unable to cast Python instance of type"),
    ([dict(GOOD, candidates=[START, 5])], RuntimeError, "^" + re.escape(
        "Unable to cast Python instance of type <class 'list'> (decisions[0]['candidates']: expected a list of"
        " boards, each a sequence of 26 ints)") + "$"),
    ([dict(GOOD, dice=[3])], ValueError, "^" + re.escape("dice must hold two values, got 1 (decisions[0])") + "$"),
    ([dict(GOOD, dice=[])], ValueError, "dice"),
    ([GOOD, dict(GOOD, dice=[0, 3])], ValueError,
     "^" + re.escape("die1 and die2 must be between 1 and 6 (decisions[1])") + "$"),
    ([dict(GOOD, dice=[3, 7])], ValueError, "between 1 and 6"),
    ([dict(GOOD, rollout_equities=[0.1])], ValueError, "ranked_errors"),
])
def test_argument_errors_come_before_any_weights_are_read(decs, error, match):
    missing = ["/nonexistent/w"] * 5
    for score in (rc.score_benchmark_pr_1ply, rc.score_benchmark_pr_nply):
        with pytest.raises(error, match=match):
            score(decs, *missing)


def test_decision_forms_and_weight_errors(paths):
    class Listy(list):
        pass
    pairs = [list(GOOD.items())]
    as_dict = rc.score_benchmark_pr_1ply([GOOD], *paths, *HIDDEN)
    assert rc.score_benchmark_pr_1ply(Listy(pairs), *paths, *HIDDEN) == as_dict
    with pytest.raises(RuntimeError, match="^Failed to load purerace weights: /nonexistent/w$"):
        rc.score_benchmark_pr_nply([GOOD], "/nonexistent/w", *paths[1:], *HIDDEN)
    with pytest.raises(RuntimeError, match="^Failed to load purerace weights: "):
        rc.score_benchmark_pr_1ply([GOOD], *paths)  # default hidden sizes: the header does not match
