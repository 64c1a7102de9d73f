"""Games between strategies: a run on k threads is the sum of one-thread runs
with the per-thread seeds and game counts, the counters add up, PubEval
against itself is even and against a random network wins clearly, and the
argument rules and errors."""
import pytest

import ravek_core as rc
from conftest import write_net

FIELDS = ["n_games", "p1_wins", "p1_gammons", "p1_backgammons", "p2_wins", "p2_gammons", "p2_backgammons"]


def counts(stats):
    return [getattr(stats, f) for f in FIELDS]


def split(n_games, t):
    q, m = divmod(n_games, t)
    return [q + (1 if i < m else 0) for i in range(t)]


@pytest.mark.parametrize("seed", [7, 4294967295])
@pytest.mark.parametrize("threads", [1, 2, 3])
def test_a_threaded_run_is_the_sum_of_serial_runs(seed, threads):
    n_games = 40
    got = rc.play_games_pubeval(n_games, seed=seed, weights2=rc.PubEvalWeights.LISTNET, n_threads=threads)
    total = [0] * 7
    for i, games in enumerate(split(n_games, threads)):
        part = rc.play_games_pubeval(games, seed=(seed + i * 1000003) % 2**32, weights2=rc.PubEvalWeights.LISTNET,
                                     n_threads=1)
        total = [a + b for a, b in zip(total, counts(part))]
    assert counts(got) == total


def test_many_threads_split_the_games_as_asked():
    # Far more threads than CPUs: fewer OS threads play the runs, the split is
    # still one game per run with its own seed.
    got = rc.play_games_pubeval(60, seed=11, n_threads=5000)
    total = [0] * 7
    for i in range(60):
        total = [a + b for a, b in zip(total, counts(rc.play_games_pubeval(1, seed=11 + i * 1000003, n_threads=1)))]
    assert counts(got) == total


def test_counters_and_points_per_game():
    s = rc.play_games_pubeval(3000, seed=3, weights2=rc.PubEvalWeights.LISTNET)
    assert s.n_games == 3000 == sum(counts(s)[1:])
    points = s.p1_wins + 2 * s.p1_gammons + 3 * s.p1_backgammons - s.p2_wins - 2 * s.p2_gammons - 3 * s.p2_backgammons
    assert s.avg_ppg() == points / 3000
    even = rc.play_games_pubeval(3000, seed=5)
    assert abs(even.avg_ppg()) < 0.1  # the same player on both sides
    assert even.p1_gammons > 0 and even.p2_gammons > 0


def test_pubeval_beats_a_random_network(tmp_path):
    path = write_net(tmp_path / "random.w", 16, 196, 3)
    s = rc.play_games_nn_vs_pubeval(path, 16, n_games=300, seed=1)
    assert s.avg_ppg() < -0.5
    assert s.p2_wins + s.p2_gammons + s.p2_backgammons > 0.75 * s.n_games


def test_every_game_function_plays(tmp_path):
    plan = [write_net(tmp_path / f"p{i}.w", 6, 196 if i == 0 else 244, 20 + i) for i in range(5)]
    pair = [write_net(tmp_path / f"q{i}.w", 4, 196 if i == 0 else 244, 40 + i) for i in range(17)]
    contact = write_net(tmp_path / "contact.w", 6, 244, 60)
    race = write_net(tmp_path / "race.w", 6, 196, 61)
    results = [
        rc.play_games_nn_vs_pubeval(race, 6, n_games=4),
        rc.play_games_multi_nn_vs_pubeval(contact, race, 6, n_games=4),
        rc.play_games_3nn_vs_pubeval(contact, contact, race, 6, 6, 6, n_games=4),
        rc.play_games_5nn_vs_pubeval(*plan, 6, 6, 6, 6, 6, n_games=4),
        rc.play_games_5nn_vs_self(*plan, 6, 6, 6, 6, 6, n_games=4),
        rc.play_games_pair_vs_pubeval(pair, [4] * 17, n_games=4),
        rc.play_games_pair_vs_self(pair, [4] * 17, n_games=4),
        rc.play_games_multipy_vs_pubeval(rc.create_multipy_5nn(*plan, 6, 6, 6, 6, 6), n_games=2, n_threads=2),
    ]
    for s in results:
        assert s.n_games == sum(counts(s)[1:]) > 0


def test_argument_rules(tmp_path):
    empty = rc.play_games_pubeval(0)
    assert counts(empty) == [0] * 7 and empty.avg_ppg() == 0.0
    assert counts(rc.play_games_pubeval(-5)) == [0] * 7
    assert counts(rc.play_games_pubeval(30, seed=9, n_threads=1)) == counts(rc.play_games_pubeval(30, seed=9,
                                                                                                    n_threads=1))
    with pytest.raises(TypeError):
        rc.play_games_pubeval(10, seed=-1)
    with pytest.raises(TypeError):
        rc.play_games_pubeval(10, seed=2**32)
    with pytest.raises(TypeError):
        rc.GameStats()
    with pytest.raises(TypeError):
        rc.play_games_multipy_vs_pubeval(None)
    contact = write_net(tmp_path / "contact.w", 6, 244, 60)
    with pytest.raises(RuntimeError, match="Failed to load weights from: "):
        rc.play_games_nn_vs_pubeval(contact, 6)
    with pytest.raises(RuntimeError):
        rc.play_games_pair_vs_pubeval([contact] * 16, [6] * 16)
