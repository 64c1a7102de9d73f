"""Rollouts: exact answers where the bearoff database knows them, unbiased
variance reduction, reproducible dice, thread-count independence, progress,
cancellation and the strategy's settings."""
import gc
import math
import threading

import pytest

import ravek_core as rc
from conftest import START, board_from, write_net

# Post-move boards seen by the side that has just moved (its opponent rolls).
AFTER_31 = rc.possible_moves(START, 3, 1)[0]
# One checker on each side's six-point.
SIXES = board_from({6: 1}, {19: 1})


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    d = tmp_path_factory.mktemp("rollout")
    return [write_net(d / f"plan{p}.w", 12, 196 if p == 0 else 244, 70 + p) for p in range(5)]


@pytest.fixture(scope="module")
def db():
    d = rc.BearoffDB()
    d.generate()
    return d


def rollout(paths, **kw):
    return rc.create_rollout_5nn(*paths, 12, 12, 12, 12, 12, **kw)


def one_checker_rolls(pips):
    """Distribution of the rolls a lone checker `pips` away needs to bear off."""
    dist = {}

    def walk(p, rolls, weight):
        if p <= 0:
            dist[rolls] = dist.get(rolls, 0) + weight
            return
        for a in range(1, 7):
            for b in range(1, 7):
                walk(p - (4 * a if a == b else a + b), rolls + 1, weight / 36)

    walk(pips, 0, 1.0)
    return dist


def exact_sixes_equity():
    """Our equity with one checker each on the six-points, the opponent to
    roll: no gammons are possible, so it is 2 P(we bear off first) - 1."""
    d = one_checker_rolls(6)
    p_opponent_first = sum(po * pu for no, po in d.items() for nu, pu in d.items() if no <= nu)
    return 2 * (1 - p_opponent_first) - 1


@pytest.mark.parametrize("n_trials,depth", [(36, 7), (72, 0), (108, 3), (1296, 7)])
def test_bearoff_rollout_with_variance_reduction_is_exact(paths, db, n_trials, depth):
    exact = exact_sixes_equity()
    assert exact == pytest.approx(-0.625)
    s = rollout(paths, n_trials=n_trials, truncation_depth=depth)
    rc.rollout_set_bearoff_db(s, db)
    r = s.rollout_position(SIXES)
    assert r.equity == pytest.approx(exact, abs=1e-6)
    assert r.mean_probs[0] == pytest.approx((exact + 1) / 2, abs=1e-6)
    assert r.mean_probs[1:] == pytest.approx([0, 0, 0, 0], abs=1e-6)


def test_bearoff_database_is_kept_alive(paths):
    s = rollout(paths, n_trials=36)
    d = rc.BearoffDB()
    d.generate()
    rc.rollout_set_bearoff_db(s, d)
    del d
    gc.collect()
    assert s.rollout_position(SIXES).equity == pytest.approx(exact_sixes_equity(), abs=1e-6)
    rc.rollout_set_bearoff_db(s, None)  # detached: the networks answer again
    assert s.rollout_position(SIXES).equity != pytest.approx(exact_sixes_equity(), abs=1e-3)


# Depth 1 with 2-ply play isolates the first move: the 2-ply choice is often
# not the 1-ply best, and luck taken from the move played would make every
# trial worth the 1-ply best move's value on average instead of the played one.
@pytest.mark.parametrize("ply,n_trials,depth", [(1, 2592, 4), (2, 432, 4), (2, 1300, 1)])
def test_variance_reduction_does_not_move_the_mean(paths, ply, n_trials, depth):
    means = []
    for vr in (True, False):
        s = rollout(paths, n_trials=n_trials, truncation_depth=depth, decision_ply=ply, enable_vr=vr,
                    parallelize_trials=True, seed=9)
        r = s.rollout_position(AFTER_31)
        means.append((r.equity, r.std_error))
    (m1, s1), (m2, s2) = means
    assert abs(m1 - m2) <= 3 * math.hypot(s1, s2)


def test_results_do_not_depend_on_the_thread_count(paths):
    configs = [dict(n_trials=72), dict(n_trials=16, truncation_depth=3, decision_ply=2, parallelize_trials=True),
               dict(n_trials=36, truncation_depth=4, cube=rc.TrialEvalConfig(rollout_trials=9, rollout_depth=1))]
    for kw in configs:
        results = []
        for threads in (1, 2, 8):
            s = rollout(paths, n_threads=threads, **kw)
            r = s.rollout_position(AFTER_31)
            c = s.cube_decision(START, owner=rc.CubeOwner.CENTERED)
            results.append((r.equity, r.std_error, tuple(r.mean_probs), tuple(c.items())))
        assert results[0] == results[1] == results[2], kw


