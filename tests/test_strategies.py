"""The 1-ply strategies from Python: which network each class picks (told apart by
seeded fixture networks written with NeuralNetwork.save_weights), the strategy
factory, construction errors and the evaluate_board result."""
import random
import re
import threading

import pytest

import ravek_core as rc
from conftest import START, board_from, random_board, write_net

PLANS = ["purerace", "racing", "attacking", "priming", "anchoring"]
GAMMON = board_from(opponent={20: 15})  # the player has borne off all; the opponent none
PAIR_HIDDEN = 6



class Nets:
    """Weight files with distinct seeds, and one-network references that give
    each file's own verdict on a board (NNStrategy encodes by input count, as
    the plan and pair networks are encoded by plan and index)."""

    def __init__(self, d):
        self.dir = d
        self.plan = [write_net(d / f"plan{p}.w", 80 if p == 0 else 120, 196 if p == 0 else 244, 10 + p)
                     for p in range(5)]
        self.pair = [write_net(d / f"pair{i}.w", PAIR_HIDDEN, 196 if i == 0 else 244, 100 + i) for i in range(19)]
        self.contact = write_net(d / "contact.w", 120, 244, 1)
        self.crashed = write_net(d / "crashed.w", 120, 244, 2)
        self.race = write_net(d / "race.w", 120, 196, 3)
        self.missing = str(d / "missing.w")
        self.plan_refs = [rc.NNStrategy(path, 80 if p == 0 else 120, 196 if p == 0 else 244)
                          for p, path in enumerate(self.plan)]
        self.pair_refs = [rc.NNStrategy(path, PAIR_HIDDEN, 196 if i == 0 else 244) for i, path in enumerate(self.pair)]
        self.contact_ref = rc.NNStrategy(self.contact, 120, 244)
        self.crashed_ref = rc.NNStrategy(self.crashed, 120, 244)
        self.race_ref = rc.NNStrategy(self.race, 120, 196)

    def game_plan(self):
        return rc.GamePlanStrategy(*self.plan)  # default sizes 80, 120, 120, 120, 120

    def pair_strategy(self):
        return rc.GamePlanPairStrategy(self.pair[:17], [PAIR_HIDDEN] * 17)

    def backgame_strategy(self):
        return rc.BackgameAwarePairStrategy(self.pair, [PAIR_HIDDEN] * 19)


@pytest.fixture(scope="module")
def nets(tmp_path_factory):
    return Nets(tmp_path_factory.mktemp("nets"))


def played_positions(n, seed):
    """Positions before a roll from seeded random self-play, restarted at game end."""
    rng = random.Random(seed)
    out, b = [], list(START)
    while len(out) < n:
        out.append(b)
        moves = rc.possible_moves(b, rng.randint(1, 6), rng.randint(1, 6))
        nxt = rng.choice(moves)
        b = list(START) if rc.check_game_over(nxt) else rc.flip_board(nxt)
    return out


@pytest.fixture(scope="module")
def positions():
    rng = random.Random(5)
    boards = played_positions(400, 3) + [random_board(rng) for _ in range(100)]
    return [b for b in boards if rc.check_game_over(b) == 0]


def plan_of(b):
    return PLANS.index(rc.classify_game_plan(b))


def pair_index(b):
    p = plan_of(b)
    if p == 0:
        return 0
    return 4 * p + max(plan_of(rc.flip_board(b)), 1) - 4


def backgame_index(b):
    p, o = plan_of(b), max(plan_of(rc.flip_board(b)), 1)
    pips, opp_pips = rc.pip_counts(b)
    if p == 4 and o == 1 and pips > opp_pips and sum(b[i] >= 2 for i in range(19, 25)) >= 2:
        return 17
    if p == 1 and o == 4 and opp_pips > pips and sum(b[i] <= -2 for i in range(1, 7)) >= 2:
        return 18
    return pair_index(b)


def verdict(ref, b):
    return ref.evaluate_board(b, b)


def only_match(result, refs, b):
    """The index of the one reference that gives exactly `result` for b."""
    hits = [i for i, ref in enumerate(refs) if verdict(ref, b) == result]
    assert len(hits) == 1, hits
    return hits[0]


def test_class_relations(nets):
    for s in (nets.game_plan(), nets.pair_strategy(), nets.backgame_strategy()):
        assert isinstance(s, rc.Strategy)
    for s in (rc.NNStrategy(nets.race, 120), rc.MultiNNStrategy(nets.contact, nets.race), rc.PubEval()):
        assert not isinstance(s, rc.Strategy)
    with pytest.raises(TypeError):
        rc.Strategy()


