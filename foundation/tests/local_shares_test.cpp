/*
 * Checks how paths are rewritten between share names and drive paths, and how the registry values
 * behind the shares are cached. define_share puts a share into the registry of a scoped home, and
 * apply runs one rewriting function on a PATH and returns the text. The last test queries the
 * values directly, to tell cached answers from fresh ones.
 */
#include "foundation/local_shares.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/settings/machine_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::settings::RegistryValue;

class LocalShares : public ::testing::Test {
 protected:
  // The cache outlives a single test, so it is emptied on both sides; otherwise a share read in
  // one test could answer for another.
  void SetUp() override { qv::remote_value_cache_clear(); }
  void TearDown() override { qv::remote_value_cache_clear(); }
  static void define_share(const char* machine, const char* share, const char* dir) {
    RegistryValue v{RegistryValue::Type::MultiString, {"CSCFlags=0", std::string("Path=") + dir}};
    ASSERT_TRUE(
        qv::settings::set_registry_value(machine, HKEY_LOCAL_MACHINE, LANMAN_SHARES_KEY, share, v));
  }
  static std::string apply(void (*fn)(PATH*), const std::string& text) {
    PATH* p = PATH_New(1024);
    EXPECT_EQ(PATH_SetText(p, text.c_str()), 0) << text;
    fn(p);
    std::string out = qv::path_full_text(p);
    PATH_Delete(p);
    return out;
  }
  qv::testing::ScopedHome home;
};

TEST_F(LocalShares, MapShareToItsDrive) {
  define_share("SRV", "DATA", "D:\\SHARES\\DATA");
  define_share("SRV", "ROOT", "E:\\");
  // An administrative share is never looked up, whatever the registry says.
  define_share("SRV", "C$", "F:\\ELSEWHERE");
  struct Case {
    const char* in;
    const char* out;
  };
  // The server stays in front and only the share is replaced, so DATA with Path=D:\SHARES\DATA
  // turns \\SRV\DATA\X into \\SRV\D:\SHARES\DATA\X. A share on a drive root must not double the
  // backslash, and unknown shares or servers leave the path alone.
  const Case cases[] = {
      {"\\\\SRV\\C$\\DIR", "\\\\SRV\\C:\\DIR"},
      {"\\\\srv\\C$\\DIR", "\\\\SRV\\C:\\DIR"},
      {"\\\\SRV\\DATA\\X", "\\\\SRV\\D:\\SHARES\\DATA\\X"},
      {"\\\\SRV\\DATA", "\\\\SRV\\D:\\SHARES\\DATA"},
      {"\\\\SRV\\ROOT\\X", "\\\\SRV\\E:\\X"},
      {"\\\\SRV\\OTHER\\X", "\\\\SRV\\OTHER\\X"},
      {"\\\\NOBODY\\DATA\\X", "\\\\NOBODY\\DATA\\X"},
      {"C:\\DIR", "C:\\DIR"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply(PATH_MapLocalShare, c.in), c.out) << c.in;
}

TEST_F(LocalShares, UncFormAndThisMachine) {
  std::string self = qv::settings::local_machine_name();
  ASSERT_NE(self, "SRV");
  struct Case {
    std::string in;
    std::string out;
  };
  // A drive letter gains a '$' as a share name, while a longer volume name such as SYS is used as
  // it is.
  const Case cases[] = {
      {"C:\\DIR", "C:\\DIR"},
      {"\\\\" + self + "\\C$\\DIR", "C:\\DIR"},
      {"SRV/C:\\D", "\\\\SRV\\C$\\D"},
      {"SRV/SYS:\\D", "\\\\SRV\\SYS\\D"},
      {self + "/C:\\D", "C:\\D"},
      {"\\\\SRV\\C$\\D", "\\\\SRV\\C$\\D"},
      {"DIR\\F", "DIR\\F"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply(PATH_ToUncForm, c.in), c.out) << c.in;
}

TEST_F(LocalShares, RemoteValuesAreReadOnceAndFailuresNotCached) {
  std::uint32_t size = 0;
  EXPECT_EQ(PATH_QueryRemoteValue("SRV", HKEY_LOCAL_MACHINE, LANMAN_SHARES_KEY, "DATA", &size),
            nullptr);
  define_share("SRV", "DATA", "D:\\ONE");
  auto* v = static_cast<char*>(
      PATH_QueryRemoteValue("SRV", HKEY_LOCAL_MACHINE, LANMAN_SHARES_KEY, "DATA", &size));
  ASSERT_NE(v, nullptr);  // the earlier failure was not kept
  // The length is given because the text contains zeros: 10 + 1 for the first string, 11 + 1 for
  // the second and 1 to end the list make 24.
  const std::string expect("CSCFlags=0\0Path=D:\\ONE\0\0", 24);
  EXPECT_EQ(std::string(v, size), expect);
  MEM_Free(v);
  define_share("SRV", "DATA", "D:\\TWO");
  v = static_cast<char*>(
      PATH_QueryRemoteValue("SRV", HKEY_LOCAL_MACHINE, LANMAN_SHARES_KEY, "DATA", &size));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, size), expect);  // from the cache
  MEM_Free(v);
  // Names match exactly: another spelling asks the registry again.
  v = static_cast<char*>(
      PATH_QueryRemoteValue("srv", HKEY_LOCAL_MACHINE, LANMAN_SHARES_KEY, "DATA", &size));
  ASSERT_NE(v, nullptr);
  // The registry finds SRV under either case, so the new value shows that only the cache tells the
  // spellings apart.
  EXPECT_NE(std::string(v, size).find("TWO"), std::string::npos);
  MEM_Free(v);
}

}  // namespace
