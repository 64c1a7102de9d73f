// The one rule by which every move choice picks among scored candidates: the
// first index of the strictly highest value, scanning in list order. The best
// starts at minus infinity and a value replaces it only when strictly
// greater, so ties keep the earlier index and a NaN never wins; when no value
// is above minus infinity (all NaN or -inf) the choice stays at index 0.
#pragma once

#include <cstddef>
#include <limits>

namespace ravek {

template <class T>
class FirstMax {
public:
    // True when `value` is the new best, so the caller can keep what goes
    // with it (the candidate's Probs, say).
    bool offer(size_t index, T value) {
        if (!(value > best_)) return false;
        best_ = value;
        index_ = static_cast<int>(index);
        return true;
    }

    int index() const { return index_; }

private:
    T best_ = -std::numeric_limits<T>::infinity();
    int index_ = 0;
};

}  // namespace ravek
