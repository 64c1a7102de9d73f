// Game play: the dice rule against its definition, the opening roll, passing
// a roll without a legal move, and errors of game threads reaching the caller.
#include <atomic>
#include <random>
#include <stdexcept>
#include <string>

#include "check.h"
#include "core/board.h"
#include "strategy/pubeval.h"
#include "training/game_play.h"

using namespace ravek;

namespace {

// Plays like PubEval and fails at its n-th move choice.
class Failing : public PubEval {
public:
    // after_ is how many move choices succeed; Failing(0) throws on the very first.
    explicit Failing(int after) : after_(after) {}
    int best_move_index(const BoardList& c, const Board& pre) const override {
        // The counter rises before the comparison, so with after_ = 100 calls 1..100 play and call
        // 101 throws; atomic because several game threads may call one object.
        if (++calls_ > after_) throw std::runtime_error("strategy failed");
        return PubEval::best_move_index(c, pre);
    }

private:
    int after_;
    mutable std::atomic<int> calls_{0};
};

// Records the first board it is asked about.
class FirstMover : public PubEval {
public:
    mutable Board first{};
    mutable bool asked = false;
    int best_move_index(const BoardList& c, const Board& pre) const override {
        // Only the first call is recorded, so first holds the board of the opening move.
        if (!asked) {
            first = pre;
            asked = true;
        }
        return PubEval::best_move_index(c, pre);
    }
};

}  // namespace

TEST(dice_follow_the_multiply_and_shift_rule) {
    std::mt19937 rng(12345), reference(12345);
    int faces[7] = {};
    for (int i = 0; i < 60000; ++i) {
        uint64_t p;
        // 2^32 mod 6 is 4, so products whose low 32 bits fall below 4 are redrawn, leaving each
        // face 715827882 draws.
        do {
            p = static_cast<uint64_t>(reference()) * 6u;
        } while (static_cast<uint32_t>(p) < 4u);
        const int die = roll_die(rng);
        // The face is the high 32 bits plus one: a draw of 2^31 gives 3·2^32, so die 4.
        CHECK(die == static_cast<int>(p >> 32) + 1);
        ++faces[die];
    }
    // 60000 rolls expect 10000 per face; the window allows 500 either way.
    for (int f = 1; f <= 6; ++f) CHECK(faces[f] > 9500 && faces[f] < 10500);
}

TEST(the_higher_opening_die_moves_first_with_both_dice) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
        // Replays the seed to learn the opening dice, rerolling ties, assuming play_game draws
        // them first from its rng this same way.
        std::mt19937 dice(seed);
        int a = roll_die(dice), b = roll_die(dice);
        while (a == b) {
            a = roll_die(dice);
            b = roll_die(dice);
        }
        FirstMover p1, p2;
        std::mt19937 rng(seed);
        play_game(p1, p2, rng);
        CHECK((a > b ? p1.asked : p2.asked));
        CHECK((a > b ? p1.first : p2.first) == starting_board);
    }
    // The starting board is its own flip, so it is the first board whichever side starts.
    CHECK(flip_board(starting_board) == starting_board);
}

TEST(a_roll_without_a_legal_move_passes_the_turn) {
    Board closed{};
    closed[25] = 1;  // on the bar against a closed board
    for (int p = 19; p <= 24; ++p) closed[p] = -2;
    closed[1] = -3;
    // A pass must not consult the strategy, and the board comes back unchanged.
    Failing never(0);  // would throw if asked
    CHECK(play_move(closed, never, 3, 5) == closed);
}

TEST(a_game_thread_error_reaches_the_caller_after_every_thread) {
    for (int threads : {1, 4}) {
        Failing failing(100);
        PubEval pubeval;
        GameStats stats;
        bool thrown = false;
        try {
            play_games(stats, failing, pubeval, 50, 1, threads);
        } catch (const std::runtime_error& e) {
            thrown = std::string(e.what()) == "strategy failed";
        }
        CHECK(thrown);
    }
}

TEST(no_games_give_zeros) {
    PubEval pubeval;
    GameStats stats;
    stats.p1_wins = 9;
    play_games(stats, pubeval, pubeval, 0, 1, 4);
    // The preset p1_wins is cleared, and the average is 0 with no games.
    CHECK(stats.n_games == 0 && stats.p1_wins == 0 && stats.avg_ppg() == 0.0);
}

CHECK_MAIN()
