/*
 * Validates boards and board batches, converts results to Python lists, checks cube and score
 * arguments, and carries interpreter signals and progress errors across calls that release the
 * lock. Both board checks run the cheap possible_counts first and build impossible_counts' message
 * only when it fails. InterruptibleCall polls for signals from the main thread and keeps the
 * raised exception until run() can rethrow it. ProgressRelay shares one State among itself and
 * every function it hands out, so the first error a callback raises survives until
 * raise_kept_error throws it under the lock.
 */
#include "python/conventions.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "rollout/cancelled.h"

namespace ravek::bindings {

// Positive point values are the player's and negative ones the opponent's, so a single point
// beyond 15 already pushes its side's sum past the limit. Example: 14 player checkers on the
// points plus 2 on bar 25 give 16, "of the player; a side has at most 15".
std::string impossible_counts(const int32_t* board) {
    // Wide sums: 26 int32 values cannot overflow them.
    int64_t player = board[kPlayerBar], opponent = board[kOpponentBar];
    for (int p = 1; p <= 24; ++p) {
        if (board[p] > 0) player += board[p];
        else opponent -= board[p];
    }
    const auto count = [](int64_t n) { return "Board holds " + std::to_string(n) + " checkers "; };
    // Negative bars are reported before the side totals; the empty string means the counts are
    // possible.
    if (board[kPlayerBar] < 0)
        return count(board[kPlayerBar]) + "on the player's bar (entry 25); a count cannot be negative";
    if (board[kOpponentBar] < 0)
        return count(board[kOpponentBar]) + "on the opponent's bar (entry 0); a count cannot be negative";
    if (player > kCheckersPerSide) return count(player) + "of the player; a side has at most 15";
    if (opponent > kCheckersPerSide) return count(opponent) + "of the opponent; a side has at most 15";
    return {};
}

namespace {

// The quick test of a row of a board array, branch-free so that the compiler
// vectorises it. A point of more than 15 checkers is impossible by itself;
// below that the sums of 24 points fit 32 bits, and a side's checkers on the
// points are (sum |v| +- sum v) / 2. Unsigned sums keep an impossible row's
// wrap-around defined; its flag is set anyway.
bool possible_counts(const int32_t* board) {
    uint32_t out_of_range = 0, sum = 0, sum_abs = 0;
    for (int p = 1; p <= 24; ++p) {
        // The arithmetic shift makes sign all ones for a negative value, so (v ^ sign) - sign is
        // its magnitude.
        const uint32_t v = static_cast<uint32_t>(board[p]);
        const uint32_t sign = static_cast<uint32_t>(board[p] >> 31);
        // Adding 15 maps -15..15 onto 0..30 and wraps anything else above 30: 16 gives 31, and -16
        // gives 0xFFFFFFFF.
        out_of_range |= static_cast<uint32_t>(v + 15u > 30u);
        sum += v;
        sum_abs += (v ^ sign) - sign;
    }
    // Example: points +3 and -2 give sum 1 and sum_abs 5, so the player has (5+1)/2 = 3 and the
    // opponent (5-1)/2 = 2, before the bars are added.
    const int32_t player = static_cast<int32_t>((sum_abs + sum) / 2) + board[kPlayerBar];
    const int32_t opponent = static_cast<int32_t>((sum_abs - sum) / 2) + board[kOpponentBar];
    // The unsigned cast turns a negative bar into a huge value, so one comparison refuses both
    // negative and above 15.
    const bool bars =
        static_cast<uint32_t>(board[kPlayerBar]) <= 15u && static_cast<uint32_t>(board[kOpponentBar]) <= 15u;
    // Bitwise & rather than && keeps the result free of branches.
    return (out_of_range == 0) & bars & (player <= kCheckersPerSide) & (opponent <= kCheckersPerSide);
}

}  // namespace

Board to_board(const std::vector<int32_t>& values) {
    // The size is checked first so that possible_counts never reads past the vector.
    if (values.size() != static_cast<size_t>(kBoardSize))
        throw std::runtime_error("Board must have exactly 26 elements");
    if (!possible_counts(values.data())) throw std::invalid_argument(impossible_counts(values.data()));
    Board b;
    std::copy(values.begin(), values.end(), b.begin());
    return b;
}

BoardBatchView check_board_batch(const BoardBatch& boards) {
    if (boards.ndim() != 2 || boards.shape(1) != kBoardSize)
        throw std::runtime_error("boards must be shape [N, 26]");
    // The row count must fit int32 because BoardBatchView stores it as one.
    if (boards.shape(0) > INT32_MAX)
        throw std::runtime_error("boards must be shape [N, 26]");
    return {static_cast<int32_t>(boards.shape(0)), boards.data()};
}

BoardBatch to_board_batch(const BoardBatchArg& arg) {
    const py::array& boards = arg.array;
    if (boards.ndim() != 2 || boards.shape(1) != kBoardSize || boards.shape(0) > INT32_MAX)
        throw std::runtime_error("boards must be shape [N, 26]");
    // An empty array has no values to lose, so its dtype is not examined.
    if (boards.size() > 0) {
        const py::dtype dtype = boards.dtype();
        const char kind = dtype.kind();
        const bool is_float = kind == 'f';
        if (kind != 'b' && kind != 'i' && kind != 'u' && !is_float)
            throw py::type_error("boards must hold integers, got an array of " +
                                 py::str(static_cast<const py::object&>(dtype)).cast<std::string>());
        // Whole-valued float arrays convert losslessly; any other value would be
        // silently truncated by the cast, so it is refused.
        if (is_float) {
            const py::module_ np = py::module_::import("numpy");
            // isfinite is needed because infinity equals its own trunc and would otherwise pass.
            const bool whole = np.attr("all")(np.attr("isfinite")(boards)).cast<bool>() &&
                               np.attr("array_equal")(np.attr("trunc")(boards), boards).cast<bool>();
            if (!whole)
                throw py::type_error("boards must hold whole numbers, got fractional or non-finite values");
        }
        // Integer dtypes of at most 4 bytes already fit int32, except uint32, whose values reach
        // 4294967295; floats and wider integers get a min/max scan.
        const bool may_overflow =
            is_float || dtype.itemsize() > 4 || (kind == 'u' && dtype.itemsize() == 4);
        if (may_overflow && (boards.attr("min")() < py::int_(INT32_MIN) ||
                             boards.attr("max")() > py::int_(INT32_MAX)))
            throw py::type_error("boards values must fit in 32-bit integers");
    }
    BoardBatch converted(boards);
    const BoardBatchView view = check_board_batch(converted);
    for (int32_t i = 0; i < view.rows; ++i) {
        // The offset is widened before multiplying, since 26 * i overflows int32 once i passes
        // about 82 million.
        const int32_t* row = view.data + static_cast<ptrdiff_t>(kBoardSize) * i;
        if (!possible_counts(row))
            throw std::invalid_argument(impossible_counts(row) + " (boards[" + std::to_string(i) + "])");
    }
    return converted;
}

InterruptibleCall::InterruptibleCall()
    : state_(_PyOS_IsMainThread() ? StopState::Check([this] { return check_signals(); }) : StopState::Check()),
      scope_(state_) {}

bool InterruptibleCall::check_signals() noexcept {
    // The check runs while the call has released the lock, so it takes it back.
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    error_.emplace();  // takes the raised exception out of the interpreter
    return true;
}

void InterruptibleCall::raise_if_interrupted() {
    if (!error_) return;
    // The kept error is moved out and reset first, so a later call never raises it twice.
    py::error_already_set error = std::move(*error_);
    error_.reset();
    throw error;
}

struct ProgressRelay::State {
    py::object callable;
    std::mutex mutex;  // guards error
    std::optional<py::error_already_set> error;
    std::atomic<bool> failed{false};
};

ProgressRelay::ProgressRelay(const py::object& progress) {
    // None leaves state_ null, so function() returns an empty ProgressFn and no reports are made.
    if (progress.is_none()) return;
    if (!PyCallable_Check(progress.ptr())) throw py::type_error("progress must be a callable or None");
    // Released with the lock held, from whichever thread lets it go last.
    state_ = std::shared_ptr<State>(new State, [](State* s) {
        py::gil_scoped_acquire gil;
        delete s;
    });
    state_->callable = progress;
}

ProgressFn ProgressRelay::function() const {
    if (!state_) return {};
    std::shared_ptr<State> state = state_;
    return [state](int done, int total) {
        // The flag is tested before taking the lock, so once a report has failed, no thread waits
        // for the lock only to call Python again.
        if (state->failed.load(std::memory_order_acquire)) throw ProgressAborted();
        py::gil_scoped_acquire gil;
        try {
            state->callable(done, total);
        } catch (py::error_already_set& e) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // A thread already past the flag test can raise a second error; only the first one
                // is kept.
                if (!state->error) state->error.emplace(e);
            }
            state->failed.store(true, std::memory_order_release);
            throw ProgressAborted();
        }
    };
}

