// The secret field: what it keeps of a text, copies that take it whole, and
// no byte of a secret left once it is overwritten or gone.
#include "foundation/secret_field.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

using Field = qv::SecretField<8>;

// Every byte of the field after the first `from`.
bool zero_from(const Field& f, std::size_t from) {
  for (std::size_t i = from; i < Field::capacity(); ++i)
    if (f.c_str()[i] != '\0') return false;
  return true;
}

TEST(SecretField, KeepsAtMostOneLessThanItsSize) {
  struct Case {
    const char* text;
    const char* kept;
  } cases[] = {
      {"pw", "pw"}, {"", ""}, {nullptr, ""}, {"1234567", "1234567"}, {"123456789", "1234567"},
  };
  for (const Case& c : cases) {
    Field f;
    f.Set("previous");
    f.Set(c.text);
    EXPECT_EQ(std::string(f.c_str()), c.kept) << (c.text ? c.text : "(null)");
    EXPECT_TRUE(zero_from(f, std::string(c.kept).size())) << "the rest of the old secret is gone";
    EXPECT_EQ(f.empty(), std::string(c.kept).empty());
  }
}

TEST(SecretField, CopiesTakeItWholeAndAnAssignmentLeavesNothingOfTheOld) {
  Field a;
  a.Set("longpw!");
  Field b(a);
  EXPECT_STREQ(b.c_str(), "longpw!");
  Field shorter;
  shorter.Set("x");
  b = shorter;
  EXPECT_STREQ(b.c_str(), "x");
  EXPECT_TRUE(zero_from(b, 1));
  Field& same = b;
  b = same;
  EXPECT_STREQ(b.c_str(), "x") << "assigned to itself";
}

TEST(SecretField, NothingIsLeftWhereItWas) {
  alignas(Field) unsigned char storage[sizeof(Field)];
  Field* f = new (storage) Field;
  f->Set("secret");
  f->~Field();
  for (unsigned char byte : storage) EXPECT_EQ(byte, 0);
  Field g;
  g.Set("secret");
  g.Wipe();
  EXPECT_TRUE(zero_from(g, 0));
}

}  // namespace