def test_game_plan_strategy_picks_the_plan_network(nets, positions):
    gp = nets.game_plan()
    seen = set()
    for pre, post in zip(positions, positions[1:] + positions[:1]):
        seen.add(plan_of(pre))
        # Candidates of a roll: the pre-move board's plan, with its encoding.
        assert only_match(gp.evaluate_board(post, pre), nets.plan_refs, post) == plan_of(pre)
        assert rc.Strategy.evaluate_board(gp, post, pre) == gp.evaluate_board(post, pre)
    assert len(seen) >= 4


def test_pair_strategies_pick_the_pair_network(nets, positions):
    pair, backgame = nets.pair_strategy(), nets.backgame_strategy()
    seen = set()
    for pre in positions:
        post = START
        want = pair_index(pre)
        seen.add(want)
        assert only_match(pair.evaluate_board(post, pre), nets.pair_refs[:17], post) == want
        idx = backgame.select_nn_idx(pre)
        assert idx == backgame_index(pre)
        assert only_match(backgame.evaluate_board(post, pre), nets.pair_refs, post) == idx
    assert len(seen) >= 8


def test_multi_nn_picks_by_the_post_move_board(nets, positions):
    three = rc.MultiNNStrategy(nets.contact, nets.crashed, nets.race)  # 120 hidden each by default
    two = rc.MultiNNStrategy(nets.contact, nets.race)
    crashed_seen = 0
    for b in positions:
        if rc.is_race(b):
            want3 = want2 = nets.race_ref
        elif rc.is_crashed(b):
            crashed_seen += 1
            want3, want2 = nets.crashed_ref, nets.contact_ref
        else:
            want3 = want2 = nets.contact_ref
        # Any pre-move board: the network follows the post-move board.
        assert three.evaluate_board(b, START) == verdict(want3, b)
        assert two.evaluate_board(b, b) == verdict(want2, b)
    assert crashed_seen


def test_evaluate_board_dict(nets):
    gp = nets.game_plan()
    r = gp.evaluate_board(START, START)
    assert list(r) == ["probs", "equity"]
    p = r["probs"]
    assert len(p) == 5 and r["equity"] == rc.NeuralNetwork.compute_equity(p)
    assert r["equity"] == 2 * p[0] - 1 + p[1] - p[3] + p[2] - p[4]


def test_finished_board_for_every_class(nets):
    strategies = [nets.game_plan(), nets.pair_strategy(), nets.backgame_strategy(),
                  rc.NNStrategy(nets.race, 120), rc.MultiNNStrategy(nets.contact, nets.race)]
    for s in strategies:
        assert s.evaluate_board(GAMMON, START) == {"probs": [1.0, 1.0, 0.0, 0.0, 0.0], "equity": 2.0}
    assert rc.Strategy.evaluate_board(strategies[0], GAMMON, START)["equity"] == 2.0


def test_board_length_checks(nets):
    for s in (nets.game_plan(), rc.NNStrategy(nets.race, 120), rc.MultiNNStrategy(nets.contact, nets.race)):
        for board, pre in ((START, START[:25]), (START[:25], [0, 0, 0])):
            with pytest.raises(RuntimeError, match="^Board must have exactly 26 elements$"):
                s.evaluate_board(board, pre)
    with pytest.raises(RuntimeError, match="^Board must have exactly 26 elements$"):
        nets.backgame_strategy().select_nn_idx(START[:25])


def test_nn_strategy_shares_its_network(nets):
    net = rc.NeuralNetwork()
    s = rc.NNStrategy(net)
    before = s.evaluate_board(START, START)
    # The pre-move board plays no part.
    assert s.evaluate_board(START, GAMMON) == before
    assert net.load_weights(nets.race)
    assert s.evaluate_board(START, START) == verdict(nets.race_ref, START) != before


def test_nn_strategy_refusals(nets):
    with pytest.raises(TypeError):
        rc.NNStrategy(None)
    with pytest.raises(ValueError, match="^NNStrategy requires a network of 196 or 244 inputs, got 100$"):
        rc.NNStrategy(rc.NeuralNetwork(10, 100))
    with pytest.raises(ValueError, match="got 200"):
        rc.NNStrategy(nets.race, 120, 200)
    with pytest.raises(TypeError):
        rc.NNStrategy(nets.race, 1.5)