def test_same_seed_same_dice_and_set_seed(paths):
    a = rollout(paths, seed=7, n_threads=1)
    b = rollout(paths, n_threads=1)
    first = b.rollout_position(AFTER_31).equity
    assert a.rollout_position(AFTER_31).equity != first
    b.set_seed(7)
    assert b.rollout_position(AFTER_31).equity == a.rollout_position(AFTER_31).equity
    b.set_seed(42)
    assert b.rollout_position(AFTER_31).equity == first
    b.set_seed(4294967295)
    with pytest.raises(TypeError):
        b.set_seed(-1)


def test_config_edits_reach_the_next_rollout(paths):
    s = rollout(paths, n_threads=1)
    cfg = s.config()
    assert (cfg.n_trials, cfg.truncation_depth, cfg.decision_ply, cfg.truncation_ply, cfg.enable_vr) == (
        36, 7, 1, -1, True)
    assert (cfg.filter.max_moves, cfg.n_threads, cfg.seed, cfg.ultra_late_threshold) == (5, 1, 42, 2)
    assert (cfg.cubeful_trial_moves, cfg.cubeful_late_threshold, cfg.target_se, cfg.max_batches) == (True, 0, 0.0, 50)
    cfg.n_trials = 100
    assert s.config().n_trials == 100
    seen = []
    s.evaluate_board(AFTER_31, [], lambda d, t: seen.append((d, t)))
    assert seen == [(i, 100) for i in range(1, 101)]
    # More trials than the strategy was built with: fresh streams, and the
    # same answer as a strategy built for that many.
    cfg.n_trials = 150
    assert s.rollout_position(AFTER_31).equity == rollout(paths, n_trials=150, n_threads=1).rollout_position(
        AFTER_31).equity
    cfg.n_trials = 0
    with pytest.raises(ValueError, match="n_trials"):
        s.rollout_position(AFTER_31)
    with pytest.raises(ValueError, match="n_trials"):
        rollout(paths, n_trials=0)
    cfg.n_trials = 36
    cfg.truncation_depth = 2**31 - 1  # plays to the end without a huge stream
    assert -3 <= s.rollout_position(AFTER_31).equity <= 3


def test_progress_reports(paths):
    s = rollout(paths, n_trials=1296, n_threads=1, truncation_depth=1)
    seen = []
    s.evaluate_board(AFTER_31, START, lambda d, t: seen.append((d, t)))
    assert seen == [(12 * i, 1296) for i in range(1, 109)]
    s = rollout(paths, n_trials=1296, n_threads=4, truncation_depth=1)
    lock = threading.Lock()
    seen = []

    def report(d, t):
        with lock:
            seen.append((d, t))

    s.evaluate_board(AFTER_31, START, report)
    assert all(t == 1296 and 0 < d <= t for d, t in seen)
    assert (1296, 1296) in seen
    assert all(d % 12 < 8 or d == 1296 for d, _ in seen)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("error", [ValueError, KeyboardInterrupt])
def test_a_raising_progress_callable_stops_the_rollout(paths, threads, error):
    s = rollout(paths, n_trials=1296, n_threads=threads, truncation_depth=2)
    calls = []

    def report(d, t):
        calls.append(d)
        raise error("stop here")

    with pytest.raises(error, match="stop here"):
        s.evaluate_board(AFTER_31, START, report)
    assert len(calls) < 108
    with pytest.raises(error):
        s.cube_decision(START, owner=rc.CubeOwner.CENTERED, progress=report)
    assert s.evaluate_board(AFTER_31, START)["equity"] == s.rollout_position(AFTER_31).equity
    with pytest.raises(TypeError, match="callable"):
        s.evaluate_board(AFTER_31, START, 42)


