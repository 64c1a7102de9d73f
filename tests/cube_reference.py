"""Cube searches written out from their rules for the tests: a money-play
cubeful N-ply search with exact bearoff probabilities."""
import ravek_core as rc

# The 21 rolls, doubles first.
ROLLS = [(d, d, 1) for d in range(1, 7)] + [(a, b, 2) for a in range(1, 7) for b in range(a + 1, 7)]


def reference_money(board, plies, owner, jacoby, beaver, db, cube_value=1, no_double_at_root=False):
    """The cubeful search for one money state, written out from its rules,
    with exact bearoff probabilities at the leaves (double precision): the
    value of the side on roll per unit of the state's cube. With
    no_double_at_root the side on roll takes no cube action at the root."""
    PLAYER, OPPONENT, CENTERED = rc.CubeOwner.PLAYER, rc.CubeOwner.OPPONENT, rc.CubeOwner.CENTERED
    swap = {PLAYER: OPPONENT, OPPONENT: PLAYER, CENTERED: CENTERED}

    def x_of(b):
        pl, op = rc.pip_counts(b)
        return rc.cube_efficiency([0] * 5, rc.is_race(b), pl, op)

    def cubeless(p):
        return 2 * p[0] - 1 + p[1] - p[3] + p[2] - p[4]

    def live(p, s, x):
        if s is None:
            return 0.0
        return rc.cl2cf_money(p, s[1], x, s[2] and s[1] == CENTERED)

    def finished(p, s):
        if s is None:
            return 0.0
        return 2 * p[0] - 1 if s[2] and s[1] == CENTERED else cubeless(p)

    def expand(states, no_double, flip):
        out = []
        for s in states:
            if s is None:
                out += [None, None]
                continue
            cube, own, jac, bev = s
            out.append((cube, swap[own], jac, bev) if flip else s)
            if no_double or own == OPPONENT:
                out.append(None)
            else:
                out.append((2 * cube, PLAYER if flip else OPPONENT, jac, bev))
        return out

    def act(values, expanded):
        out = []
        for i in range(len(expanded) // 2):
            nd, dt = expanded[2 * i], expanded[2 * i + 1]
            if dt is None:
                out.append(values[2 * i])
                continue
            v_dt = 2 * values[2 * i + 1]
            if nd[3] and v_dt < 0:
                v_dt *= 2
            v_nd, v_dp = values[2 * i], 1.0
            out.append(min(v_dt, v_dp) if v_dt >= v_nd and v_dp >= v_nd else v_nd)
        return out

    def leaf(b, states, mover_probs):
        p = rc.invert_probs_py(mover_probs)
        x = x_of(b)
        expanded = expand(states, False, False)
        return act([live(p, s, x) for s in expanded], expanded)

    def node(b, states, plies, no_double=False):
        expanded = expand(states, no_double, True)
        sums = [0.0] * len(expanded)
        for d1, d2, w in ROLLS:
            cands = rc.possible_moves(b, d1, d2)
            values = []
            for c in cands:
                code = rc.check_game_over(c)
                probs = terminal(code) if code else db.lookup_probs(c, True)
                values.append((live(probs, states[0], x_of(c)) if len(cands) > 1 else 0, code, probs))
            best = max(range(len(values)), key=lambda i: (values[i][0], -i))
            _, code, probs = values[best]
            if code:
                p = rc.invert_probs_py(terminal(code))
                child = [finished(p, s) for s in expanded]
            elif plies - 1 >= 2:
                child = node(rc.flip_board(cands[best]), expanded, plies - 1)
            else:
                child = leaf(rc.flip_board(cands[best]), expanded, probs)
            sums = [a + w * v for a, v in zip(sums, child)]
        values = [-s / 36 for s in sums]
        return act(values, expand(states, no_double, False))

    state = (cube_value, owner, jacoby, beaver)
    if rc.check_game_over(board):
        return finished(terminal(rc.check_game_over(board)), state)
    if plies <= 1:
        p = rc.invert_probs_py(db.lookup_probs(rc.flip_board(board), True))
        return live(p, state, x_of(board))
    return node(board, [state], plies, no_double_at_root)[0]


def terminal(code):
    return {1: [1, 0, 0, 0, 0], 2: [1, 1, 0, 0, 0], 3: [1, 1, 1, 0, 0], -1: [0, 0, 0, 0, 0],
            -2: [0, 0, 0, 1, 0], -3: [0, 0, 0, 1, 1]}[code]
