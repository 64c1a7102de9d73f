// PubEval throughput: raw scores per second, and 1-ply move choice through the
// Strategy defaults (the cheap pre-filter's job in the searches and rollouts).
#include <cstdio>
#include <cstring>

#include "corpus.h"
#include "cube/cube_info.h"
#include "strategy/pubeval.h"

int main() {
    using namespace ravek;
    const BoardList corpus = bench::game_corpus(20000);
    // Two weight sets: one built with the default source and one with the LISTNET source. Both
    // score every corpus board in the checksum.
    const PubEval tesauro, listnet(PubEval::WeightSource::LISTNET);

    // Checksum: both weight sets' scores, and the moves chosen for 3-1.
    uint64_t checksum = 0xcbf29ce484222325ULL;
    BoardList moves;
    for (const Board& b : corpus) {
        for (const PubEval* pe : {&tesauro, &listnet}) {
            const double s = pe->evaluate(b, is_race(b));
            // The score's exact bit pattern is hashed, so a change in even the lowest bit of any
            // score changes the checksum.
            uint64_t bits;
            std::memcpy(&bits, &s, sizeof bits);
            checksum = (checksum ^ bits) * 0x100000001b3ULL;
        }
        // Only tesauro's choice among the 3-1 candidates goes into the checksum; listnet
        // contributes only its scores.
        possible_moves(b, 3, 1, moves);
        checksum = bench::mix(checksum, moves[tesauro.best_move_index(moves, b)]);
    }
    std::printf("checksum %016llx\n", static_cast<unsigned long long>(checksum));

    {
        const auto t0 = std::chrono::steady_clock::now();
        double sink = 0;
        constexpr int kReps = 50;
        for (int rep = 0; rep < kReps; ++rep)
            for (const Board& b : corpus) sink += tesauro.evaluate(b, false);
        const double s = bench::seconds_since(t0);
        std::printf("%-28s %12.0f boards/s   (%.3f)\n", "evaluate", kReps * corpus.size() / s, sink / (kReps * corpus.size()));
    }
    // Candidate lists prepared first, so only the choice is timed.
    std::vector<BoardList> lists;
    std::vector<Board> pre;
    for (size_t i = 0; i < corpus.size(); i += 4) {
        // d2 = 6 - d1 / 2 with integer division gives the rolls 1-6, 3-5 and 5-4, so each fourth
        // corpus board gets three candidate lists.
        for (int d1 = 1; d1 <= 6; d1 += 2) {
            lists.emplace_back();
            possible_moves(corpus[i], d1, 6 - d1 / 2, lists.back());
            // pre runs parallel to lists, so each timed call gets the position its candidates came
            // from.
            pre.push_back(corpus[i]);
        }
    }
    size_t candidates = 0;
    for (const auto& l : lists) candidates += l.size();
    const CubeInfo money;
    // kind 0 times best_move_index, kind 1 times evaluate_candidates with no equity output, and
    // kind 2 times the cubeful choice under a default CubeInfo.
    for (int kind = 0; kind < 3; ++kind) {
        const auto t0 = std::chrono::steady_clock::now();
        long sink = 0;
        constexpr int kReps = 5;
        for (int rep = 0; rep < kReps; ++rep) {
            for (size_t i = 0; i < lists.size(); ++i) {
                if (kind == 0) sink += tesauro.best_move_index(lists[i], pre[i]);
                else if (kind == 1) sink += tesauro.evaluate_candidates(lists[i], pre[i], nullptr);
                else sink += tesauro.best_move_index_cubeful(lists[i], pre[i], money, 0.68f);
            }
        }
        const double s = bench::seconds_since(t0);
        const char* name = kind == 0 ? "best_move_index" : kind == 1 ? "evaluate_candidates" : "best_move_index_cubeful";
        // Only sink & 1 is printed. That is enough to keep the chosen indices in use.
        std::printf("%-28s %12.0f candidates/s %10.0f choices/s   (%ld)\n", name, kReps * candidates / s,
                    kReps * lists.size() / s, sink & 1);
    }
    return 0;
}
