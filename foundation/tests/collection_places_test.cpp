// The places a collection keeps between calls (the block of the last
// look-up, where an append's search for room starts) against a plain model
// of the block rules that keeps none: after every step of walks in order,
// backward, at random, of append runs, insertions and removals anywhere,
// in the plain and the paged form, the blocks hold exactly what the model's
// blocks hold and every index reads the model's element.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "foundation/paged_collection.h"
#include "foundation/tests/chain_holder.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::testing::Err;

// The block rules, walked from the first block every time.
class Model {
 public:
  explicit Model(std::size_t capacity) : cap_(capacity) {}

  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& b : blocks_) n += b.size();
    return n;
  }
  const std::vector<std::vector<int>>& blocks() const { return blocks_; }

  int get(std::size_t i) const {
    auto [b, o] = locate(i);
    return blocks_[b][o];
  }
  void replace(std::size_t i, int v) {
    auto [b, o] = locate(i);
    blocks_[b][o] = v;
  }
  int remove(std::size_t i) {
    auto [b, o] = locate(i);
    int v = blocks_[b][o];
    blocks_[b].erase(blocks_[b].begin() + static_cast<std::ptrdiff_t>(o));
    if (blocks_[b].empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    return v;
  }
  // The first block with room, else the last one or a new one behind it.
  void append(int v) {
    for (auto& b : blocks_)
      if (b.size() < cap_) {
        b.push_back(v);
        return;
      }
    blocks_.push_back({v});
  }
  void insert(std::size_t i, int v) {
    if (i == count()) {
      if (!blocks_.empty() && blocks_.back().size() < cap_)
        blocks_.back().push_back(v);
      else
        blocks_.push_back({v});
      return;
    }
    auto [b, o] = locate(i);
    auto at = [](std::vector<int>& blk, std::size_t k) {
      return blk.begin() + static_cast<std::ptrdiff_t>(k);
    };
    const bool prev_room = b > 0 && blocks_[b - 1].size() < cap_;
    if (o == 0 && prev_room) {
      blocks_[b - 1].push_back(v);
    } else if (blocks_[b].size() < cap_) {
      blocks_[b].insert(at(blocks_[b], o), v);
    } else if (o > 0 && prev_room) {
      blocks_[b - 1].push_back(blocks_[b][0]);
      blocks_[b].erase(blocks_[b].begin());
      blocks_[b].insert(at(blocks_[b], o - 1), v);
    } else if (b + 1 < blocks_.size() && blocks_[b + 1].size() < cap_) {
      blocks_[b + 1].insert(blocks_[b + 1].begin(), blocks_[b].back());
      blocks_[b].pop_back();
      blocks_[b].insert(at(blocks_[b], o), v);
    } else {
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, {blocks_[b].back()});
      blocks_[b].pop_back();
      blocks_[b].insert(at(blocks_[b], o), v);
    }
  }

 private:
  std::pair<std::size_t, std::size_t> locate(std::size_t i) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      if (i < blocks_[b].size()) return {b, i};
      i -= blocks_[b].size();
    }
    ADD_FAILURE() << "index past the model";
    return {0, 0};
  }

  std::size_t cap_;
  std::vector<std::vector<int>> blocks_;
};

// How many elements each block holds, read from the chain (the paged form's
// data may be swapped out; the element counts are in the headers).
std::vector<std::size_t> sizes_of(const CL* cl) {
  std::vector<std::size_t> out;
  for (const CLBLOCK* b = cl->first; b; b = b->next) out.push_back(b->Used());
  return out;
}

std::vector<std::size_t> sizes_of(const Model& m) {
  std::vector<std::size_t> out;
  for (const auto& b : m.blocks()) out.push_back(b.size());
  return out;
}

struct Form {
  const char* name;
  bool paged;
  std::uint32_t capacity;
};

class CollectionPlaces : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    const Form& f = GetParam();
    if (f.paged) {
      cl_ = CL_NewPaged(CL_NO_LIMIT, f.capacity, sizeof(int), 2);
    } else {
      cl_ = CL_New(CL_NO_LIMIT, 20, sizeof(int));
      cl_->blockCapacity = f.capacity;
    }
    ASSERT_NE(cl_, nullptr);
  }
  void TearDown() override {
    CL_Delete(cl_);
    VMEM_Shutdown();
  }

  // The collection and the model agree block by block and element by
  // element; the elements are read in the order given.
  void expect_same(std::vector<std::size_t> order, const std::string& step) {
    ASSERT_EQ(cl_->count, model_.count()) << step;
    // A few reads anywhere first, so that the step's own kept place is what
    // the first look-up starts from, not one a walk from index 0 made.
    for (int k = 0; k < 4 && model_.count() > 0; ++k)
      order.insert(order.begin(), static_cast<std::size_t>(rng_() % model_.count()));
    ASSERT_EQ(sizes_of(cl_), sizes_of(model_)) << step;
    std::vector<int> flat;
    for (const auto& b : model_.blocks()) flat.insert(flat.end(), b.begin(), b.end());
    for (std::size_t i : order) {
      int v = -1;
      ASSERT_TRUE(Err(CL_Get(cl_, static_cast<std::uint32_t>(i), &v)).ok()) << step << " @" << i;
      ASSERT_EQ(v, flat[i]) << step << " @" << i;
    }
  }
  std::vector<std::size_t> forward() const {
    std::vector<std::size_t> o(model_.count());
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = i;
    return o;
  }

  qv::testing::ScopedHome home_;
  CL* cl_ = nullptr;
  Model model_{GetParam().capacity};
  int next_ = 0;
  std::mt19937 rng_{4401u + GetParam().capacity};
};

