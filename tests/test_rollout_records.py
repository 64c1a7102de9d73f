"""The rollout records from Python: the defaults of a RolloutConfig and a
TrialEvalConfig, the filter read as a view into its record, and the argument
rules."""
import pytest

import ravek_core as rc

CONFIG_DEFAULTS = {
    "n_trials": 36, "truncation_depth": 7, "decision_ply": 1, "truncation_ply": -1, "enable_vr": True,
    "n_threads": 0, "seed": 42, "ultra_late_threshold": 2, "cubeful_trial_moves": True,
    "cubeful_late_threshold": 0, "target_se": 0.0, "max_batches": 50,
}


def test_rollout_config_defaults_and_round_trip():
    c = rc.RolloutConfig()
    assert {k: getattr(c, k) for k in CONFIG_DEFAULTS} == CONFIG_DEFAULTS
    assert (c.filter.max_moves, c.filter.threshold) == (5, 0.07999999821186066)
    changed = {"n_trials": 1296, "truncation_depth": 0, "decision_ply": 2, "truncation_ply": 3, "enable_vr": False,
               "n_threads": 4, "seed": 4294967295, "ultra_late_threshold": 9, "cubeful_trial_moves": False,
               "cubeful_late_threshold": 5, "target_se": 0.0125, "max_batches": 7}
    for k, v in changed.items():
        setattr(c, k, v)
    assert {k: getattr(c, k) for k in changed} == changed
    f = c.filter
    f.max_moves = 11  # a view into the record
    assert c.filter.max_moves == 11
    c.filter = rc.MOVE_FILTER_HUGE
    assert (c.filter.max_moves, c.filter.threshold) == (20, pytest.approx(0.44))
    del c
    assert f.max_moves == 20  # the view keeps its record alive
    with pytest.raises(TypeError):
        rc.RolloutConfig().seed = -1
    with pytest.raises(TypeError):
        rc.RolloutConfig().seed = 2**32


def test_trial_eval_config():
    d = rc.TrialEvalConfig()
    assert (d.ply, d.rollout_trials, d.rollout_depth, d.rollout_ply) == (0, 0, 5, 1)
    assert not d.is_set() and not d.is_rollout()
    assert rc.TrialEvalConfig(ply=2).is_set() and not rc.TrialEvalConfig(ply=2).is_rollout()
    r = rc.TrialEvalConfig(rollout_trials=72, rollout_depth=3)
    assert r.is_set() and r.is_rollout() and (r.ply, r.rollout_depth, r.rollout_ply) == (0, 3, 1)
    assert "Create TrialEvalConfig (set ply for N-ply, or rollout_trials>0 for truncated rollout)" in \
        rc.TrialEvalConfig.__init__.__doc__


def test_rollout_result_comes_only_from_rollouts():
    with pytest.raises(TypeError):
        rc.RolloutResult()