@pytest.mark.parametrize("threads", [1, 3])
def test_cancel_from_another_thread(paths, threads):
    s = rollout(paths, n_trials=1296, n_threads=threads, truncation_depth=3)
    assert not s.is_cancelled()
    started, go_on = threading.Event(), threading.Event()
    calls = []
    outcome = []

    def report(d, t):
        calls.append(d)
        started.set()
        go_on.wait()

    def run():
        try:
            s.evaluate_board(AFTER_31, START, report)
            outcome.append("finished")
        except rc.RolloutCancelled as e:
            outcome.append(str(e))
        except BaseException as e:  # noqa: BLE001 - reported below
            outcome.append(repr(e))

    t = threading.Thread(target=run)
    t.start()
    assert started.wait(60)
    s.cancel()
    assert s.is_cancelled()
    go_on.set()
    t.join(120)
    assert outcome == ["Rollout cancelled"]
    assert max(calls) < 1296
    # The request stays until it is reset; RolloutCancelled is no RuntimeError.
    with pytest.raises(rc.RolloutCancelled):
        try:
            s.rollout_position(AFTER_31)
        except RuntimeError:
            pytest.fail("RolloutCancelled caught as RuntimeError")
    s.reset_cancel()
    assert not s.is_cancelled()
    assert -3 <= s.rollout_position(AFTER_31).equity <= 3