void ProgressRelay::raise_kept_error() {
    if (!state_) return;
    std::optional<py::error_already_set> error;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Swapping leaves the state empty, so the error is thrown once.
        error.swap(state_->error);
    }
    if (error) throw *error;
}

py::list board_to_list(const Board& b) {
    py::list out(kBoardSize);
    for (int i = 0; i < kBoardSize; ++i) out[i] = py::int_(b[i]);
    return out;
}

py::list boards_to_list(const BoardList& boards) {
    py::list out(boards.size());
    for (size_t i = 0; i < boards.size(); ++i) out[i] = board_to_list(boards[i]);
    return out;
}

py::list probs_to_list(const Probs& p) {
    py::list out(5);
    for (int i = 0; i < 5; ++i) out[i] = py::float_(p[i]);
    return out;
}

CubeOwner checked_owner(CubeOwner owner) {
    // The check uses the underlying int because the enumeration holds any value.
    const int32_t value = static_cast<int32_t>(owner);
    if (value < 0 || value > 2)
        throw std::invalid_argument("owner must be CubeOwner.CENTERED, PLAYER or OPPONENT, got CubeOwner(" +
                                    std::to_string(value) + ")");
    return owner;
}

int32_t checked_cube_value(int32_t cube_value) {
    if (cube_value < 1) throw std::invalid_argument("cube_value must be at least 1");
    return cube_value;
}

void check_match_score(int32_t away1, int32_t away2) {
    constexpr int32_t kLongestMatch = 25;  // the match equity table's size
    const auto in_table = [](int32_t away) { return away >= 1 && away <= kLongestMatch; };
    // Mixed scores such as 0 and 3 are refused along with out-of-table counts.
    if ((away1 == 0 && away2 == 0) || (in_table(away1) && in_table(away2))) return;
    throw std::invalid_argument("away1 and away2 must both be 0 (money play) or both between 1 and 25 (match play), "
                                "got " + std::to_string(away1) + " and " + std::to_string(away2));
}

void register_exceptions(py::module_& m) {
    // Custom translators run before the built-in ones, so a cancelled rollout
    // never surfaces as its base class's RuntimeError.
    py::register_exception<RolloutCancelled>(m, "RolloutCancelled", PyExc_Exception);
    // A stop leaves an interruptible call as the signal's exception; one
    // found by a binding without that wrapper can only have been Ctrl-C.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            // Exceptions other than CallStopped leave this translator, so the later ones translate
            // them.
            if (p) std::rethrow_exception(p);
        } catch (const CallStopped&) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
}

}  // namespace ravek::bindings