@pytest.mark.parametrize("make,text", [
    (lambda n: rc.NNStrategy(n.missing), "Failed to load weights from: {missing}"),
    (lambda n: rc.NNStrategy(n.race, 80), "Failed to load weights from: {race} (the file holds a network of"
     " 120 hidden units and 196 inputs; expected 80 hidden units and 196 inputs)"),
    (lambda n: rc.MultiNNStrategy(n.missing, n.race), "Failed to load contact weights from: {missing}"),
    (lambda n: rc.MultiNNStrategy(n.contact, n.missing), "Failed to load race weights from: {missing}"),
    (lambda n: rc.MultiNNStrategy(n.contact, n.missing, n.race), "Failed to load crashed weights from: {missing}"),
    (lambda n: rc.MultiNNStrategy(n.contact, n.crashed, n.race, 120, 120, 80),
     "Failed to load race weights from: {race} (the file holds a network of 120 hidden units and 196 inputs;"
     " expected 80 hidden units and 196 inputs)"),
    (lambda n: rc.GamePlanStrategy(n.missing, *n.plan[1:]), "Failed to load purerace weights: {missing}"),
    (lambda n: rc.GamePlanStrategy(*n.plan[:2], n.missing, *n.plan[3:]),
     "Failed to load attacking weights: {missing}"),
    (lambda n: rc.GamePlanStrategy(*n.plan, n_hidden_anchoring=80), "Failed to load anchoring weights: {anch}"
     " (the file holds a network of 120 hidden units and 244 inputs; expected 80 hidden units and 244 inputs)"),
    (lambda n: rc.GamePlanPairStrategy(n.pair[:6] + [n.missing] + n.pair[7:17], [PAIR_HIDDEN] * 17),
     "Failed to load weights for att_att: {missing}"),
    (lambda n: rc.BackgameAwarePairStrategy(n.pair[:17] + [n.missing, n.pair[18]], [PAIR_HIDDEN] * 19),
     "Failed to load weights for index 17: {missing}"),
    (lambda n: rc.GamePlanPairStrategy(n.pair[:16], [PAIR_HIDDEN] * 17),
     "GamePlanPairStrategy requires exactly 17 weight paths and hidden sizes, got 16/17"),
    (lambda n: rc.BackgameAwarePairStrategy(n.pair, [PAIR_HIDDEN] * 18),
     "BackgameAwarePairStrategy requires exactly 19 weight paths and hidden sizes, got 19/18"),
])
def test_construction_errors(nets, make, text):
    with pytest.raises(RuntimeError) as err:
        make(nets)
    assert str(err.value) == text.format(missing=nets.missing, race=nets.race, anch=nets.plan[4])


def test_weights_errors_name_the_whole_path(nets):
    # A NUL cut the message at the path's first part, which names another
    # file (here one that loads): the whole path is shown, escaped.
    for make, role in [(lambda p: rc.NNStrategy(p), "weights"),
                       (lambda p: rc.MultiNNStrategy(nets.contact, p), "race weights")]:
        with pytest.raises(RuntimeError) as err:
            make(nets.race + "\0.bak")
        assert str(err.value) == f"Failed to load {role} from: {nets.race}\\x00.bak"


def test_multi_nn_overloads(nets):
    # Two paths and an int: the two-network form; three paths: the three-network form.
    two = rc.MultiNNStrategy(nets.contact, nets.race, 120)
    three = rc.MultiNNStrategy(nets.contact, nets.crashed, nets.race)
    assert rc.MultiNNStrategy(contact_weights=nets.contact, race_weights=nets.race).evaluate_board(START, START) \
        == two.evaluate_board(START, START) == verdict(nets.contact_ref, START)
    assert three.evaluate_board(START, START) == verdict(nets.contact_ref, START)


def test_create_strategy(nets):
    sizes5 = [80, 120, 120, 120, 120]
    assert type(rc.create_strategy("5nn", nets.plan, sizes5)) is rc.GamePlanStrategy
    pair = rc.create_strategy("pair", nets.pair[:17], [PAIR_HIDDEN] * 17)
    assert type(pair) is rc.GamePlanPairStrategy
    assert pair.evaluate_board(START, START) == nets.pair_strategy().evaluate_board(START, START)
    bg = rc.create_strategy(strategy_type="backgame_pair", weight_paths=nets.pair, hidden_sizes=[PAIR_HIDDEN] * 19)
    assert type(bg) is rc.BackgameAwarePairStrategy
    gp = rc.create_strategy("5nn", nets.plan, sizes5)
    assert gp.evaluate_board(START, START) == nets.game_plan().evaluate_board(START, START)


@pytest.mark.parametrize("name,shown", [("5NN", "5NN"), ("Pair", "Pair"), ("pair ", "pair "), (" pair", " pair"),
                                        ("backgame", "backgame"), ("", ""), ("5nn\0x", "5nn\\x00x"),
                                        ("\0", "\\x00"), ("pair\n\x7f", "pair\\x0a\\x7f")])
def test_create_strategy_unknown_type(nets, name, shown):
    # Control characters are shown escaped: a NUL would end the message early.
    with pytest.raises(ValueError) as err:
        rc.create_strategy(name, nets.plan, [80, 120, 120, 120, 120])
    assert str(err.value) == f"Unknown strategy type: {shown}. Valid types: 5nn, pair, backgame_pair"