def test_two_python_threads_share_one_strategy(paths):
    s = rollout(paths, n_trials=144, n_threads=2)
    expected = s.rollout_position(AFTER_31).equity
    results = []

    def work():
        for _ in range(3):
            results.append(s.rollout_position(AFTER_31).equity)
            s.clear_internal_caches()
            s.set_seed(42)

    threads = [threading.Thread(target=work) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 6


def test_finished_positions_are_not_rolled_out(paths):
    s = rollout(paths, n_trials=36)
    won = board_from({}, {19: 3})
    calls = []
    d = s.evaluate_board(won, START, lambda *a: calls.append(a))
    assert calls == [] and d["probs"] == [1.0, 0.0, 0.0, 0.0, 0.0] and d["std_error"] == 0.0


def test_benchmark_scoring_with_a_rollout(paths):
    from test_benchmarks import scenario_set
    scenarios = scenario_set(12, 3)
    s = rollout(paths, n_trials=8, truncation_depth=1)
    one = rc.score_benchmarks_rollout(scenarios, s)
    assert one.count == 12
    assert rc.score_benchmarks_rollout(scenarios, s, n_threads=0).total_error == one.total_error
    # A filter that keeps only the best candidate chooses as the base does.
    narrow = rollout(paths, n_trials=8, filter_threshold=0.0)
    base = rc.score_benchmarks_5nn(scenarios, *paths, 12, 12, 12, 12, 12)
    assert rc.score_benchmarks_rollout(scenarios, narrow).total_error == base.total_error


def test_settings_the_built_strategies_cannot_follow_are_refused(paths):
    s = rollout(paths, n_threads=1)
    s.config().decision_ply = 2
    with pytest.raises(ValueError, match="decision_ply"):
        s.rollout_position(AFTER_31)
    s.config().decision_ply = 1
    with_vr = s.rollout_position(AFTER_31)
    s.config().enable_vr = False
    raw = s.rollout_position(AFTER_31)
    assert raw.equity == rollout(paths, n_threads=1, enable_vr=False).rollout_position(AFTER_31).equity
    assert raw.equity != with_vr.equity


def test_factory_families_and_their_defaults(tmp_path, paths):
    pair = [write_net(tmp_path / f"pair{i}.w", 4, 196 if i == 0 else 244, 300 + i) for i in range(17)]
    sizes = [4] * 17
    for s in (rc.create_rollout_pair(pair, sizes), rc.create_rollout("pair", pair, sizes)):
        c = s.config()
        assert (c.n_trials, c.truncation_depth, c.n_threads, c.truncation_ply) == (1296, 0, 1, -1)
        assert (c.cubeful_trial_moves, c.cubeful_late_threshold, c.target_se, c.max_batches) == (True, 0, 0.0, 50)
        assert isinstance(s, rc.Strategy)
    c = rc.create_rollout("pair", pair, sizes, target_se=0.01, max_batches=10, truncation_ply=3,
                          cubeful_trial_moves=False).config()
    assert (c.target_se, c.max_batches, c.truncation_ply, c.cubeful_trial_moves) == (0.01, 10, 3, False)
    with pytest.raises(ValueError, match="Unknown strategy type: 5NN. Valid types: 5nn, pair, backgame_pair"):
        rc.create_rollout("5NN", paths, [12] * 5)
    with pytest.raises(TypeError):
        rollout(paths, checker=None)
    with pytest.raises(RuntimeError, match="Failed to load"):
        rc.create_rollout_hybrid_5nn(*paths, 12, 12, 12, 12, 12, *(["missing.w"] * 5))
    with pytest.raises(TypeError):
        rollout(paths).set_move_filter(rc.GamePlanStrategy(*paths, 12, 12, 12, 12, 12))
    with pytest.raises(RuntimeError, match="Board must have exactly 26 elements"):
        rollout(paths).evaluate_board(START[:25], START, lambda *a: pytest.fail("progress called"))


def finishes(fn, timeout=120):
    """Runs fn on a daemon thread; what it returned or raised, or a failure
    when it does not finish (a deadlock must fail the test, not hang it)."""
    out = []

    def run():
        try:
            out.append(("ok", fn()))
        except BaseException as e:  # noqa: BLE001 - handed to the test
            out.append(("error", e))

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(timeout)
    assert not t.is_alive(), "deadlocked"
    return out[0]


@pytest.mark.parametrize("threads", [1, 2])
def test_using_the_strategy_from_its_own_progress_callback_is_refused(paths, threads):
    s = rollout(paths, n_trials=72, n_threads=threads)

    def report(d, t):
        s.set_seed(7)

    kind, value = finishes(lambda: s.evaluate_board(AFTER_31, START, report))
    assert kind == "error" and isinstance(value, RuntimeError) and "own rollouts" in str(value)
    assert finishes(lambda: s.rollout_position(AFTER_31).equity)[0] == "ok"


def held_in_its_first_report(s, call):
    """Runs call(report) on a daemon thread and returns once the rollout it
    starts is held in its first progress report: (the thread, the event that
    lets the rollout go on)."""
    started, go_on = threading.Event(), threading.Event()

    def report(d, t):
        started.set()
        go_on.wait()

    worker = threading.Thread(target=lambda: call(report), daemon=True)
    worker.start()
    assert started.wait(60)
    return worker, go_on


def test_a_waiting_caller_does_not_block_a_reporting_rollout(paths):
    # The base class's evaluate_board waits for the strategy's lock without
    # holding the interpreter, which the rollout's progress reports need.
    s = rollout(paths, n_trials=288, n_threads=2, truncation_depth=2)
    worker, go_on = held_in_its_first_report(s, lambda report: s.evaluate_board(AFTER_31, START, report))
    waiting = threading.Thread(target=lambda: rc.Strategy.evaluate_board(s, AFTER_31, START), daemon=True)
    waiting.start()
    go_on.set()
    worker.join(120)
    waiting.join(120)
    assert not worker.is_alive() and not waiting.is_alive()


# --- One move policy, whatever the settings. ---

# We have one checker left on our ace point; the opponent, to roll first, has
# all fifteen at home and none off: bearing one off saves its gammon with any
# roll, then we bear off. Played well the trial is always a single win: +1.
GAMMON_SAVE = board_from({1: 1}, {24: 3, 23: 3, 22: 3, 21: 2, 20: 2, 19: 2})
# Fifteen checkers each at home: a race with many choices to make.
FULL_HOMES = board_from({6: 3, 5: 3, 4: 3, 3: 2, 2: 2, 1: 2}, {19: 3, 20: 3, 21: 3, 22: 2, 23: 2, 24: 2})
POLICY_SETTINGS = [dict(n_trials=36), dict(n_trials=36, enable_vr=False), dict(n_trials=286),
                   dict(n_trials=288), dict(n_trials=288, enable_vr=False), dict(n_trials=36, decision_ply=2),
                   dict(n_trials=36, decision_ply=2, enable_vr=False)]


@pytest.mark.parametrize("kw", POLICY_SETTINGS)
def test_the_database_plays_every_bearoff_move(paths, db, kw):
    s = rollout(paths, truncation_depth=0, n_threads=2, parallelize_trials=True, **kw)
    rc.rollout_set_bearoff_db(s, db)
    r = s.rollout_position(GAMMON_SAVE)
    assert (r.equity, r.std_error) == (1.0, 0.0)
    if kw.get("enable_vr", True):
        assert s.rollout_position(SIXES).equity == pytest.approx(exact_sixes_equity(), abs=1e-6)


def test_rollout_values_do_not_depend_on_variance_reduction_or_the_trial_count(paths, db):
    # Variance reduction skips its step at some moves from 288 trials on, and
    # not at all without it: the policy rolled out must stay the same.
    results = []
    for kw in (dict(n_trials=286), dict(n_trials=288), dict(n_trials=1296, enable_vr=False)):
        s = rollout(paths, truncation_depth=0, n_threads=4, seed=3, **kw)
        rc.rollout_set_bearoff_db(s, db)
        r = s.rollout_position(FULL_HOMES)
        results.append((r.equity, r.std_error))
    for i, (m1, s1) in enumerate(results):
        for m2, s2 in results[i + 1:]:
            assert abs(m1 - m2) <= 3.5 * math.hypot(s1, s2) + 1e-9, results


def test_cube_life_override_reaches_one_ply_trials(paths):
    # In contact the cube life is 0.68 at every move: an override of exactly
    # that changes nothing, others change both branches.
    s = rollout(paths, n_trials=72, truncation_depth=2, n_threads=1)
    s.config().truncation_ply = 1

    def branches(x):
        d = s.cube_decision(START, owner=rc.CubeOwner.CENTERED, cube_x_override=x)
        return d["equity_nd"], d["equity_dt"]

    computed = branches(-1.0)
    assert branches(0.68) == computed
    dead, live = branches(0.0), branches(1.0)
    assert dead != computed and live != computed and dead != live
    with pytest.raises(ValueError, match="cube_x_override"):
        branches(math.inf)


@pytest.mark.parametrize("away", [(0, 0), (5, 3)])
def test_target_se_reports_the_error_it_compared(paths, away):
    s = rollout(paths, n_trials=36, truncation_depth=3, n_threads=2)
    s.config().target_se = 0.004
    s.config().max_batches = 6
    d = s.cube_decision(START, owner=rc.CubeOwner.CENTERED, away1=away[0], away2=away[1])
    assert d["batches"] >= 1 and d["total_trials"] == 36 * d["batches"]
    assert d["converged"] == (d["stopping_se"] <= 0.004)
    if away == (0, 0):
        assert d["stopping_se"] == pytest.approx(d["equity_nd_se"])
    assert "stopping_se" in s.cube_decision.__doc__


# --- A rollout reads its settings once. ---

@pytest.mark.parametrize("threads", [1, 3])
def test_config_edits_from_the_progress_callable_reach_the_next_rollout(paths, threads):
    expected = rollout(paths, n_trials=144, n_threads=threads).rollout_position(AFTER_31)
    s = rollout(paths, n_trials=144, n_threads=threads)

    def report(d, t):
        cfg = s.config()
        cfg.seed, cfg.enable_vr, cfg.n_trials = 999, False, 72

    got = s.evaluate_board(AFTER_31, START, report)
    assert (got["equity"], got["std_error"]) == (expected.equity, expected.std_error)
    after = rollout(paths, n_trials=72, n_threads=threads, seed=999, enable_vr=False).rollout_position(AFTER_31)
    assert s.rollout_position(AFTER_31).equity == after.equity


def test_a_strategy_busy_when_the_process_forks_refuses_in_the_child(paths):
    import os
    s = rollout(paths, n_trials=1296, n_threads=2, truncation_depth=5)

    def run(report):
        with pytest.raises(rc.RolloutCancelled):
            s.evaluate_board(AFTER_31, START, report)

    worker, go_on = held_in_its_first_report(s, run)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: report what a call does, then leave at once
        os.close(read_end)
        try:
            s.rollout_position(AFTER_31)
            message = b"returned"
        except RuntimeError as e:
            message = str(e).encode()
        except BaseException as e:  # noqa: BLE001 - reported to the parent
            message = repr(e).encode()
        os.write(write_end, message)
        os._exit(0)
    os.close(write_end)
    try:
        import select
        ready, _, _ = select.select([read_end], [], [], 60)
        if not ready:  # a child waiting for ever fails the test, it does not hang it
            os.kill(pid, 9)
        answer = os.read(read_end, 4096) if ready else b"no answer"
        os.close(read_end)
        _, status = os.waitpid(pid, 0)
    finally:
        s.cancel()
        go_on.set()
        worker.join(120)
    assert b"forked" in answer and os.waitstatus_to_exitcode(status) == 0
    s.reset_cancel()


def test_a_huge_rollout_holds_the_dice_of_its_running_trials_only(paths):
    # Two million untruncated trials would need over 3 GB of dice made in
    # advance. Made and started (cancelled, so that it stops at once), such a
    # rollout stays small, and so does one whose trials nest such rollouts.
    import subprocess
    import sys
    code = f"""
import resource, ravek_core as rc
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
s = rc.create_rollout_5nn(*{paths!r}, 12, 12, 12, 12, 12, n_trials=2_000_000, truncation_depth=0, n_threads=2)
nested = rc.TrialEvalConfig(rollout_trials=2_000_000, rollout_depth=0)
rc.create_rollout_5nn(*{paths!r}, 12, 12, 12, 12, 12, checker=nested, cube=nested)
s.cancel()
try:
    s.rollout_position({AFTER_31!r})
except rc.RolloutCancelled:
    pass
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) < 100_000  # KiB
