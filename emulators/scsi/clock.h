// The emulator's time source. Every wait of the emulated devices (a drive
// becoming ready after a load, a command made slow by a fault) goes through a
// Clock, so that tests run them on a manual clock without sleeping.
// SystemClock and ManualClock are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv::emul {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never goes backwards.
  virtual std::uint64_t now_ms() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
};

class SystemClock : public Clock {
 public:
  std::uint64_t now_ms() override;
  void sleep_ms(std::uint32_t ms) override;
};

// A clock that only moves when told: sleeping advances it at once.
class ManualClock : public Clock {
 public:
  std::uint64_t now_ms() override { return now_.load(); }
  void sleep_ms(std::uint32_t ms) override {
    now_ += ms;
    slept_ += ms;
  }
  void advance(std::uint64_t ms) { now_ += ms; }
  std::uint64_t slept_ms() const { return slept_.load(); }

 private:
  std::atomic<std::uint64_t> now_{0};
  std::atomic<std::uint64_t> slept_{0};
};

}  // namespace qv::emul