def test_create_strategy_list_lengths(nets):
    sizes = [80, 120, 120, 120, 120]
    with pytest.raises(IndexError, match="^invalid vector subscript$"):
        rc.create_strategy("5nn", nets.plan[:4], sizes)
    with pytest.raises(IndexError, match="^invalid vector subscript$"):
        rc.create_strategy("5nn", nets.plan, sizes[:4])
    # Six entries: the first five load (the sixth is never read), then the count is refused.
    with pytest.raises(ValueError, match="^GamePlanStrategy vector constructor requires exactly 5 weight paths "
                                         "and 5 hidden sizes$"):
        rc.create_strategy("5nn", nets.plan + [nets.missing], sizes + [1])
    # A bad file among the first five fails first.
    with pytest.raises(RuntimeError, match="^Failed to load racing weights: "):
        rc.create_strategy("5nn", [nets.plan[0], nets.missing] + nets.plan[2:] + [nets.missing], sizes + [1])
    with pytest.raises(RuntimeError, match="got 16/16$"):
        rc.create_strategy("pair", nets.pair[:16], [PAIR_HIDDEN] * 16)
    with pytest.raises(TypeError):
        rc.create_strategy("pair", nets.pair[:17], [2**31] * 17)


# Backgame boards: the player holds the opponent's 20 and 22 points and trails
# by a pip (84 against 83); the opponent is racing home.
BACKGAME = board_from(player={20: 2, 22: 2}, opponent={19: 13, 21: 1, 24: 1})


@pytest.mark.parametrize("board,idx", [
    (BACKGAME, 17),
    (board_from(player={20: 2, 22: 2}, opponent={19: 13, 21: 1, 23: 1}), 13),          # equal pips
    (board_from(player={20: 2, 22: 1, 18: 1, 4: 1}, opponent={19: 13, 21: 1, 24: 1}), 13),  # 22 a blot
    # A checker on the bar counts 25 pips: 109 against 90.
    (board_from(player={20: 2, 22: 2}, opponent={19: 15}, player_bar=1), 17),
    # The same positions from the racing side.
    (rc.flip_board(BACKGAME), 18),
    (rc.flip_board(board_from(player={20: 2, 22: 2}, opponent={19: 13, 21: 1, 23: 1})), 4),
    (START, 16),  # anchoring against anchoring
    (board_from(player={1: 5, 2: 5}, opponent={20: 5, 23: 5}), 0),  # a pure race
])
def test_select_nn_idx(nets, board, idx):
    assert nets.backgame_strategy().select_nn_idx(board) == idx
    # The index depends on the board only.
    other = rc.BackgameAwarePairStrategy(nets.pair[:1] + nets.pair[:0:-1], [PAIR_HIDDEN] * 19)
    assert other.select_nn_idx(board=board) == idx


def test_one_strategy_from_many_threads(nets, positions):
    gp = nets.game_plan()
    serial = [gp.evaluate_board(b, pre) for b, pre in zip(positions, reversed(positions))]
    results = [None] * 6

    def work(k):
        results[k] = [gp.evaluate_board(b, pre) for b, pre in zip(positions, reversed(positions))]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == serial for r in results)


def test_docstrings_and_signatures():
    def doc_ends(f, text):
        assert f.__doc__.rstrip().endswith(text)

    doc_ends(rc.Strategy.evaluate_board, "Evaluate post-move board, returns probs and equity (polymorphic).")
    for cls in (rc.NNStrategy, rc.MultiNNStrategy):
        doc_ends(cls.evaluate_board, "Evaluate board, returns probs and equity")
    for cls in (rc.GamePlanStrategy, rc.GamePlanPairStrategy, rc.BackgameAwarePairStrategy):
        doc_ends(cls.evaluate_board, "Evaluate board at 1-ply (raw NN), returns probs and equity")
    doc_ends(rc.BackgameAwarePairStrategy.select_nn_idx,
             "Return NN index (0-18) for a board position. 17=player backgame, 18=opponent backgame.")
    doc_ends(rc.create_strategy, "Create a base Strategy by type (5nn, pair, backgame_pair)")
    assert "[17]=player backgame, [18]=opponent backgame" in rc.BackgameAwarePairStrategy.__init__.__doc__
    assert re.search(r"n_hidden_purerace: typing\.SupportsInt[^,=]* = 80,", rc.GamePlanStrategy.__init__.__doc__)
    assert "arg0: ravek_core.NeuralNetwork" in rc.NNStrategy.__init__.__doc__
    with pytest.raises(TypeError):
        rc.Strategy.evaluate_board(None, START, START)
