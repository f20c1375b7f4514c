// A background copy's pace in a test's hands: the copier copies the pieces
// the test lets through and waits before the others, and can be held
// inside a piece with the piece's lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "util/tocommon/run/background_copy.h"

namespace quorvex::test {

class HeldCopyPace : public CopyPace {
public:
    // Pieces below `count` may be copied.
    void allow(uint64_t count);
    void allowAll() { allow(std::numeric_limits<uint64_t>::max()); }
    // The copier stops inside piece `index`, its lock held, before the
    // piece's bytes move, until releaseInside.
    void holdInside(uint64_t index);
    // Returns once the copier is held inside.
    void waitUntilInside();
    void releaseInside();
    // Whether the copy was asked to stop.
    bool interrupted();

    bool admit(uint64_t index) override;
    void copying(uint64_t index) override;
    void interrupt() override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t allowed_ = 0;
    std::optional<uint64_t> holdInside_;
    bool inside_ = false;
    bool interrupted_ = false;
};

}  // namespace quorvex::test
