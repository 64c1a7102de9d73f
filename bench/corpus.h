// A fixed, seeded corpus of realistic positions for the benchmarks: positions met
// in games where both sides play uniformly random legal moves from the start.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>

#include "core/board.h"
#include "core/movegen.h"
#include "nn/network.h"
#include "strategy/pubeval.h"

namespace bench {

inline ravek::BoardList game_corpus(size_t count, uint32_t seed = 42) {
    const ravek::Board start = {0, -2, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5,
                                0, 0, 0, -3, 0, -5, 0, 0, 0, 0, 2, 0};
    std::mt19937 rng(seed);
    ravek::BoardList corpus, moves;
    ravek::Board board = start;
    while (corpus.size() < count) {
        corpus.push_back(board);
        const int d1 = 1 + static_cast<int>(rng() % 6), d2 = 1 + static_cast<int>(rng() % 6);
        ravek::possible_moves(board, d1, d2, moves);
        const ravek::Board next = moves[rng() % moves.size()];
        board = ravek::check_game_over(next) != 0 ? start : ravek::flip_board(next);
    }
    return corpus;
}

// Positions of PubEval self-play with seeded dice: closer to real games than
// random play (fewer scattered blots, so cheaper features).
inline ravek::BoardList pubeval_corpus(size_t count, uint32_t seed = 42) {
    const ravek::PubEval pubeval;
    const ravek::Board start = game_corpus(1)[0];
    std::mt19937 rng(seed);
    ravek::BoardList corpus, moves;
    ravek::Board board = start;
    while (corpus.size() < count) {
        corpus.push_back(board);
        const int d1 = 1 + static_cast<int>(rng() % 6), d2 = 1 + static_cast<int>(rng() % 6);
        ravek::possible_moves(board, d1, d2, moves);
        const ravek::Board next = moves[static_cast<size_t>(pubeval.best_move_index(moves, board))];
        board = ravek::check_game_over(next) != 0 ? start : ravek::flip_board(next);
    }
    return corpus;
}

// A network of seeded random weights with its evaluation cache ready.
inline std::shared_ptr<ravek::NeuralNetwork> seeded_net(int n_hidden, int n_inputs, uint32_t seed) {
    auto n = std::make_shared<ravek::NeuralNetwork>(n_hidden, n_inputs, 0.1f, seed);
    n->ensure_transposed();
    return n;
}

// FNV-1a over a board, for the answer checksums printed first by each benchmark.
inline uint64_t mix(uint64_t h, const ravek::Board& b) {
    for (int32_t v : b) h = (h ^ static_cast<uint32_t>(v)) * 0x100000001b3ULL;
    return h;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