TEST_P(CollectionPlaces, EveryChangeOfTheChainKeepsLookUpsTrue) {
  std::mt19937& rng = rng_;
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int step = 0; step < 1500; ++step) {
    const std::size_t n = model_.count();
    const int v = next_++;
    std::string what;
    switch (pick(9)) {
      case 0:
      case 1: {  // a run of appends, with reads of the last element between
        what = "appends";
        const std::size_t run = 1 + pick(12);
        for (std::size_t k = 0; k < run; ++k) {
          const int w = next_++;
          ASSERT_TRUE(Err(CL_Append(cl_, &w)).ok());
          model_.append(w);
          int got = -1;
          const std::size_t last = model_.count() - 1;
          ASSERT_TRUE(Err(CL_Get(cl_, static_cast<std::uint32_t>(last), &got)).ok());
          ASSERT_EQ(got, model_.get(last));
        }
        break;
      }
      case 2: {  // at the end, or anywhere
        const std::size_t at = pick(2) ? n : pick(n + 1);
        what = "insert at " + std::to_string(at) + " of " + std::to_string(n);
        ASSERT_TRUE(Err(CL_Insert(cl_, static_cast<std::uint32_t>(at), &v)).ok()) << what;
        model_.insert(at, v);
        break;
      }
      case 3:
      case 4: {  // anywhere, or a run at the cursor as CL_RemoveCurrent walks
        if (n == 0) continue;
        std::size_t at = pick(n);
        const std::size_t run = pick(2) ? 1 : 1 + pick(8);
        what = "remove from " + std::to_string(at);
        for (std::size_t k = 0; k < run && at < model_.count(); ++k) {
          int out = -1;
          ASSERT_TRUE(Err(CL_Remove(cl_, static_cast<std::uint32_t>(at), &out)).ok()) << what;
          ASSERT_EQ(out, model_.remove(at)) << what;
          if (pick(3) == 0 && at > 0) --at;  // sometimes walking back
        }
        break;
      }
      case 5: {  // replace while walking forward from somewhere
        if (n == 0) continue;
        what = "replace walk";
        for (std::size_t i = pick(n); i < n; i += 1 + pick(3)) {
          const int w = next_++;
          ASSERT_TRUE(Err(CL_Replace(cl_, static_cast<std::uint32_t>(i), &w)).ok()) << what;
          model_.replace(i, w);
        }
        break;
      }
      case 6: {  // read backward
        what = "backward";
        std::vector<std::size_t> o = forward();
        std::reverse(o.begin(), o.end());
        expect_same(o, what);
        continue;
      }
      case 7: {  // read at random
        what = "random";
        std::vector<std::size_t> o = forward();
        std::shuffle(o.begin(), o.end(), rng);
        o.resize(std::min<std::size_t>(o.size(), 40));
        expect_same(o, what);
        continue;
      }
      default:  // emptied now and then: places must not outlive the blocks
        if (pick(40) == 0) {
          what = "remove all";
          CL_RemoveAll(cl_);
          model_ = Model(GetParam().capacity);
        } else {
          what = "forward";
        }
    }
    expect_same(forward(), what);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CollectionPlaces,
                         ::testing::Values(Form{"plain1", false, 1}, Form{"plain2", false, 2},
                                           Form{"plain5", false, 5}, Form{"paged3", true, 3},
                                           Form{"paged7", true, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures of the paged form leave the places true: a read that cannot load
// its block fails, and every look-up after it still finds its element.
TEST(CollectionPlacesPaged, AFailedLoadKeepsLaterLookUpsTrue) {
  qv::testing::ScopedHome home;
  CL* cl = CL_NewPaged(CL_NO_LIMIT, 4, sizeof(int), 2);
  ASSERT_NE(cl, nullptr);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Err(CL_Append(cl, &i)).ok());
  auto* paged = static_cast<CLPAGED*>(cl);
  const int saved = ::dup(paged->store->fd);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::close(paged->store->fd), 0);  // every swap read and write fails now
  int v = -1;
  EXPECT_FALSE(Err(CL_Get(cl, 0, &v)).ok());
  ASSERT_GE(::dup2(saved, paged->store->fd), 0);
  ::close(saved);
  for (std::uint32_t i : {39u, 0u, 17u, 18u, 3u, 38u}) {
    ASSERT_TRUE(Err(CL_Get(cl, i, &v)).ok()) << i;
    EXPECT_EQ(v, static_cast<int>(i));
  }
  CL_Delete(cl);
  VMEM_Shutdown();
}

}  // namespace
